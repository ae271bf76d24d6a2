// The presenter's account: sign-in against the account service, the token in the system's credential
// store, its expiry and the user name in "auth.json". The token is never logged, shown or written to
// a store file.
import { isObject } from '../kit/payloadFields';
import type { MessageId } from '../i18n/en';
import { deleteCredential, LazyStore, readCredential, writeCredential } from '../shell';
import { API_ENDPOINTS } from './api';
import { failureText } from './failureText';

export const AUTH_TOKEN = 'quorin_auth_token';
export const AUTH_TOKEN_EXPIRY = 'quorin_auth_token_expiry';
export const AUTH_USERNAME = 'quorin_auth_username';

/** Name of the program's credential entry that holds the sign-in token. */
export const TOKEN_CREDENTIAL = 'sign-in-token';
/**
 * Credential entry that says this release has run with the credential store: from then on a token in
 * "auth.json" can only have been put there by someone else, and is never moved to the store.
 */
export const LEGACY_SETTLED_CREDENTIAL = 'sign-in-token-moved';

const DAY_MS = 86_400_000;
/** How long a presenter waits for the account service before the sign-in counts as a network failure. */
export const SIGN_IN_WAIT_MS = 30_000;

export const INVALID_CREDENTIALS_CODE = 'invalid-username-or-password';

export interface LoginResult {
  success: boolean;
  error?: string;
  /** A failure the screen words itself, in the presenter's language, in place of `error`. */
  errorId?: MessageId;
}

/** The sign-in screen's text for a credential store that cannot take the token. */
export const KEYRING_UNAVAILABLE: MessageId = 'keyringUnavailable';

export interface AuthServiceOptions {
  store?: LazyStore;
  loginUrl?: string;
  signInWaitMs?: number;
  now?: () => number;
}

/** One part of a token: base64url ("-" for "+", "_" for "/", padding optional) of UTF-8 JSON. */
function decodeTokenPart(part: string): unknown {
  const base64 = part.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(base64 + '='.repeat((4 - (base64.length % 4)) % 4));
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(binary, (c) => c.charCodeAt(0))));
}

/** The token's expiry in ms: the payload's "exp" when present and not zero, else 24 hours from `now`. */
export function tokenExpiry(token: string, now: number): number {
  const parts = token.split('.');
  if (parts.length !== 3) return now + DAY_MS;
  try {
    const payload = decodeTokenPart(parts[1]);
    const exp = payload !== null && typeof payload === 'object' ? (payload as { exp?: unknown }).exp : undefined;
    // Only a real number of seconds counts; anything else falls back like a missing "exp".
    return typeof exp === 'number' && Number.isFinite(exp) && exp !== 0 ? exp * 1000 : now + DAY_MS;
  } catch (error) {
    console.error('Error parsing JWT:', error);
    return now + DAY_MS;
  }
}

/**
 * Whether `token` is a sign-in token the account service could have issued that is still good at
 * `now`: three base64url parts, the first two JSON objects, and a payload "exp" (seconds) ahead.
 */
export function isLiveSignInToken(token: string, now: number): boolean {
  const parts = token.split('.');
  if (parts.length !== 3 || parts.some((part) => !/^[A-Za-z0-9_-]+$/.test(part))) return false;
  try {
    const [header, payload] = parts.slice(0, 2).map(decodeTokenPart);
    if (!isObject(header) || !isObject(payload)) return false;
    const { exp } = payload;
    return typeof exp === 'number' && Number.isFinite(exp) && exp * 1000 > now;
  } catch {
    return false;
  }
}

/** Thrown when the request itself could not be made or was given up. */
class NetworkFailure extends Error {}

/** Thrown when the credential store would not take the token (no keyring service, most often). */
class KeyringFailure extends Error {}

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
  /** The first read's handling of a token an earlier release left in the file; true when one moved. */
  private legacySettled?: Promise<boolean>;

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
      if (error instanceof KeyringFailure) return { success: false, errorId: KEYRING_UNAVAILABLE };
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
    try {
      await writeCredential(TOKEN_CREDENTIAL, token);
    } catch (error) {
      throw new KeyringFailure(failureText(error, 'credential store failed'), { cause: error });
    }
    await this.store.set(AUTH_TOKEN_EXPIRY, expiry);
    await this.store.set(AUTH_USERNAME, username);
    await this.store.save();
  }

  /** The kept token, or null; an expired one signs the presenter out. */
  async getToken(): Promise<string | null> {
    let token: string | null;
    try {
      token = await this.readToken();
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

  /**
   * The credential entry, after the earlier release's token has been dealt with. That happens even
   * when the entry cannot be read: the file's copy goes whatever the store can do.
   */
  private async readToken(): Promise<string | null> {
    let token: string | null = null;
    let unreadable: { error: unknown } | undefined;
    try {
      token = await readCredential(TOKEN_CREDENTIAL);
    } catch (error) {
      unreadable = { error };
    }
    // Once per page, and shared by the reads that start together: two of them must not judge the
    // same file, or the second would see the first's mark and drop what the first moved.
    this.legacySettled ??= this.settleLegacyToken(!unreadable && !token).catch((error: unknown) => {
      this.legacySettled = undefined;
      throw error;
    });
    const moved = await this.legacySettled;
    if (unreadable) throw unreadable.error;
    return moved ? readCredential(TOKEN_CREDENTIAL) : token;
  }

  /**
   * A token an earlier release left in "auth.json" leaves the file, whatever it is and whatever
   * else fails. It goes to the credential entry only on the first run of this release (before anyone
   * has signed in or out here), only into an empty entry, and only when it is a sign-in token still
   * good: anything else found there later was planted by whoever can write the data folder. The first
   * run leaves its mark whether or not the entry was filled. Answers whether a token was moved.
   */
  private async settleLegacyToken(entryEmpty: boolean): Promise<boolean> {
    const legacy = await this.store.get(AUTH_TOKEN);
    try {
      const firstRun = (await readCredential(LEGACY_SETTLED_CREDENTIAL)) === null;
      if (firstRun) await writeCredential(LEGACY_SETTLED_CREDENTIAL, 'yes');
      if (legacy === undefined) return false;
      const move = firstRun && entryEmpty && typeof legacy === 'string' && isLiveSignInToken(legacy, this.now());
      if (move) {
        await writeCredential(TOKEN_CREDENTIAL, legacy);
        await this.store.set(AUTH_TOKEN_EXPIRY, tokenExpiry(legacy, this.now()));
      }
      return move;
    } finally {
      if (legacy !== undefined) {
        await this.store.delete(AUTH_TOKEN);
        await this.store.save();
      }
    }
  }

  async getUsername(): Promise<string | null> {
    const username = await this.store.get(AUTH_USERNAME);
    return typeof username === 'string' && username !== '' ? username : null;
  }

  async isAuthenticated(): Promise<boolean> {
    return (await this.getToken()) !== null;
  }

  async logout(): Promise<void> {
    // The token goes first: nothing after it may keep it.
    await deleteCredential(TOKEN_CREDENTIAL);
    await this.store.delete(AUTH_TOKEN);
    await this.store.delete(AUTH_TOKEN_EXPIRY);
    await this.store.delete(AUTH_USERNAME);
    await this.store.save();
    // From now on an empty entry means signed out, never "not yet moved". Without the mark a later
    // first run would still only move a live token into an empty entry.
    try {
      await writeCredential(LEGACY_SETTLED_CREDENTIAL, 'yes');
    } catch (error) {
      console.error('Failed to mark the sign-in token as moved:', failureText(error, ''));
    }
  }
}
