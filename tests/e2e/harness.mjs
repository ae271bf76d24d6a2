// Runs the real program under a private X server and drives its windows over the engine's
// remote-debugging port. Everything stays on 127.0.0.1 and in scratch folders.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { createServer } from 'node:net';
import { createServer as createHttpServer } from 'node:http';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
export const PROGRAM = process.env.PARLANDO_BIN ?? join(process.env.PARLANDO_SOURCE_DIR ?? process.cwd(), 'build/app/parlando');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * How much longer than on an idle machine the tests wait for the program to start, a page to load or
 * a window to appear: PARLANDO_TEST_PATIENCE (a factor, 3 unless set). Other builds and tests share
 * the machine, and a start-up that takes 5 s idle can take 40 s beside them; a wait that runs out
 * only fails the test, so the default is generous. PARLANDO_TEST_PATIENCE=1 fails fast when idle.
 */
export const PATIENCE = (() => {
  const factor = Number(process.env.PARLANDO_TEST_PATIENCE ?? 3);
  return Number.isFinite(factor) && factor > 0 ? factor : 3;
})();

/** `ms`, a time limit sized for an idle machine, scaled by PATIENCE. */
export const patient = (ms) => Math.round(ms * PATIENCE);

/** Keeps the engine from reaching anything but this machine. */
export const ENGINE_FLAGS = [
  '"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
];

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** A page that is not one of the program's own, served on this machine: {url, server}. */
export async function serveElsewhere({ requested } = {}) {
  const server = createHttpServer((req, res) => {
    requested?.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, server };
}

/**
 * Polls `check` until it answers something truthy (and returns that); `timeout` is the whole limit.
 * A throw counts as "not yet", unless `fatal(error)` says waiting on is pointless.
 */
export async function waitFor(check, { timeout = patient(20000), interval = 50, what = 'condition', fatal } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      if (fatal?.(e)) throw e;
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

/**
 * Checks for `within` ms that `happened` stays false (something that must not happen, such as a
 * request from a program that was killed), failing as soon as it turns true. The only fixed window
 * the tests keep: an absence can be shown no other way. Answers nothing.
 */
export async function never(happened, { within, interval = 100, what = 'the event' } = {}) {
  const end = Date.now() + within;
  for (;;) {
    const v = await happened();
    if (v) throw new Error(`${what} happened: ${typeof v === 'object' ? JSON.stringify(v) : v}`);
    if (Date.now() >= end) return;
    await sleep(interval);
  }
}

/**
 * Resolves once the transitions and finite animations running on `page` have ended and the page has
 * drawn after them, so a screenshot shows where they end.
 */
export async function transitionsDone(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => null)),
    ),
  );
  await framesDone(page);
}

/**
 * Resolves once `page` has run one animation frame after another, so what a change on the page
 * started (a layout, a style applied, a window told of it) is done on the page's side.
 */
export function framesDone(page, frames = 2) {
  return page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const step = (left) => (left === 0 ? resolve(true) : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    frames,
  );
}

/** A private X server (and, if asked, a window manager) for one test file. */
export class Display {
  static async start({ windowManager = false, width = 1920, height = 1080 } = {}) {
    const d = new Display();
    d.xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      d.xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      d.xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    });
    d.name = `:${number}`;
    if (windowManager) {
      d.wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: d.name }, stdio: 'ignore' });
      // A window manager announces itself on the root window once it manages windows.
      await waitFor(() => d.rootHas('_NET_SUPPORTING_WM_CHECK'), { what: 'the window manager' });
    }
    return d;
  }

  async stop() {
    this.wm?.kill('SIGTERM');
    this.xvfb?.kill('SIGTERM');
  }

  /** Whether the root window has the property `name` set. */
  async rootHas(name) {
    const { stdout } = await run('xprop', ['-root', name], { env: { ...process.env, DISPLAY: this.name } }).catch(() => ({ stdout: '' }));
    return stdout.trim() !== '' && !/not found|no such atom/.test(stdout);
  }

  /** X windows whose title is `title`, with their geometry. */
  async windowsNamed(title) {
    const env = { ...process.env, DISPLAY: this.name };
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).catch(() => ({ stdout: '' }));
    const ids = stdout.split('\n').filter(Boolean);
    const out = [];
    for (const id of ids) {
      const { stdout: info } = await run('xwininfo', ['-id', id], { env });
      const num = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)?.[1]);
      out.push({ id, x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') });
    }
    return out;
  }
}

