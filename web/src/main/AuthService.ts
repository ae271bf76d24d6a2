// The presenter's account: sign-in against the account service, the token in the system's credential
// store, its expiry and the user name in "auth.json". The token is never logged, shown or written to
// a store file.
import { deleteCredential, LazyStore, readCredential, writeCredential } from '../shell';
import { API_ENDPOINTS } from './api';
import { failureText } from './failureText';

export const AUTH_TOKEN = 'quorin_auth_token';
export const AUTH_TOKEN_EXPIRY = 'quorin_auth_token_expiry';
export const AUTH_USERNAME = 'quorin_auth_username';

/** Name of the program's credential entry that holds the sign-in token. */
export const TOKEN_CREDENTIAL = 'sign-in-token';

const DAY_MS = 86_400_000;
/** How long a presenter waits for the account service before the sign-in counts as a network failure. */
export const SIGN_IN_WAIT_MS = 30_000;

export const INVALID_CREDENTIALS_CODE = 'invalid-username-or-password';

export interface LoginResult {
  success: boolean;
  error?: string;
}

export interface AuthServiceOptions {
  store?: LazyStore;
  loginUrl?: string;
  signInWaitMs?: number;
  now?: () => number;
}

/** The token's expiry in ms: the payload's "exp" when present and not zero, else 24 hours from `now`. */
export function tokenExpiry(token: string, now: number): number {
  const parts = token.split('.');
  if (parts.length !== 3) return now + DAY_MS;
  try {
    const base64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const binary = atob(base64 + '='.repeat((4 - (base64.length % 4)) % 4));
    const text = new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
    const payload: unknown = JSON.parse(text);
    const exp = payload !== null && typeof payload === 'object' ? (payload as { exp?: unknown }).exp : undefined;
    // Only a real number of seconds counts; anything else falls back like a missing "exp".
    return typeof exp === 'number' && Number.isFinite(exp) && exp !== 0 ? exp * 1000 : now + DAY_MS;
  } catch (error) {
    console.error('Error parsing JWT:', error);
    return now + DAY_MS;
  }
}

/** Thrown when the request itself could not be made or was given up. */
class NetworkFailure extends Error {}

export class AuthService {
  private static instance?: AuthService;

  /** The page's one account service; creating it starts a token read so an expired one goes at once. */
  static getInstance(): AuthService {
    if (!AuthService.instance) {
      AuthService.instance = new AuthService();
      void AuthService.instance.getToken();
    }
    return AuthService.instance;
  }

  private readonly store: LazyStore;
  private readonly loginUrl: string;
  private readonly signInWaitMs: number;
  private readonly now: () => number;

  constructor(options: AuthServiceOptions = {}) {
    this.store = options.store ?? new LazyStore('auth.json');
    this.loginUrl = options.loginUrl ?? API_ENDPOINTS.AUTH;
    this.signInWaitMs = options.signInWaitMs ?? SIGN_IN_WAIT_MS;
    this.now = options.now ?? Date.now;
  }

  async login(username: string, password: string): Promise<LoginResult> {
    try {
      const { response, body } = await this.exchange(username, password);
      if (response.status === 401 || response.status === 403) {
        const answer = (await body()) as { code?: unknown; message?: unknown } | null;
        if (answer?.code === INVALID_CREDENTIALS_CODE) return { success: false, error: 'Invalid username or password' };
        const message = answer?.message;
        return typeof message === 'string' && message !== '' ? { success: false, error: message } : { success: false };
      }
      if (!response.ok) {
        return { success: false, error: `Authentication failed: HTTP ${response.status} ${response.statusText}` };
      }
      const answer = (await body()) as { jwt?: unknown } | null;
      const jwt = answer !== null && typeof answer === 'object' ? answer.jwt : undefined;
      if (typeof jwt !== 'string' || jwt === '') return { success: false, error: 'No token received from server' };
      await this.keep(jwt, username);
      return { success: true };
    } catch (error) {
      console.error('Login error:', error);
      if (error instanceof NetworkFailure) return { success: false, error: 'Network error occurred' };
      return { success: false, error: failureText(error, 'Unexpected error occurred') };
    }
  }

  /**
   * Posts the sign-in. The whole exchange, body included, is bounded: a service that never answers
   * must not keep the presenter on the spinner for ever.
   */
  private async exchange(username: string, password: string) {
    const controller = new AbortController();
    let gaveUp = false;
    const timer = setTimeout(() => {
      gaveUp = true;
      controller.abort();
    }, this.signInWaitMs);
    let response: Response;
    try {
      response = await fetch(this.loginUrl, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ username, password }),
        signal: controller.signal,
      });
    } catch (error) {
      clearTimeout(timer);
      throw new NetworkFailure(failureText(error, 'request failed'), { cause: error });
    }
    const body = async (): Promise<unknown> => {
      try {
        return await response.json();
      } catch (error) {
        if (gaveUp) throw new NetworkFailure('the account service did not answer in time', { cause: error });
        throw error;
      } finally {
        clearTimeout(timer);
      }
    };
    if (response.status !== 401 && response.status !== 403 && !response.ok) clearTimeout(timer);
    return { response, body };
  }

  private async keep(token: string, username: string): Promise<void> {
    const expiry = tokenExpiry(token, this.now());
    await writeCredential(TOKEN_CREDENTIAL, token);
    await this.store.set(AUTH_TOKEN_EXPIRY, expiry);
    await this.store.set(AUTH_USERNAME, username);
    await this.store.save();
  }

  /** The kept token, or null; an expired one signs the presenter out. */
  async getToken(): Promise<string | null> {
    let token: string | null;
    try {
      token = await readCredential(TOKEN_CREDENTIAL);
      if (!token) token = await this.moveLegacyToken();
    } catch (error) {
      // An unreadable credential store counts as signed out.
      console.error('Failed to read the sign-in token:', failureText(error, ''));
      return null;
    }
    if (!token) return null;
    try {
      const expiry = await this.store.get(AUTH_TOKEN_EXPIRY);
      // A kept expiry that is no usable time cannot vouch for the token: it counts as passed.
      const passed = typeof expiry !== 'number' || !Number.isFinite(expiry) || this.now() >= expiry;
      if (expiry !== undefined && passed) {
        await this.logout();
        return null;
      }
    } catch (error) {
      console.error('Failed to check the sign-in expiry:', failureText(error, ''));
      return null;
    }
    return token;
  }

  /** A token an earlier release left in "auth.json" goes to the credential entry and leaves the file. */
  private async moveLegacyToken(): Promise<string | null> {
    const legacy = await this.store.get(AUTH_TOKEN);
    if (typeof legacy !== 'string' || legacy === '') return null;
    await writeCredential(TOKEN_CREDENTIAL, legacy);
    await this.store.delete(AUTH_TOKEN);
    await this.store.save();
    return legacy;
  }

  async getUsername(): Promise<string | null> {
    const username = await this.store.get(AUTH_USERNAME);
    return typeof username === 'string' && username !== '' ? username : null;
  }

  async isAuthenticated(): Promise<boolean> {
    return (await this.getToken()) !== null;
  }

  async logout(): Promise<void> {
    await deleteCredential(TOKEN_CREDENTIAL);
    await this.store.delete(AUTH_TOKEN);
    await this.store.delete(AUTH_TOKEN_EXPIRY);
    await this.store.delete(AUTH_USERNAME);
    await this.store.save();
  }
}
