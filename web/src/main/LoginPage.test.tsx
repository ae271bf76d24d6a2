import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IntlProvider } from 'react-intl';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
// @ts-expect-error: a plain script without types
import { DEMO_ACCOUNT, startAccountService } from '../../../stand-ins/account-service.mjs';
import { catalogues, type Locale } from '../i18n/catalogues';
import { FakeInternals } from '../testing/fakeInternals';
import { FakeStores } from '../testing/fakeStores';
import { AuthService, TOKEN_CREDENTIAL } from './AuthService';
import { LoginPage } from './LoginPage';

let service: { port: number; requests: Record<string, unknown>[]; setMode(mode: string): void; close(): Promise<void> };
let stores: FakeStores;

beforeAll(async () => {
  service = await startAccountService({ port: 0 });
});
afterAll(() => service.close());
beforeEach(() => {
  service.setMode('normal');
  stores = new FakeStores(new FakeInternals('main').install());
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__VESSA_INTERNALS__;
});

const account = () => new AuthService({ loginUrl: `http://127.0.0.1:${service.port}/transcription-sessions` });

function draw(auth: Pick<AuthService, 'login'> = account(), locale: Locale = 'en') {
  const onLoginSuccess = vi.fn();
  render(
    <IntlProvider locale={locale} messages={catalogues[locale]}>
      <LoginPage onLoginSuccess={onLoginSuccess} auth={auth as AuthService} />
    </IntlProvider>,
  );
  const email = screen.getByLabelText(catalogues[locale].usernameLabel) as HTMLInputElement;
  const password = screen.getByLabelText(catalogues[locale].passwordLabel) as HTMLInputElement;
  const button = document.querySelector('.login-submit') as HTMLButtonElement;
  const type = (user: string, pass: string) => {
    fireEvent.change(email, { target: { value: user } });
    fireEvent.change(password, { target: { value: pass } });
  };
  return { onLoginSuccess, email, password, button, type };
}

const errorText = () => document.getElementById('login-error')?.textContent ?? null;

describe('LoginPage', () => {
  it('shows the brand, the fields with their ids and the focus on the email field', () => {
    const { email, password } = draw();
    const logo = screen.getByAltText('Dorrel') as HTMLImageElement;
    expect(logo.getAttribute('src')).toBe('/dorrel-logo.svg');
    expect(logo.draggable).toBe(false);
    expect(screen.getByText('Desktop AI real-time translation service')).toBeTruthy();
    expect([email.id, email.name, email.required, email.autocomplete, email.placeholder]).toEqual(['email', 'email', true, 'email', 'Please enter your email']);
    expect([password.id, password.type, password.required, password.autocomplete]).toEqual(['password', 'password', true, 'current-password']);
    expect(document.activeElement).toBe(email);
    expect(document.querySelector('form.login-form')).toBeTruthy();
    expect(errorText()).toBeNull();
  });

  it.each([
    ['', '', false],
    ['a@b', '', false],
    ['', 'pw', false],
    ['   ', 'pw', false],
    ['a@b', '   ', false],
    ['a@b', ' pw ', true],
  ])('user %j and password %j: button enabled %s', (user, pass, enabled) => {
    const { button, type } = draw();
    type(user, pass);
    expect(button.disabled).toBe(!enabled);
    expect(button.getAttribute('data-enabled')).toBe(String(enabled));
  });

  it('signs in with the trimmed user name and the password as typed, then empties the fields', async () => {
    const { onLoginSuccess, email, password, button, type } = draw();
    // Blanks around a password are part of it.
    type('  someone@example.com ', ' pass word ');
    fireEvent.click(button);
    await waitFor(() => expect(errorText()).toBe('Invalid username or password'));
    expect(service.requests.at(-1)).toMatchObject({ username: 'someone@example.com', password: ' pass word ' });
    type(`  ${DEMO_ACCOUNT.username} `, DEMO_ACCOUNT.password);
    fireEvent.click(button);
    // Under way: fields disabled, spinner in place of the text, the button off.
    expect(email.disabled && password.disabled).toBe(true);
    expect(button.querySelector('.login-spinner')).toBeTruthy();
    expect(button.textContent).toBe('');
    expect(button.getAttribute('data-enabled')).toBe('false');
    await waitFor(() => expect(onLoginSuccess).toHaveBeenCalledTimes(1));
    expect(service.requests.at(-1)).toMatchObject(DEMO_ACCOUNT);
    expect([email.value, password.value, email.disabled]).toEqual(['', '', false]);
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(true);
    expect(stores.file('auth.json')?.quorin_auth_username).toBe(DEMO_ACCOUNT.username);
  });

  it('ignores a second submit while one is under way', async () => {
    let finish!: (value: { success: boolean }) => void;
    const login = vi.fn(() => new Promise<{ success: boolean }>((resolve) => (finish = resolve)));
    const { type, button } = draw({ login });
    type('a@b', 'pw');
    fireEvent.submit(button.form!);
    fireEvent.submit(button.form!);
    expect(login).toHaveBeenCalledTimes(1);
    await act(async () => finish({ success: false }));
  });

  it.each([
    ['en', 'normal', 'wrong', 'Invalid username or password'],
    ['ko', 'normal', 'wrong', 'Invalid username or password'],
    ['en', 'forbidden', 'x', 'This account is locked'],
    ['en', 'forbidden-bare', 'x', 'Invalid username or password'],
    ['ko', 'forbidden-bare', 'x', catalogues.ko.loginError],
    ['en', 'server-error', 'x', 'Authentication failed: HTTP 500 Internal Server Error'],
    ['en', 'no-jwt', 'x', 'No token received from server'],
    ['ko', 'no-jwt', 'x', 'No token received from server'],
    // No keyring service to keep the token: said in the presenter's language, never the store's own text.
    ['en', 'no-keyring', DEMO_ACCOUNT.password, catalogues.en.keyringUnavailable],
    ['ko', 'no-keyring', DEMO_ACCOUNT.password, catalogues.ko.keyringUnavailable],
  ] as const)('%s screens, service %s: the error box shows "%s" and the fields keep their text', async (locale, mode, pass, text) => {
    if (mode === 'no-keyring') stores.failing.set('credentials|write', 'credential store: Could not connect: No such file or directory');
    else service.setMode(mode);
    const { onLoginSuccess, email, password, button, type } = draw(account(), locale);
    const user = mode === 'no-keyring' ? DEMO_ACCOUNT.username : 'user@example.com';
    type(user, pass);
    fireEvent.click(button);
    await waitFor(() => expect(errorText()).toBe(text));
    expect([email.value, password.value]).toEqual([user, pass]);
    expect(onLoginSuccess).not.toHaveBeenCalled();
  });

  it('shows the service text as text, never as markup', async () => {
    const login = vi.fn(async () => ({ success: false, error: '<img src=x onerror=alert(1)>' }));
    const { type, button } = draw({ login });
    type('a@b', 'pw');
    fireEvent.click(button);
    await waitFor(() => expect(errorText()).toBe('<img src=x onerror=alert(1)>'));
    expect(document.querySelector('#login-error img')).toBeNull();
  });

  it('a blank user name submitted by Enter shows the error and sends nothing; an exception shows "Error"', async () => {
    const login = vi.fn(async () => {
      throw new Error('boom');
    });
    const { type, button } = draw({ login });
    type('   ', 'pw');
    fireEvent.submit(button.form!);
    expect(errorText()).toBe('Invalid username or password');
    expect(login).not.toHaveBeenCalled();
    type('a@b', 'pw');
    fireEvent.click(button);
    await waitFor(() => expect(errorText()).toBe('Error'));
  });
});