/** One run of the program. */
export class Program {
  static async start({ display, env = {}, dataRoot } = {}) {
    const p = new Program();
    const folders = privateFolders({ root: dataRoot });
    p.root = folders.root;
    p.ownsRoot = !dataRoot;
    p.port = await freePort();
    p.output = '';
    p.proc = spawn(PROGRAM, [], {
      env: {
        PATH: process.env.PATH,
        LANG: 'en_US.UTF-8',
        ...folders.env,
        DISPLAY: display.name,
        QT_QPA_PLATFORM: 'xcb',
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_CHROMIUM_FLAGS: ENGINE_FLAGS.join(' '),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${p.port}`,
        // No session bus unless a test brings one: otherwise every run would start one that outlives it.
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(p.root, 'runtime', 'no-session-bus')}`,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    p.proc.stdout.on('data', (c) => (p.output += c));
    p.proc.stderr.on('data', (c) => (p.output += c));
    p.exited = new Promise((resolve) => p.proc.on('exit', (code, signal) => resolve({ code, signal })));
    // A start that fails leaves no program behind: no caller holds it to stop it, it would go on
    // writing into folders the test is removing, and the next start on the same folders would hand
    // over to it and end at once.
    const giveUp = async (error) => {
      await p.stop();
      throw error;
    };
    // The port opens when the engine has started; a program that ended before is reported at once.
    await waitFor(
      async () => {
        if (p.proc.exitCode !== null || p.proc.signalCode !== null) throw new Error(`the program ended (${p.proc.exitCode ?? p.proc.signalCode}): ${p.output.slice(-2000)}`);
        return (await fetch(`http://127.0.0.1:${p.port}/json/version`)).ok;
      },
      { timeout: patient(20000), what: 'the debugging port', fatal: (e) => e.message.startsWith('the program ended') },
    ).catch(giveUp);
    p.browser = await chromium.connectOverCDP(`http://127.0.0.1:${p.port}`, { noDefaults: true, timeout: patient(20000) }).catch(giveUp);
    return p;
  }

  get pid() {
    return this.proc.pid;
  }

  pages() {
    return this.browser.contexts().flatMap((c) => c.pages());
  }

  /** The page of the window with `label`; the main window is the one showing index.html. */
  async window(label, { timeout = patient(20000) } = {}) {
    return waitFor(
      async () => {
        for (const page of this.pages()) {
          const own = await page
            .evaluate(() => globalThis.__VESSA_INTERNALS__?.metadata?.currentWindow?.label ?? null)
            .catch(() => null);
          if (own === label) return page;
          if (own === null && label === 'main' && new URL(page.url()).pathname === '/index.html') return page;
        }
        return null;
      },
      { timeout, what: `window "${label}"` },
    );
  }

  /** Ends the program by its own PID and waits for it. */
  async stop() {
    await this.browser?.close().catch(() => {});
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGKILL');
    }
    await this.exited;
    if (this.ownsRoot) rmSync(this.root, { recursive: true, force: true });
  }
}

// ---- Helpers for the shell bridge ------------------------------------------------------------------

/** Calls a shell command from `page`; answers {ok, value} or {ok: false, error} (never throws). */
export async function invoke(page, cmd, args) {
  return page.evaluate(
    ([c, a]) =>
      window.__VESSA_INTERNALS__.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) }),
      ),
    [cmd, args],
  );
}

const pageScripts = new Map();
/**
 * A module of the pages built as one script that defines `window[name]`, so a test can drive real
 * page-side code inside the program's engine. `entry` is a path; built once per run.
 */
