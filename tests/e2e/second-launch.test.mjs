// A second launch of the program while one runs: it hands over to the running copy, which brings a
// window forward, and ends with exit code 0 without opening a window or writing a file. The running
// copy survives anything that arrives on its hand-over socket.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Display, Program, waitFor, invoke, patient, xWindow, xdotool, launchAgain, activeXWindow } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

const run = promisify(execFile);
const ID = IDENTITY.identifier;
let display, root, first, main, mainX, other;

before(async () => {
  display = await Display.start({ windowManager: true });
  root = mkdtempSync(join(tmpdir(), 'parlando-second-'));
  first = await Program.start({ display, dataRoot: root });
  main = await first.window('main');
  mainX = (await xWindow(display, 'Parlando')).id;
  // Another program's window, to take the focus away from the running copy.
  other = spawn('xmessage', ['-name', 'other', '-title', 'Other program', 'other program'], {
    env: { ...process.env, DISPLAY: display.name },
    stdio: 'ignore',
  });
});

after(async () => {
  other?.kill('SIGTERM');
  await first?.stop();
  await display?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

// Every file under `dir`, as relative paths.
function tree(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true }).map(String).sort();
}

// A second launch with empty folders of its own for everything but the runtime folder (shared with the
// running copy, as in one user session), so any file it writes shows.
async function secondLaunch(args = []) {
  const own = mkdtempSync(join(tmpdir(), 'parlando-second-copy-'));
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache', XDG_CONFIG_HOME: 'config' };
  const env = {};
  for (const [name, sub] of Object.entries(dirs)) mkdirSync((env[name] = join(own, sub)));
  const runtimeBefore = tree(join(root, 'runtime'));
  try {
    const result = await launchAgain(first, { args, env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: '127.0.0.1:9' } });
    // The program's own files live in the data folder; the cache folder is left out, as the GL
    // driver's shader cache and the crash-reporting client's folder appear there before the guard runs.
    const written = ['home', 'data', 'config'].flatMap((sub) => tree(join(own, sub)).map((p) => `${sub}/${p}`));
    return { ...result, written, runtimeBefore, runtimeAfter: tree(join(root, 'runtime')) };
  } finally {
    rmSync(own, { recursive: true, force: true });
  }
}

async function focusOther() {
  const id = await xWindow(display, 'Other program');
  await xdotool(display, 'windowactivate', '--sync', id.id);
  await waitFor(async () => (await activeXWindow(display)) === id.id, { what: 'the other program in front' });
}

test('a second launch, with or without arguments, brings the running window forward and ends with 0', async () => {
  for (const args of [[], ['--open', 'a|b', 'ü ñ', '']]) {
    await focusOther();
    await waitFor(async () => !(await main.evaluate(() => document.hasFocus())), { what: 'the main page without focus' });
    const second = await secondLaunch(args);
    assert.deepEqual([second.code, second.signal], [0, null], second.output);
    await waitFor(async () => (await activeXWindow(display)) === mainX, { what: 'the main window in front' });
    await waitFor(() => main.evaluate(() => document.hasFocus()), { what: 'the main page with focus' });
    // The second copy opened no window and wrote no file.
    assert.deepEqual(second.written, []);
    assert.deepEqual(second.runtimeAfter, second.runtimeBefore);
    assert.equal((await display.windowsNamed('Parlando')).length, 1);
  }
  assert.equal(first.proc.exitCode, null);
});

test('a minimized window stays minimized; the second launch still ends with 0', async () => {
  await xdotool(display, 'windowminimize', '--sync', mainX);
  const second = await secondLaunch();
  assert.deepEqual([second.code, second.signal], [0, null], second.output);
  // The running copy handled the launch before it answered; a question after that answer finds the
  // window as it left it.
  assert.deepEqual(await invoke(main, 'plugin:window|is_minimized', { label: 'main' }), { ok: true, value: true });
  const { stdout } = await run('xprop', ['-id', mainX, 'WM_STATE'], { env: { ...process.env, DISPLAY: display.name } });
  assert.match(stdout, /window state: Iconic/);
  await xdotool(display, 'windowactivate', '--sync', mainX);
});

