import { FormattedMessage } from 'react-intl';

export interface WelcomePageProps {
  authToken: string;
  username: string;
  onLogout: () => void;
}

/** The main window's page once signed in, until the main screen takes its place. */
export function WelcomePage({ username, onLogout }: WelcomePageProps) {
  return (
    <main className="app-shell">
      <img className="app-logo" src="/dorrel-logo.svg" alt="Parlando" width={151} height={27} />
      <h1 className="app-title">Parlando</h1>
      <p className="app-user">{username}</p>
      <button type="button" className="app-logout" onClick={onLogout}>
        <FormattedMessage id="logout" />
      </button>
    </main>
  );
}
