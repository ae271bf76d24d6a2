import { useCallback, useEffect, useRef, useState } from 'react';
import { SentryErrorBoundary } from '../frame/SentryErrorBoundary';
import { ToastContainer } from '../frame/ToastContainer';
import { ToastProvider } from '../frame/ToastProvider';
import { AuthService } from './AuthService';
import { LoginPage } from './LoginPage';
import { UpdateScreen } from './UpdateScreen';
import { TranslatorScreen } from './TranslatorScreen';
import { useUpdateGate } from './useUpdateGate';
import './main.css';

interface SignIn {
  /** undefined until the first read has finished. */
  token: string | null | undefined;
  username: string | null;
}

/** Reads the kept sign-in: the token, then the user name when there is a token. */
async function readSignIn(auth: AuthService): Promise<SignIn> {
  const token = await auth.getToken();
  if (!token) return { token: null, username: null };
  let username: string | null = null;
  try {
    username = await auth.getUsername();
  } catch (error) {
    console.error('Failed to read the user name:', error);
  }
  return { token, username };
}

/** Root of the main window: the update gate, then the sign-in gate. */
export function App() {
  const update = useUpdateGate();
  const [signIn, setSignIn] = useState<SignIn>({ token: undefined, username: null });
  const read = useCallback(async () => setSignIn(await readSignIn(AuthService.getInstance())), []);
  const gateOpen = !update.checking && !update.downloading;
  // Strict mode runs effects twice; the first read must still happen once.
  const readOnce = useRef(false);

  useEffect(() => {
    if (!gateOpen || readOnce.current) return;
    readOnce.current = true;
    void read();
  }, [gateOpen, read]);

  const logout = useCallback(async () => {
    try {
      await AuthService.getInstance().logout();
    } catch (error) {
      console.error('Logout failed:', error);
    }
    setSignIn({ token: null, username: null });
  }, []);

  let content;
  if (!gateOpen) content = <div className="App"><UpdateScreen {...update} /></div>;
  else if (signIn.token === undefined) content = <div className="App">Loading...</div>;
  else
    content = (
      <ToastProvider>
        <SentryErrorBoundary>
          <ToastContainer />
          <div className="App">
            {signIn.token && signIn.username ? (
              <TranslatorScreen authToken={signIn.token} username={signIn.username} onLogout={logout} />
            ) : (
              <LoginPage onLoginSuccess={read} />
            )}
          </div>
        </SentryErrorBoundary>
      </ToastProvider>
    );
  return content;
}
