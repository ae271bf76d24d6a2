import { createServer, type Server } from 'node:http';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
// @ts-expect-error: a plain script without types
import { DEMO_ACCOUNT, startAccountService } from '../../../stand-ins/account-service.mjs';
import { FakeInternals } from '../testing/fakeInternals';
import { FakeStores } from '../testing/fakeStores';
import {
  AUTH_TOKEN,
  AUTH_TOKEN_EXPIRY,
  AUTH_USERNAME,
  AuthService,
  KEYRING_UNAVAILABLE,
  LEGACY_SETTLED_CREDENTIAL,
  TOKEN_CREDENTIAL,
  tokenExpiry,
} from './AuthService';

interface Service {
  port: number;
  requests: Record<string, unknown>[];
  setMode(mode: string): void;
  close(): Promise<void>;
}

const NOW = Date.UTC(2030, 0, 1);
const DAY = 86_400_000;
const b64 = (value: unknown) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');
const jwt = (payload: unknown) => `${b64({ alg: 'HS256' })}.${b64(payload)}.signature`;

let service: Service;
let stores: FakeStores;
let errors: MockInstance<typeof console.error>;

beforeAll(async () => {
  service = await startAccountService({ port: 0 });
});
afterAll(() => service.close());
beforeEach(() => {
  service.setMode('normal');
  stores = new FakeStores(new FakeInternals('main').install());
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  errors.mockRestore();
  delete window.__VESSA_INTERNALS__;
});

const auth = (options: { signInWaitMs?: number; loginUrl?: string; now?: () => number } = {}) =>
  new AuthService({ loginUrl: `http://127.0.0.1:${service.port}/transcription-sessions`, ...options });

describe('sign-in exchange', () => {
  it('keeps the token only in the credential entry, with its expiry and the user name in auth.json', async () => {
    const result = await auth().login(DEMO_ACCOUNT.username, DEMO_ACCOUNT.password);
    expect(result).toEqual({ success: true });
    const token = stores.credentials.get(TOKEN_CREDENTIAL)!;
    const exp = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString()).exp;
    expect(stores.file('auth.json')).toEqual({ [AUTH_TOKEN_EXPIRY]: exp * 1000, [AUTH_USERNAME]: DEMO_ACCOUNT.username });
    expect(stores.saved.get('auth.json')).not.toContain(token);
    expect(service.requests.at(-1)).toEqual({ ...DEMO_ACCOUNT, contentType: 'application/json' });
    // Credential first, then the file, then one save.
    expect(stores.commands('')).toEqual([
      'credentials|write',
      'store|load',
      'store|set',
      'store|set',
      'store|save',
    ]);
  });

  it.each([
    ['a wrong password', 'normal', 'wrong', { success: false, error: 'Invalid username or password' }],
    ['403 with another code', 'forbidden', DEMO_ACCOUNT.password, { success: false, error: 'This account is locked' }],
    ['403 without a message', 'forbidden-bare', DEMO_ACCOUNT.password, { success: false }],
    ['a server error', 'server-error', DEMO_ACCOUNT.password, { success: false, error: 'Authentication failed: HTTP 500 Internal Server Error' }],
    ['a success without "jwt"', 'no-jwt', DEMO_ACCOUNT.password, { success: false, error: 'No token received from server' }],
    ['an answer that never comes', 'hang', DEMO_ACCOUNT.password, { success: false, error: 'Network error occurred' }],
  ])('%s fails with its text and keeps nothing', async (_name, mode, password, expected) => {
    service.setMode(mode);
    expect(await auth({ signInWaitMs: 300 }).login(DEMO_ACCOUNT.username, password)).toEqual(expected);
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    expect(stores.saved.size).toBe(0);
  });

  it('gives the parse error for a body that is not JSON, and a network error when nobody listens', async () => {
    service.setMode('not-json');
    const notJson = await auth().login(DEMO_ACCOUNT.username, DEMO_ACCOUNT.password);
    expect(notJson.success).toBe(false);
    expect(notJson.error).toMatch(/JSON/);

    const closed = await new Promise<number>((resolve) => {
      const server: Server = createServer().listen(0, '127.0.0.1', () => {
        const { port } = server.address() as { port: number };
        server.close(() => resolve(port));
      });
    });
    expect(await auth({ loginUrl: `http://127.0.0.1:${closed}/transcription-sessions` }).login('a', 'b')).toEqual({
      success: false,
      error: 'Network error occurred',
    });
    expect(errors.mock.calls.filter(([first]) => first === 'Login error:')).toHaveLength(2);
  });

  it.each([
    // The screen words a credential store that cannot take the token itself (no keyring service).
    ['the credential store', 'credentials|write', 'credential store: Could not connect: No such file or directory', { errorId: KEYRING_UNAVAILABLE }],
    ['auth.json', 'store|save', '', { error: 'Unexpected error occurred' }],
  ])('fails when %s cannot be written', async (_name, command, text, expected) => {
    stores.failing.set(command, text);
    expect(await auth().login(DEMO_ACCOUNT.username, DEMO_ACCOUNT.password)).toEqual({ success: false, ...expected });
  });
});

