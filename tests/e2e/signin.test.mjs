// Signing in through the sign-in screen of the real program, with a private Secret Service: the token
// goes to the credential store and nowhere else, survives a restart, expires and is signed out. The
// program has the account service's default address built in; its engine is pointed at the
// stand-in on a free port through a proxy, so the test never depends on that port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Display, ENGINE_FLAGS, Program, invoke, patient, startSecretService, waitFor } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

const SOURCE = process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..');
const { startAccountService, DEMO_ACCOUNT } = await import(join(SOURCE, 'stand-ins/account-service.mjs'));

const DAY = 86_400_000;
// The Korean catalogue's text for a refusal without a message.
const KO_LOGIN_ERROR = /loginError: '([^']*)'/.exec(readFileSync(join(SOURCE, 'web/src/i18n/ko.ts'), 'utf8'))[1];
// The English catalogue's text for a credential store that cannot be reached.
const NO_KEYRING = /keyringUnavailable:\s*'([^']*)'/.exec(readFileSync(join(SOURCE, 'web/src/i18n/en.ts'), 'utf8'))[1];
// How long the page waits for the account service before it gives the sign-in up.
const SIGN_IN_WAIT_MS = Number(/SIGN_IN_WAIT_MS = ([\d_]+)/.exec(readFileSync(join(SOURCE, 'web/src/main/AuthService.ts'), 'utf8'))[1].replaceAll('_', ''));
const CREDENTIAL = 'sign-in-token';
// Set once this release has run with the keyring: from then on no token moves out of auth.json.
const MOVED = 'sign-in-token-moved';
let display, root, secrets, account, dataDir;

before(async () => {
  display = await Display.start();
  root = mkdtempSync(join(tmpdir(), 'parlando-signin-'));
  secrets = await startSecretService(root);
  account = await startAccountService({ port: 0 });
  dataDir = join(root, 'data', IDENTITY.identifier);
});

