import { useState, type FormEvent } from 'react';
import { useIntl } from 'react-intl';
import { AuthService } from './AuthService';
import './login.css';

export interface LoginPageProps {
  onLoginSuccess: () => void;
  /** The account service to use; the page's own by default. */
  auth?: AuthService;
}

interface LoginFieldProps {
  name: string;
  type: 'text' | 'password';
  label: string;
  placeholder: string;
  autoComplete: string;
  autoFocus?: boolean;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}

/** A labelled, required field whose id and name are `name`. */
function LoginField({ name, label, onChange, ...input }: LoginFieldProps) {
  return (
    <div className="login-group">
      <label htmlFor={name}>{label}</label>
      <input id={name} name={name} required {...input} onChange={(event) => onChange(event.target.value)} />
    </div>
  );
}

/** The sign-in screen, shown while no valid token and user name are kept. */
export function LoginPage({ onLoginSuccess, auth }: LoginPageProps) {
  const intl = useIntl();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const enabled = email.trim() !== '' && password.trim() !== '' && !submitting;

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (submitting) return;
    const username = email.trim();
    if (username === '' || password === '') {
      setError(intl.formatMessage({ id: 'loginError' }));
      return;
    }
    setSubmitting(true);
    setError(null);
    try {
      const result = await (auth ?? AuthService.getInstance()).login(username, password);
      setSubmitting(false);
      if (result.success) {
        setEmail('');
        setPassword('');
        onLoginSuccess();
      } else {
        setError(result.errorId ? intl.formatMessage({ id: result.errorId }) : result.error || intl.formatMessage({ id: 'loginError' }));
      }
    } catch (failure) {
      console.error('Login error:', failure);
      setSubmitting(false);
      setError(intl.formatMessage({ id: 'error' }));
    }
  };

  return (
    <div className="login-page">
      <div className="login-card">
        <header className="login-brand">
          <img className="login-logo" src="/dorrel-logo.svg" alt="Dorrel" draggable={false} />
          <p className="login-tagline">{intl.formatMessage({ id: 'loginDescription' })}</p>
        </header>
        <form className="login-form" onSubmit={submit}>
          <LoginField
            name="email"
            type="text"
            label={intl.formatMessage({ id: 'usernameLabel' })}
            placeholder={intl.formatMessage({ id: 'usernamePlaceholder' })}
            autoComplete="email"
            autoFocus
            value={email}
            disabled={submitting}
            onChange={setEmail}
          />
          <LoginField
            name="password"
            type="password"
            label={intl.formatMessage({ id: 'passwordLabel' })}
            placeholder={intl.formatMessage({ id: 'passwordPlaceholder' })}
            autoComplete="current-password"
            value={password}
            disabled={submitting}
            onChange={setPassword}
          />
          {error && (
            <div id="login-error" className="login-error" role="alert">
              {error}
            </div>
          )}
          <button type="submit" className="login-submit" disabled={!enabled} data-enabled={enabled ? 'true' : 'false'} aria-busy={submitting}>
            {submitting ? <span className="login-spinner" aria-label={intl.formatMessage({ id: 'loginButton' })} /> : intl.formatMessage({ id: 'loginButton' })}
          </button>
        </form>
      </div>
    </div>
  );
}
