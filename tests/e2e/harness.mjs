// Runs the real program under a private X server and drives its windows over the engine's
// remote-debugging port. Everything stays on 127.0.0.1 and in scratch folders.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);
export const PROGRAM = process.env.PARLANDO_BIN ?? join(process.env.PARLANDO_SOURCE_DIR ?? process.cwd(), 'build/app/parlando');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

export async function waitFor(check, { timeout = 20000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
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
      await sleep(300);
    }
    return d;
  }

  async stop() {
    this.wm?.kill('SIGTERM');
    this.xvfb?.kill('SIGTERM');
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
    p.root = dataRoot ?? mkdtempSync(join(tmpdir(), 'parlando-e2e-'));
    p.ownsRoot = !dataRoot;
    for (const sub of ['home', 'data', 'cache', 'config', 'runtime']) mkdirSync(join(p.root, sub), { recursive: true });
    chmodSync(join(p.root, 'runtime'), 0o700);
    p.port = await freePort();
    p.output = '';
    p.proc = spawn(PROGRAM, [], {
      env: {
        PATH: process.env.PATH,
        LANG: 'en_US.UTF-8',
        HOME: join(p.root, 'home'),
        XDG_DATA_HOME: join(p.root, 'data'),
        XDG_CACHE_HOME: join(p.root, 'cache'),
        XDG_CONFIG_HOME: join(p.root, 'config'),
        XDG_RUNTIME_DIR: join(p.root, 'runtime'),
        DISPLAY: display.name,
        QT_QPA_PLATFORM: 'xcb',
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_CHROMIUM_FLAGS: ENGINE_FLAGS.join(' '),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${p.port}`,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    p.proc.stdout.on('data', (c) => (p.output += c));
    p.proc.stderr.on('data', (c) => (p.output += c));
    p.exited = new Promise((resolve) => p.proc.on('exit', (code, signal) => resolve({ code, signal })));
    await waitFor(async () => (await fetch(`http://127.0.0.1:${p.port}/json/version`)).ok, { what: 'the debugging port' });
    p.browser = await chromium.connectOverCDP(`http://127.0.0.1:${p.port}`, { noDefaults: true });
    return p;
  }

  get pid() {
    return this.proc.pid;
  }

  pages() {
    return this.browser.contexts().flatMap((c) => c.pages());
  }

  /** The page of the window with `label`; the main window is the one showing index.html. */
  async window(label, { timeout = 20000 } = {}) {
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