after(async () => {
  await account?.close();
  await secrets?.stop();
  await display?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

/** Starts the program on the shared data folder and keyring, its page traffic and update check sent to the stand-in. */
async function start(lang = 'en_US.UTF-8', bus = secrets.address) {
  const proxy = `http://127.0.0.1:${account.port}`;
  return Program.start({
    display,
    dataRoot: root,
    env: {
      LANG: lang,
      DBUS_SESSION_BUS_ADDRESS: bus,
      // "<-loopback>" lets the proxy take loopback addresses too, which the engine would otherwise bypass.
      QTWEBENGINE_CHROMIUM_FLAGS: [...ENGINE_FLAGS, `--proxy-server=${proxy}`, '--proxy-bypass-list=<-loopback>'].join(' '),
      http_proxy: proxy,
    },
  });
}

const authFile = () => (existsSync(join(dataDir, 'auth.json')) ? JSON.parse(readFileSync(join(dataDir, 'auth.json'), 'utf8')) : {});
const credential = async (main) => (await invoke(main, 'plugin:credentials|read', { key: CREDENTIAL })).value;
const loginForm = (main) => main.waitForSelector('form.login-form', { timeout: patient(10000) });
const signedInPage = (main) => main.waitForSelector('button.logout-link', { timeout: patient(10000) });
const errorText = (main) => main.$eval('#login-error', (e) => e.textContent).catch(() => null);

async function submit(main, username, password) {
  await main.fill('#email', username);
  await main.fill('#password', password);
  await main.click('.login-submit');
}

/**
 * Waits for the sign-in to settle: the fields usable again, or the page gone. A service that never
 * answers holds the spinner for the page's whole wait, which no load shortens; the answer drawn after
 * it is what a busy machine slows.
 */
async function settled(main) {
  await waitFor(async () => !(await main.$('.login-spinner')), { what: 'the sign-in to finish', timeout: SIGN_IN_WAIT_MS + patient(15000) });
}

function assertNowhere(secret, program) {
  for (const name of readdirSync(root, { recursive: true })) {
    const file = join(root, String(name));
    const info = statSync(file, { throwIfNoEntry: false });
    if (info?.isFile()) assert.equal(readFileSync(file).includes(secret), false, `the token is in ${file}`);
  }
  assert.equal(program.output.includes(secret), false, 'the token is in the program output');
}

test('sign-in errors in Korean, then a sign-in that keeps the token only in the credential store', async () => {
  const program = await start('ko_KR.UTF-8');
  try {
    const main = await program.window('main');
    await loginForm(main);
    // The service's own text stays English; a refusal without a message shows the Korean catalogue text.
    for (const [mode, password, text] of [
      ['normal', 'wrong', 'Invalid username or password'],
      ['forbidden-bare', DEMO_ACCOUNT.password, KO_LOGIN_ERROR],
    ]) {
      account.setMode(mode);
      await submit(main, DEMO_ACCOUNT.username, password);
      await settled(main);
      assert.equal(await errorText(main), text, mode);
    }
    account.setMode('normal');
    await submit(main, `  ${DEMO_ACCOUNT.username}  `, DEMO_ACCOUNT.password);
    await signedInPage(main);
    const token = await credential(main);
    assert.match(token, /^[\w-]+\.[\w-]+\.[\w-]+$/);
    const exp = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString()).exp;
    await waitFor(() => existsSync(join(dataDir, 'auth.json')), { what: 'auth.json' });
    assert.deepEqual(authFile(), { quorin_auth_token_expiry: exp * 1000, quorin_auth_username: DEMO_ACCOUNT.username });
    assert.equal(account.requests.at(-1).username, DEMO_ACCOUNT.username);
    assertNowhere(token, program);
    assertNowhere(token.split('.')[2], program);
  } finally {
    await program.stop();
  }
});

test('a restart stays signed in; logout removes everything; every failure shows its text', async () => {
  const program = await start();
  try {
    const main = await program.window('main');
    await signedInPage(main);
    assert.equal(await main.$('form.login-form'), null);
    await main.click('button.logout-link');
    await loginForm(main);
    assert.equal(await credential(main), null);
    await waitFor(() => Object.keys(authFile()).length === 0, { what: 'auth.json emptied' });

    for (const [mode, text] of [
      ['forbidden', 'This account is locked'],
      ['server-error', 'Authentication failed: HTTP 500 Internal Server Error'],
      ['no-jwt', 'No token received from server'],
      ['not-json', /JSON/],
    ]) {
      account.setMode(mode);
      await submit(main, DEMO_ACCOUNT.username, DEMO_ACCOUNT.password);
      await settled(main);
      const shown = await errorText(main);
      if (typeof text === 'string') assert.equal(shown, text, mode);
      else assert.match(shown, text, mode);
      // Nothing the service says is drawn as markup.
      assert.equal(await main.$('#login-error *'), null);
    }

    // A token that has already expired is kept by the sign-in and removed by the read that follows.
    account.setMode('expired');
    await submit(main, DEMO_ACCOUNT.username, DEMO_ACCOUNT.password);
    await waitFor(async () => (await main.$('#email')) && !(await main.$('.login-spinner')) && (await main.inputValue('#email')) === '', {
      what: 'the fields emptied by the sign-in',
    });
    await loginForm(main);
    assert.equal(await errorText(main), null);
    // The read after the sign-in finds the expiry passed and signs out; the fields empty before that.
    await waitFor(async () => (await credential(main)) === null, { what: 'the expired token to leave the credential store' });
    await waitFor(() => Object.keys(authFile()).length === 0, { what: 'auth.json emptied after the expired token' });

    // A token that is no JSON Web Token is kept for 24 hours.
    account.setMode('garbage-token');
    const before = Date.now();
    await submit(main, DEMO_ACCOUNT.username, DEMO_ACCOUNT.password);
    await signedInPage(main);
    const expiry = authFile().quorin_auth_token_expiry;
    assert.ok(expiry >= before + DAY && expiry <= Date.now() + DAY, `expiry ${expiry}`);
    await main.click('button.logout-link');
    await loginForm(main);
  } finally {
    await program.stop();
  }
});

test('an expired token found at start is removed before the first screen; a legacy token is moved', async () => {
  // Leave a token in the credential store with an expiry in the past.
  let program = await start();
  let main = await program.window('main');
  await loginForm(main);
  assert.equal((await invoke(main, 'plugin:credentials|write', { key: CREDENTIAL, value: 'old.token.value' })).ok, true);
  await program.stop();
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'auth.json'), JSON.stringify({ quorin_auth_token_expiry: Date.now() - 1000, quorin_auth_username: 'ann' }, null, 2));

  program = await start();
  try {
    main = await program.window('main');
    await loginForm(main);
    assert.equal(await credential(main), null);
    assert.deepEqual(authFile(), {});
  } finally {
    await program.stop();
  }

  // An earlier release kept the token in auth.json; this release has not run with this keyring yet.
  const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const liveToken = (canary) => `${b64({ alg: 'HS256' })}.${b64({ exp: Math.floor(Date.now() / 1000) + 3600 })}.${canary}`;
  const plant = (token, username) =>
    writeFileSync(join(dataDir, 'auth.json'), JSON.stringify({ quorin_auth_token: token, quorin_auth_token_expiry: Date.now() + DAY, quorin_auth_username: username }, null, 2));
  await runSignedOut((main) => invoke(main, 'plugin:credentials|delete', { key: MOVED }));
  const legacy = liveToken('canary-legacy-7f3a');
  plant(legacy, 'ann');
  program = await start();
  try {
    main = await program.window('main');
    await signedInPage(main);
    assert.equal(await credential(main), legacy);
    await waitFor(() => !('quorin_auth_token' in authFile()), { what: 'the legacy token to leave auth.json' });
    assert.equal(authFile().quorin_auth_username, 'ann');
    assertNowhere('canary-legacy-7f3a', program);
    await main.click('button.logout-link');
    await loginForm(main);
  } finally {
    await program.stop();
  }

  // After a sign-out, a live token written into auth.json (by a window or a process that can write the
  // data folder) does not sign anyone in: it only leaves the file.
  plant(liveToken('canary-planted-5c1e'), 'mallory');
  await runSignedOut(async (main) => {
    await waitFor(() => !('quorin_auth_token' in authFile()), { what: 'the planted token to leave auth.json' });
    assert.equal(await credential(main), null);
    assert.equal(await main.$('button.logout-link'), null);
  });
});