describe('token expiry', () => {
  it.each([
    ['"exp" in seconds', jwt({ exp: 1_900_000_000 }), 1_900_000_000_000],
    ['an "exp" of 0', jwt({ exp: 0 }), NOW + DAY],
    ['no "exp"', jwt({ sub: 'x' }), NOW + DAY],
    ['an "exp" that is no number', jwt({ exp: 'soon' }), NOW + DAY],
    ['two parts', 'abc.def', NOW + DAY],
    ['a payload that is not JSON', `a.${b64('not json')}.c`, NOW + DAY],
    ['a payload that is not base64', 'a.!!!.c', NOW + DAY],
    ['a payload of null', `a.${b64('null')}.c`, NOW + DAY],
  ])('%s', (_name, token, expected) => {
    expect(tokenExpiry(token, NOW)).toBe(expected);
  });

  it('logs a payload it cannot read', () => {
    tokenExpiry(`a.${b64('{')}.c`, NOW);
    expect(errors.mock.calls.some(([first]) => first === 'Error parsing JWT:')).toBe(true);
  });
});

describe('reading the token', () => {
  it('returns a token whose expiry is ahead, and without a kept expiry', async () => {
    stores.credentials.set(TOKEN_CREDENTIAL, 'tok');
    stores.seed('auth.json', { [AUTH_TOKEN_EXPIRY]: NOW + 1, [AUTH_USERNAME]: 'ann' });
    expect(await auth({ now: () => NOW }).getToken()).toBe('tok');
    expect(await auth({ now: () => NOW }).getUsername()).toBe('ann');
    stores.seed('auth.json', {});
    expect(await auth({ now: () => NOW }).getToken()).toBe('tok');
    expect(await auth().getUsername()).toBeNull();
  });

  it.each([
    ['at the expiry', NOW],
    ['past the expiry', NOW - 1],
    ['with an expiry kept as text', String(NOW + DAY)],
    ['with an expiry kept as null', null],
    ['with an expiry kept as true', true],
    ['with an expiry kept as an object', { at: NOW + DAY }],
  ])('signs out %s: the entry and all three keys go', async (_, expiry) => {
    stores.credentials.set(TOKEN_CREDENTIAL, 'tok');
    stores.seed('auth.json', { [AUTH_TOKEN_EXPIRY]: expiry, [AUTH_USERNAME]: 'ann', [AUTH_TOKEN]: 'old' });
    const service = auth({ now: () => NOW });
    expect(await service.getToken()).toBeNull();
    expect(await service.isAuthenticated()).toBe(false);
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    expect(stores.file('auth.json')).toEqual({});
  });

  const live = jwt({ exp: NOW / 1000 + 3600 });
  it.each([
    // name, whether it moves, the credential entries before, the token left in auth.json
    ['a live token on the first run', true, {}, live],
    ['a token without the first part as JSON', false, {}, `${b64('x')}.${b64({ exp: NOW / 1000 + 3600 })}.s`],
    ['a token past its expiry', false, {}, jwt({ exp: NOW / 1000 })],
    ['a token without an expiry', false, {}, jwt({ sub: 'ann' })],
    ['a token with an expiry as text', false, {}, jwt({ exp: String(NOW / 1000 + 3600) })],
    ['a token of two parts', false, {}, `${b64({ alg: 'HS256' })}.${b64({ exp: NOW / 1000 + 3600 })}`],
    ['a token with a character outside base64url', false, {}, `${live}=`],
    ['a plain text', false, {}, 'legacy-token'],
    ['a number', false, {}, 42],
    ['a live token after this release has run (signed out since)', false, { [LEGACY_SETTLED_CREDENTIAL]: 'yes' }, live],
    ['a live token beside a signed-in entry', false, { [TOKEN_CREDENTIAL]: jwt({ exp: NOW / 1000 + 60 }) }, live],
  ])('a token an earlier release left in auth.json, %s: leaves the file, moved: %s', async (_, moves, entries, legacy) => {
    for (const [key, value] of Object.entries(entries)) stores.credentials.set(key, value);
    stores.seed('auth.json', { [AUTH_TOKEN]: legacy, [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'ann' });
    const expected = moves ? legacy : ((entries as Record<string, string>)[TOKEN_CREDENTIAL] ?? null);
    expect(await auth({ now: () => NOW }).getToken()).toBe(expected);
    expect(stores.credentials.get(TOKEN_CREDENTIAL) ?? null).toBe(expected);
    // The expiry kept with a moved token is the token's own, not whatever the file said.
    const expiry = moves ? NOW + 3_600_000 : NOW + DAY;
    expect(stores.file('auth.json')).toEqual({ [AUTH_TOKEN_EXPIRY]: expiry, [AUTH_USERNAME]: 'ann' });
    // Whatever happened, this release has now run (signed in or not): nothing found there later moves.
    expect(stores.credentials.get(LEGACY_SETTLED_CREDENTIAL)).toBe('yes');
  });

  it('a presenter signed in at the first run, whose entry is emptied later: a planted token stays out', async () => {
    stores.credentials.set(TOKEN_CREDENTIAL, jwt({ exp: NOW / 1000 + 60 }));
    stores.seed('auth.json', { [AUTH_TOKEN_EXPIRY]: NOW + 60_000, [AUTH_USERNAME]: 'ann' });
    expect(await auth({ now: () => NOW }).getToken()).not.toBeNull();
    stores.credentials.delete(TOKEN_CREDENTIAL);
    stores.seed('auth.json', { [AUTH_TOKEN]: live, [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'mallory' });
    expect(await auth({ now: () => NOW }).getToken()).toBeNull();
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    expect(stores.file('auth.json')).toEqual({ [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'mallory' });
  });

  it('a token planted in auth.json after a sign-out stays out of the credential entry and leaves the file', async () => {
    stores.credentials.set(TOKEN_CREDENTIAL, jwt({ exp: NOW / 1000 + 60 }));
    stores.seed('auth.json', { [AUTH_TOKEN_EXPIRY]: NOW + 60_000, [AUTH_USERNAME]: 'ann' });
    await auth({ now: () => NOW }).logout();
    stores.seed('auth.json', { [AUTH_TOKEN]: live, [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'mallory' });
    const next = auth({ now: () => NOW });
    expect(await next.getToken()).toBeNull();
    expect(await next.isAuthenticated()).toBe(false);
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    expect(stores.file('auth.json')).toEqual({ [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'mallory' });
  });

  it.each(['credentials|read', 'credentials|write'])(
    'with a credential store that fails %s: signed out, and a token an earlier release left leaves the file',
    async (command) => {
      stores.failing.set(command, 'credential store: Could not connect: No such file or directory');
      stores.seed('auth.json', { [AUTH_TOKEN]: live, [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'ann' });
      expect(await auth({ now: () => NOW }).getToken()).toBeNull();
      expect(stores.file('auth.json')).toEqual({ [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'ann' });
      expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    },
  );

  it('a sign-in with an already expired token is undone by the next read', async () => {
    service.setMode('expired');
    const account = auth();
    expect(await account.login(DEMO_ACCOUNT.username, DEMO_ACCOUNT.password)).toEqual({ success: true });
    expect(await account.getToken()).toBeNull();
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    expect(stores.file('auth.json')).toEqual({});
  });

  it("the page's one instance starts a token read when it is created, removing an expired token", async () => {
    vi.resetModules();
    const { AuthService: PageAuth } = await import('./AuthService');
    stores.credentials.set(TOKEN_CREDENTIAL, 'tok');
    stores.seed('auth.json', { [AUTH_TOKEN_EXPIRY]: 1, [AUTH_USERNAME]: 'ann' });
    const first = PageAuth.getInstance();
    expect(PageAuth.getInstance()).toBe(first);
    await vi.waitFor(() => expect(stores.file('auth.json')).toEqual({}));
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    // One read of the token (and one of the first-run mark).
    expect(stores.commands('credentials|read')).toHaveLength(2);
  });

  it.each([
    ['', 'yes'],
    ['even when the first-run mark cannot be written', undefined],
  ])('logout removes the entry and the three keys, then saves %s', async (failing, mark) => {
    if (failing) stores.failing.set('credentials|write', 'credential store: locked');
    stores.credentials.set(TOKEN_CREDENTIAL, 'tok');
    stores.seed('auth.json', { [AUTH_TOKEN_EXPIRY]: NOW + DAY, [AUTH_USERNAME]: 'ann', other: 1 });
    await auth().logout();
    expect(stores.credentials.has(TOKEN_CREDENTIAL)).toBe(false);
    expect(stores.file('auth.json')).toEqual({ other: 1 });
    expect(stores.credentials.get(LEGACY_SETTLED_CREDENTIAL)).toBe(mark);
  });
});