// Sends `bytes` to the running copy's hand-over socket; answers what came back before it hung up
// (it gives a connection 3 s; `wait` is how long this side waits for that, sized for a busy machine).
function sendRaw(bytes, { wait = patient(6000) } = {}) {
  return new Promise((resolve) => {
    const socket = connect(join(root, 'runtime', `${ID}-sic`));
    const got = [];
    const timer = setTimeout(() => (socket.destroy(), resolve({ closedByServer: false, answer: Buffer.concat(got) })), wait);
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (c) => got.push(c));
    socket.on('error', () => {});
    socket.on('close', () => (clearTimeout(timer), resolve({ closedByServer: true, answer: Buffer.concat(got) })));
  });
}

const header = (id, length) => {
  const b = Buffer.alloc(8);
  b.writeUInt32LE(id, 0);
  b.writeUInt32LE(length, 4);
  return b;
};
const ONE = Buffer.from([1, 0, 0, 0]);

test('whatever arrives on the hand-over socket, the running copy keeps running', async () => {
  const cases = [
    // what was sent, what the running copy must answer before it hangs up
    ['random bytes shorter than a header', Buffer.from('junk!'), Buffer.alloc(0)],
    ['a length beyond the bound', header(1542, 0xffffffff), Buffer.alloc(0)],
    ['a message cut short', Buffer.concat([header(1542, 100), Buffer.from('/tmp|x')]), Buffer.alloc(0)],
    ['another data id', Buffer.concat([header(7, 4), Buffer.from('a|b\0')]), ONE],
    ['invalid UTF-8 without a zero byte', Buffer.concat([header(1542, 6), Buffer.from([0xff, 0xfe, 0x7c, 0xc3, 0x28, 0x80])]), ONE],
    ['an empty payload', header(1542, 0), ONE],
    ['a message with trailing bytes', Buffer.concat([header(1542, 2), Buffer.from('/\0'), Buffer.alloc(5000, 0xaa)]), ONE],
  ];
  for (const [name, bytes, answer] of cases) {
    const got = await sendRaw(bytes);
    assert.equal(got.closedByServer, true, `${name}: the running copy hangs up`);
    assert.deepEqual(got.answer, answer, name);
  }
  // Many at once, some left open until the running copy drops them.
  await Promise.all(Array.from({ length: 20 }, (_, i) => sendRaw(i % 2 ? header(1542, 50) : Buffer.alloc(1 << 16, i))));
  assert.equal(first.proc.exitCode, null);
  assert.equal(await main.evaluate(() => 1 + 1), 2);
  const second = await secondLaunch();
  assert.deepEqual([second.code, second.signal], [0, null], second.output);
});

test('a lock without a live socket, or a socket left by a killed copy, does not block a launch', async () => {
  // The lock is held, but nothing serves the socket: the launch runs as a full copy.
  const lockedRoot = mkdtempSync(join(tmpdir(), 'parlando-locked-'));
  mkdirSync(join(lockedRoot, 'runtime'), { recursive: true, mode: 0o700 });
  const holder = spawn('flock', ['--exclusive', join(lockedRoot, 'runtime', `${ID}-sim`), 'sleep', '600'], { stdio: 'ignore' });
  try {
    await waitFor(() => existsSync(join(lockedRoot, 'runtime', `${ID}-sim`)), { what: 'the lock' });
    const copy = await Program.start({ display, dataRoot: lockedRoot });
    await copy.window('main');
    assert.equal(existsSync(join(lockedRoot, 'runtime', `${ID}-sic`)), false, 'no socket of its own');
    await copy.stop();
  } finally {
    holder.kill('SIGTERM');
    rmSync(lockedRoot, { recursive: true, force: true });
  }

  // A copy killed outright leaves its socket file; the next launch takes over and serves anew.
  const crashRoot = mkdtempSync(join(tmpdir(), 'parlando-killed-'));
  try {
    const killed = await Program.start({ display, dataRoot: crashRoot });
    await killed.window('main');
    killed.proc.kill('SIGKILL');
    await killed.exited;
    await killed.browser.close().catch(() => {});
    assert.equal(existsSync(join(crashRoot, 'runtime', `${ID}-sic`)), true);
    const next = await Program.start({ display, dataRoot: crashRoot });
    await next.window('main');
    const again = await launchAgain(next, { env: { QTWEBENGINE_REMOTE_DEBUGGING: '127.0.0.1:9' } });
    assert.deepEqual([again.code, again.signal], [0, null], again.output);
    assert.equal(next.proc.exitCode, null);
    await next.stop();
  } finally {
    rmSync(crashRoot, { recursive: true, force: true });
  }
});