/** Starts the program, expects the sign-in form, runs `check` on the main window and stops it. */
async function runSignedOut(check) {
  const program = await start();
  try {
    const main = await program.window('main');
    await loginForm(main);
    await check(main);
  } finally {
    await program.stop();
  }
}

test('without a keyring service: a token an earlier release left leaves auth.json, and the sign-in says a keyring is needed', async () => {
  const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const legacy = `${b64({ alg: 'HS256' })}.${b64({ exp: Math.floor(Date.now() / 1000) + 3600 })}.canary-nokeyring-91d2`;
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'auth.json'), JSON.stringify({ quorin_auth_token: legacy, quorin_auth_token_expiry: Date.now() + DAY, quorin_auth_username: 'ann' }, null, 2));
  // A session bus nobody serves: no Secret Service can be reached.
  const program = await start('en_US.UTF-8', `unix:path=${join(root, 'no-bus')}`);
  try {
    const main = await program.window('main');
    await loginForm(main);
    await waitFor(() => !('quorin_auth_token' in authFile()), { what: 'the token to leave auth.json' });
    await submit(main, DEMO_ACCOUNT.username, DEMO_ACCOUNT.password);
    await settled(main);
    assert.equal(await errorText(main), NO_KEYRING);
    assertNowhere('canary-nokeyring-91d2', program);
  } finally {
    await program.stop();
    rmSync(join(dataDir, 'auth.json'), { force: true });
  }
});

test('a hanging account service ends in the network error text, not an endless spinner', async () => {
  const program = await start();
  try {
    const main = await program.window('main');
    await loginForm(main);
    account.setMode('hang');
    await submit(main, DEMO_ACCOUNT.username, DEMO_ACCOUNT.password);
    await waitFor(async () => (await main.$('.login-spinner')) && (await main.isDisabled('#email')), { what: 'the spinner over disabled fields' });
    await settled(main);
    assert.equal(await errorText(main), 'Network error occurred');
    assert.equal(await main.isDisabled('#email'), false);
  } finally {
    account.setMode('normal');
    await program.stop();
  }
});