export async function pageScript(entry, name) {
  if (pageScripts.has(entry)) return pageScripts.get(entry);
  const web = join(process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..'), 'web');
  const { build } = await import(pathToFileURL(join(web, 'node_modules/vite/dist/node/index.js')).href);
  const out = await build({
    root: web,
    configFile: false,
    logLevel: 'silent',
    build: {
      write: false,
      target: 'chrome102',
      minify: false,
      lib: { entry, formats: ['iife'], name, fileName: name },
    },
  });
  const code = (Array.isArray(out) ? out[0] : out).output[0].code;
  pageScripts.set(entry, code);
  return code;
}

/** The pages' shell module (web/src/shell) as one script that defines `window.VessaShell`. */
export async function shellModule() {
  const web = join(process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..'), 'web');
  return pageScript(join(web, 'src/shell/index.ts'), 'VessaShell');
}

/** Loads the pages' shell module into `page` (once) as `window.VessaShell`. */
export async function withShellModule(page) {
  const code = await shellModule();
  // Evaluated by the debugger, not by eval in the page: the pages' security policy forbids eval.
  if (!(await page.evaluate(() => Boolean(window.VessaShell)))) await page.evaluate(code);
  return page;
}

/** The X window of the program with `title`, once there is exactly one. */
export async function xWindow(display, title) {
  return waitFor(async () => {
    const found = await display.windowsNamed(title);
    return found.length === 1 ? found[0] : null;
  }, { what: `the X window "${title}"` });
}

/**
 * Waits until the program itself sees its window `label` at `place` ({x, y, width, height}, as the X
 * server has it): asked from `page`, one of its pages. What it writes of a window comes from there.
 */
export async function programSees(page, label, place) {
  return waitFor(async () => {
    const at = (await invoke(page, 'plugin:window|inner_position', { label })).value;
    const size = (await invoke(page, 'plugin:window|inner_size', { label })).value;
    return at?.x === place.x && at?.y === place.y && size?.width === place.width && size?.height === place.height;
  }, { what: `the program to see "${label}" at ${JSON.stringify(place)}` });
}

/** The cursor the display shows now: {name, serial}. */
export async function cursorShown(display) {
  const { stdout } = await run(await xTool('pointer-cursor', ['-lXfixes']), [], { env: { ...process.env, DISPLAY: display.name } });
  const [name, serial] = stdout.trim().split(' ');
  return { name, serial: Number(serial) };
}

// The cursors the window manager (openbox) shows while it moves or resizes a window.
const WM_CURSORS = new Set(['fleur', 'left_side', 'right_side', 'top_side', 'bottom_side', 'top_left_corner', 'top_right_corner', 'bottom_left_corner', 'bottom_right_corner']);

/**
 * Whether the window manager holds the pointer to move or resize a window, told by its cursor: one of
 * its own, and another than `before` (what showed before the press).
 */
async function windowManagerHolds(display, before) {
  const now = await cursorShown(display);
  return WM_CURSORS.has(now.name) && now.serial !== before.serial;
}

/**
 * What `page` has seen of the pointer, counted by listeners of its own (installed on first use):
 * {move: [clientX, clientY] of the last move, downs, ups, doubles}.
 */
export async function pointerSeen(page) {
  return page.evaluate(() => {
    if (!window.__pointerSeen) {
      const seen = (window.__pointerSeen = { move: null, downs: 0, ups: 0, doubles: 0 });
      addEventListener('mousemove', (e) => (seen.move = [e.clientX, e.clientY]), true);
      addEventListener('mousedown', () => seen.downs++, true);
      addEventListener('mouseup', () => seen.ups++, true);
      addEventListener('dblclick', () => seen.doubles++, true);
    }
    return { ...window.__pointerSeen };
  });
}

/**
 * Moves the pointer to `to` ({x, y} on the screen) over `page`, whose window's inside starts at
 * `origin` ({x, y}), and waits until the page has it there.
 */
export async function pointTo(display, page, origin, to) {
  const at = [to.x - origin.x, to.y - origin.y];
  await pointerSeen(page);
  await xdotool(display, 'mousemove', to.x, to.y);
  await waitFor(async () => {
    const { move } = await pointerSeen(page);
    return move && Math.abs(move[0] - at[0]) <= 1 && Math.abs(move[1] - at[1]) <= 1;
  }, { what: `the page to have the pointer at ${at}` });
}

/**
 * A left-button drag by (dx, dy) from `from` ({x, y} on the screen) over `page` (its window's inside
 * at `origin`), in five steps, as a person makes it with X events. Each step waits for the one
 * before to have arrived where it goes, as `kind` says:
 *   'page'    the press, the moves and the release stay with the page (a button, say);
 *   'move'    the page takes the press, and its first move hands the window to the window manager;
 *   'resize'  the press itself (on an edge) hands the window to the window manager.
 * Resolves once the page has the release, or the window manager has let go of the pointer.
 */
export async function drag(display, page, origin, from, dx, dy, kind) {
  await pointTo(display, page, origin, from);
  const before = await pointerSeen(page);
  const cursor = await cursorShown(display);
  const grabbed = () => waitFor(() => windowManagerHolds(display, cursor), { what: 'the window manager to take the pointer' });
  await xdotool(display, 'mousedown', 1);
  if (kind === 'resize') await grabbed();
  else await waitFor(async () => (await pointerSeen(page)).downs > before.downs, { what: 'the page to have the press' });
  const step = (i) => ({ x: Math.round(from.x + (dx * i) / 5), y: Math.round(from.y + (dy * i) / 5) });
  await xdotool(display, 'mousemove', step(1).x, step(1).y);
  if (kind === 'move') await grabbed();
  if (kind === 'page') {
    const at = [step(1).x - origin.x, step(1).y - origin.y];
    await waitFor(async () => {
      const { move } = await pointerSeen(page);
      return move && move[0] === at[0] && move[1] === at[1];
    }, { what: 'the page to have the first step' });
  }
  for (let i = 2; i <= 5; i++) await xdotool(display, 'mousemove', step(i).x, step(i).y);
  await xdotool(display, 'mouseup', 1);
  if (kind === 'page') await waitFor(async () => (await pointerSeen(page)).ups > before.ups, { what: 'the page to have the release' });
  else await waitFor(async () => !(await windowManagerHolds(display, cursor)), { what: 'the window manager to let go' });
}

/** Runs xdotool on the display. */
export async function xdotool(display, ...args) {
  await run('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display.name } });
}

// ---- Helpers for second launches --------------------------------------------------------------------

/**
 * Starts the program once more with the environment of the running `program` (read from the running
 * process itself), changed by `env`, and waits for it to end: {code, signal, output}. A copy that
 * does not end within `timeout` is killed and reported with signal 'SIGKILL'.
 */
export async function launchAgain(program, { args = [], env = {}, timeout = patient(10000) } = {}) {
  const { readFileSync } = await import('node:fs');
  const inherited = Object.fromEntries(
    readFileSync(`/proc/${program.pid}/environ`, 'utf8')
      .split('\0')
      .filter(Boolean)
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
  const child = spawn(PROGRAM, args, { env: { ...inherited, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (c) => (output += c));
  child.stderr.on('data', (c) => (output += c));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
  const { code, signal } = await new Promise((resolve) => child.on('exit', (c, s) => resolve({ code: c, signal: s })));
  clearTimeout(timer);
  return { code, signal, output };
}

/** The X window that has the input focus, as xdotool names it. */
export async function activeXWindow(display) {
  const { stdout } = await run('xdotool', ['getactivewindow'], { env: { ...process.env, DISPLAY: display.name } }).catch(() => ({ stdout: '' }));
  return stdout.trim();
}

// ---- Folders of a run's own ---------------------------------------------------------------------------

// The variables that name a person's own folders, and the sub-folder of a run's own that stands in.
const OWN_FOLDERS = [
  ['HOME', 'home'],
  ['XDG_DATA_HOME', 'data'],
  ['XDG_CONFIG_HOME', 'config'],
  ['XDG_CACHE_HOME', 'cache'],
  ['XDG_STATE_HOME', 'state'],
  ['XDG_RUNTIME_DIR', 'runtime'],
];

/**
 * Folders of one run's own under `root` (a new scratch folder named after `name` unless given): a
 * home, every XDG base folder and a runtime folder only its owner may enter, so runs side by side
 * share no single-instance lock, profile or keyring, and none reads or writes the person's own.
 * Answers {root, env, environment(base), remove}: `env` names the folders; `environment(base)` is
 * `base` (the process's environment by default) with HOME and every XDG_* variable of it dropped and
 * `env` in their place, for a helper process that otherwise takes the whole environment along;
 * `remove()` deletes a root made here.
 */
export function privateFolders({ root, name = 'e2e' } = {}) {
  const made = !root;
  const base = root ?? mkdtempSync(join(tmpdir(), `parlando-${name}-`));
  const env = Object.fromEntries(OWN_FOLDERS.map(([variable, sub]) => [variable, join(base, sub)]));
  for (const dir of Object.values(env)) mkdirSync(dir, { recursive: true });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return {
    root: base,
    env,
    environment: (inherited = process.env) => ({
      ...Object.fromEntries(Object.entries(inherited).filter(([k]) => k !== 'HOME' && !k.startsWith('XDG_'))),
      ...env,
    }),
    remove: () => made && rmSync(base, { recursive: true, force: true }),
  };
}

// ---- A private Secret Service ------------------------------------------------------------------------

/**
 * A D-Bus session bus of its own with an unlocked gnome-keyring (secrets only) on it, both on the
 * private folders under `root`: a keyring daemon keeps its keyrings in $XDG_DATA_HOME/keyrings, and
 * a bus finds the services it may start under the XDG folders too. Pass `address` as
 * DBUS_SESSION_BUS_ADDRESS to the program; stop() ends both.
 */
export async function startSecretService(root) {
  const folders = privateFolders({ root });
  const runtime = folders.env.XDG_RUNTIME_DIR;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${join(runtime, 'test-bus')}`], {
    env: folders.environment(),
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  const env = { ...folders.environment(), DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  keyring.stdin.end(Math.random().toString(36).slice(2));
  await new Promise((resolve) => keyring.on('exit', resolve));
  return {
    address,
    async stop() {
      // The keyring daemon ends by itself when its bus goes away.
      bus.kill('SIGTERM');
      await new Promise((resolve) => (bus.exitCode !== null ? resolve() : bus.on('exit', resolve)));
    },
  };
}

// ---- Helpers for processes the program starts itself (a restart after an update) -----------------

/** PIDs of running processes whose executable is the file at `path`. */
export async function pidsOf(path) {
  const { readdir, readlink } = await import('node:fs/promises');
  const pids = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const exe = await readlink(`/proc/${name}/exe`).catch(() => null);
    if (exe === path) pids.push(Number(name));
  }
  return pids;
}

/**
 * Messages the page has logged to its console since it loaded (the engine keeps them, and hands
 * them to a debugging session that starts listening), as their texts joined by spaces.
 */
export async function consoleMessages(page) {
  return replayedEvents(page, 'Runtime.enable', 'Runtime.consoleAPICalled', ({ args }) =>
    args.map((a) => a.value ?? a.description ?? '').join(' '),
  );
}

/**
 * What the engine has kept for `page` and hands to a debugging session that turns on a domain
 * (`enable`, such as 'Log.enable'): each `event` it sends, mapped by `map`. The engine sends the kept
 * ones before it answers the command, and a second command's answer comes after all of them.
 */
export async function replayedEvents(page, enable, event, map) {
  const session = await page.context().newCDPSession(page);
  const out = [];
  session.on(event, (params) => out.push(map(params)));
  await session.send(enable);
  await session.send('Runtime.evaluate', { expression: '0' });
  await session.detach().catch(() => {});
  return out;
}

// ---- What a page sends over its bridge -----------------------------------------------------------

/**
 * Runs `fn(arg)` in the script world of `page` that holds the web channel (the bridge's own, which
 * no page script reaches), as only the debugging side can; answers its result (awaited, by value).
 * There the channel's transport is `qt.webChannelTransport`.
 */
export async function inBridgeWorld(page, fn, arg) {
  const session = await page.context().newCDPSession(page);
  try {
    const contexts = [];
    session.on('Runtime.executionContextCreated', ({ context }) => contexts.push(context));
    // The engine reports the page's existing script worlds before it answers.
    await session.send('Runtime.enable');
    const { frameTree } = await session.send('Page.getFrameTree');
    // The bridge's world is the top frame's one unnamed isolated world (the debugging client names its own).
    const world = contexts.find((c) => c.auxData?.frameId === frameTree.frame.id && c.auxData.type === 'isolated' && c.name === '');
    if (!world) throw new Error('the page has no bridge world');
    const { result, exceptionDetails } = await session.send('Runtime.evaluate', {
      contextId: world.id,
      expression: `(${fn})(${JSON.stringify(arg)})`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  } finally {
    await session.detach().catch(() => {});
  }
}

/**
 * From now on records the key of every command `page` sends to the shell, in order, as it leaves on
 * the web channel's transport (in the bridge's world).
 */
export async function recordBridgeCalls(page) {
  await inBridgeWorld(page, () => {
    if (window.__bridgeRequests) return;
    window.__bridgeRequests = [];
    const transport = qt.webChannelTransport;
    const send = transport.send.bind(transport);
    transport.send = (text) => {
      try {
        const message = JSON.parse(text);
        if (message.method === 'post') for (const call of message.args[0]) window.__bridgeRequests.push(JSON.parse(call));
      } catch {
        // Not a bridge call: the channel's own traffic.
      }
      return send(text);
    };
  });
}

/** The command keys `page` has sent since `recordBridgeCalls`. */
export async function bridgeCalls(page) {
  return (await bridgeRequests(page)).map((request) => request.cmd);
}

/** The whole requests (command key with its arguments) `page` has sent since `recordBridgeCalls`. */
export function bridgeRequests(page) {
  return inBridgeWorld(page, () => window.__bridgeRequests);
}

// ---- The desktop under the windows: a compositor, the root colour, screen pixels --------------------

/** Starts a compositing manager, so transparent windows blend with what lies below them. */
export async function startCompositor(display) {
  const proc = spawn('xcompmgr', [], { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' });
  const env = { ...process.env, DISPLAY: display.name };
  const owned = await xTool('selection-owned');
  // A compositing manager takes the screen's compositing selection once it draws the screen.
  await waitFor(() => run(owned, ['_NET_WM_CM_S0'], { env }).then(() => true, () => false), { what: 'the compositor' });
  return {
    async stop() {
      proc.kill('SIGTERM');
    },
  };
}

const xTools = new Map();
/** A small X tool of this folder (`name`.c), compiled on first use; answers its path. */
export async function xTool(name, libraries = []) {
  if (!xTools.has(name)) {
    xTools.set(
      name,
      (async () => {
        const dir = mkdtempSync(join(tmpdir(), `parlando-${name}-`));
        const tool = join(dir, name);
        await run('cc', ['-O1', '-o', tool, join(import.meta.dirname, `${name}.c`), '-lX11', ...libraries]);
        process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
        return tool;
      })(),
    );
  }
  return xTools.get(name);
}

/**
 * Paints the desktop (the root window) in one colour, for example "#20c020", as a root pixmap: the
 * compositor draws the desktop from that, not from the colour `xsetroot -solid` sets. The small
 * tool is compiled on first use.
 */
export async function setDesktopColor(display, color) {
  await run(await xTool('desktop-color'), [color], { env: { ...process.env, DISPLAY: display.name } });
}

/**
 * The whole screen as it shows now: {width, height, at(x, y) -> [r, g, b]}; `savePng` also writes
 * it as a picture to look at.
 */
export async function screenPixels(display, { savePng } = {}) {
  const env = { ...process.env, DISPLAY: display.name };
  const { stdout: info } = await run('xwininfo', ['-root'], { env });
  const width = Number(/Width:\s+(\d+)/.exec(info)[1]);
  const height = Number(/Height:\s+(\d+)/.exec(info)[1]);
  const { stdout } = await run('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { env, encoding: 'buffer', maxBuffer: width * height * 3 + 1024 });
  if (savePng) await run('import', ['-window', 'root', savePng], { env });
  return { width, height, at: (x, y) => [...stdout.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

/** X properties and attributes of a window by id: {props: xprop's text, depth, visualClass}. */
export async function xWindowFacts(display, id) {
  const env = { ...process.env, DISPLAY: display.name };
  const { stdout: props } = await run('xprop', ['-id', String(id)], { env });
  const { stdout: info } = await run('xwininfo', ['-id', String(id)], { env });
  return { props, depth: Number(/Depth:\s+(\d+)/.exec(info)?.[1]), visualClass: /Visual Class:\s+(\w+)/.exec(info)?.[1] };
}
