// Self-update of the real program: the built version installed into a scratch prefix, the stand-in
// feed offering a real build one patch newer (app/parlando_next), signed with the test key. The
// program has the feed's default address built in; the test points the program's http_proxy at its
// own feed on a free port instead, so it never depends on that port being free.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { IDENTITY, NEXT_VERSION } from '../../tools/build-settings.mjs';

const SOURCE = process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..');
const BUILT = process.env.PARLANDO_BIN ?? join(SOURCE, 'build/app/parlando');
const NEXT = join(dirname(BUILT), 'parlando_next');
const KEY = join(SOURCE, 'tests/fixtures/update-key/minisign.key');
// What packaging puts into an installation; without it the updater replaces nothing.
const MARKER = '.parlando-installation';
// The built program's version; app/parlando_next answers with NEXT_VERSION.
const CURRENT_VERSION = IDENTITY.version;
const arch = () => execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim();

const scratch = mkdtempSync(join(tmpdir(), 'parlando-update-e2e-'));
const INSTALL = join(scratch, 'opt/parlando'); // the installation: the folder of the executable
const INSTALLED = join(INSTALL, 'parlando');
// The harness starts the program at PARLANDO_BIN: here, the installed copy.
process.env.PARLANDO_BIN = INSTALLED;
const { Display, Program, waitFor, sleep, freePort, patient, pidsOf, consoleMessages } = await import('./harness.mjs');
const { chromium } = await import('playwright-core');

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

function installCurrent() {
  rmSync(INSTALL, { recursive: true, force: true });
  mkdirSync(INSTALL, { recursive: true });
  copyFileSync(BUILT, INSTALLED);
  chmodSync(INSTALLED, 0o755);
  writeFileSync(join(INSTALL, 'VERSION'), `${CURRENT_VERSION}\n`);
  writeFileSync(join(INSTALL, MARKER), `${IDENTITY.identifier}\n`);
}

/** A feed folder offering `version` as a signed archive of the next build; `tamper` runs after signing. */
function publish(name, { version = NEXT_VERSION, tamper } = {}) {
  const dir = join(scratch, name);
  const tree = join(dir, 'tree');
  mkdirSync(tree, { recursive: true });
  copyFileSync(NEXT, join(tree, 'parlando'));
  chmodSync(join(tree, 'parlando'), 0o755);
  writeFileSync(join(tree, 'VERSION'), `${version}\n`);
  writeFileSync(join(tree, MARKER), `${IDENTITY.identifier}\n`);
  const archive = join(dir, 'parlando.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', tree, '.']);
  execFileSync('minisign', ['-S', '-q', '-s', KEY, '-m', archive, '-t', `parlando ${version} linux-${arch()}`]);
  tamper?.(archive);
  writeFileSync(join(dir, 'update.json'), JSON.stringify({ version, notes: 'Test release', file: 'parlando.tar.gz' }));
  return { dir, size: statSync(archive).size };
}

async function startFeed(dir, mode, extra = []) {
  const proc = spawn(process.execPath, [join(SOURCE, 'stand-ins/update-feed.mjs'), '--port', '0', '--dir', dir, '--mode', mode, ...extra], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = await new Promise((resolve) => createInterface({ input: proc.stdout }).once('line', (l) => resolve([l])));
  const port = Number(/listening on (\d+)/.exec(line)[1]);
  return {
    proxy: `http://127.0.0.1:${port}`,
    requests: async () => (await fetch(`http://127.0.0.1:${port}/__requests`)).json(),
    stop: () => proc.kill('SIGKILL'),
  };
}

let display;
before(async () => {
  display = await Display.start();
});
after(async () => {
  await display.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test('an offered newer version is downloaded with progress, swapped in, and started in place of the old', async () => {
  installCurrent();
  const { dir, size } = publish('feed-good');
  // Slow enough to watch: the answer after 1.5 s, the archive over about 3 s.
  const feed = await startFeed(dir, 'slow', ['--delay', '1500', '--rate', String(Math.ceil(size / 3))]);
  const dataRoot = join(scratch, 'data-good');
  // Started inside the try: a feed left running keeps this file's process from ever ending.
  let program;
  let relaunched = [];
  try {
    program = await Program.start({ display, dataRoot, env: { http_proxy: feed.proxy } });
    const page = await program.window('main');
    const seen = new Set();
    let bar = null;
    const watching = (async () => {
      while (program.proc.exitCode === null) {
        const now = await page
          .evaluate(() => {
            const b = document.querySelector('.update-bar');
            const f = document.querySelector('.update-bar-fill');
            const style = (e) => e && getComputedStyle(e);
            return {
              text: document.body.innerText,
              bar: b && { width: style(b).width, height: style(b).height, background: style(b).backgroundColor, radius: style(b).borderRadius, fill: style(f).backgroundColor, transition: style(f).transition },
            };
          })
          .catch(() => null);
        if (now) {
          for (const line of now.text.split('\n')) if (line.trim()) seen.add(line.trim());
          bar ??= now.bar;
        }
        await sleep(30);
      }
    })();

    const { code, signal } = await waitFor(() => (program.proc.exitCode !== null ? { code: program.proc.exitCode, signal: program.proc.signalCode } : null), { timeout: patient(20000), what: 'the old program to end' });
    await watching;
    assert.equal(signal, null);
    assert.equal(code, 0);

    assert.ok(seen.has('Checking for updates...'), [...seen].join(' | '));
    assert.ok(seen.has(`Downloading update ${NEXT_VERSION}`), [...seen].join(' | '));
    const percentages = [...seen].filter((t) => /^\d+%$/.test(t)).map((t) => Number.parseInt(t, 10));
    assert.ok(percentages.some((p) => p > 0 && p < 100), `percentages seen: ${percentages}`);
    assert.deepEqual(bar, { width: '300px', height: '20px', background: 'rgb(224, 224, 224)', radius: '10px', fill: 'rgb(76, 175, 80)', transition: 'width 0.3s ease 0s' });

    // The installation is the new tree, and nothing of the update is left beside it.
    assert.equal(sha256(INSTALLED), sha256(NEXT));
    assert.equal(readFileSync(join(INSTALL, 'VERSION'), 'utf8'), `${NEXT_VERSION}\n`);
    assert.deepEqual(readdirSync(dirname(INSTALL)), ['parlando']);

    // The new program runs from the installation, answers as the newer version and finds nothing newer.
    relaunched = await waitFor(async () => {
      const pids = await pidsOf(INSTALLED);
      return pids.length ? pids : null;
    }, { what: 'the new program' });
    const browser = await waitFor(() => chromium.connectOverCDP(`http://127.0.0.1:${program.port}`, { noDefaults: true }), { what: 'the new program\'s debugging port', timeout: patient(20000) });
    try {
      const main = await waitFor(async () => {
        for (const p of browser.contexts().flatMap((c) => c.pages())) if (new URL(p.url()).pathname === '/index.html') return p;
        return null;
      }, { what: 'the new main window' });
      assert.equal(await main.evaluate(() => window.__VESSA_INTERNALS__.invoke('plugin:app|version')), NEXT_VERSION);
      await waitFor(() => main.evaluate(() => document.querySelector('form.login-form, h1') !== null), { what: 'the page after the gate' });
      const asked = await feed.requests();
      assert.ok(asked.includes(`/parlando/linux/x86_64/${CURRENT_VERSION}`), asked.join(' '));
      assert.ok(asked.includes(`/parlando/linux/x86_64/${NEXT_VERSION}`), asked.join(' '));
    } finally {
      await browser.close().catch(() => {});
    }
  } finally {
    for (const pid of relaunched) process.kill(pid, 'SIGKILL');
    feed.stop();
    await program?.stop();
    rmSync(dataRoot, { recursive: true, force: true });
  }
});

const flipByte = (archive) => {
  const data = readFileSync(archive);
  data[data.length >> 1] ^= 1;
  writeFileSync(archive, data);
};

for (const { name, mode, tamper, failure } of [
  { name: 'a tampered archive', mode: 'update', tamper: flipByte, failure: /signature does not match/ },
  { name: 'a feed answer of the wrong shape', mode: 'bad-shape', failure: /invalid/ },
  { name: 'an unreachable feed', mode: null, failure: /failed/ },
  { name: 'an offer of the same version', mode: 'update', version: CURRENT_VERSION, failure: null },
]) {
  test(`${name} changes nothing and the user goes on`, async () => {
    installCurrent();
    const before = sha256(INSTALLED);
    const { dir } = publish(`feed-${mode}-${name.length}`, { tamper, version: name.includes('same') ? CURRENT_VERSION : undefined });
    const feed = mode ? await startFeed(dir, mode) : { proxy: `http://127.0.0.1:${await freePort()}`, stop() {} };
    let program;
    try {
      program = await Program.start({ display, env: { http_proxy: feed.proxy } });
      const page = await program.window('main');
      await waitFor(() => page.evaluate(() => document.querySelector('form.login-form, h1') !== null), { what: 'the page after the gate' });
      const logged = (await consoleMessages(page)).filter((t) => t.startsWith('Update check failed:'));
      if (failure) {
        assert.equal(logged.length, 1, logged.join('\n'));
        assert.match(logged[0], failure);
      } else {
        assert.deepEqual(logged, []);
      }
      assert.equal(program.proc.exitCode, null, 'the program keeps running');
      assert.equal(sha256(INSTALLED), before);
      assert.deepEqual(readdirSync(dirname(INSTALL)), ['parlando']);
    } finally {
      feed.stop();
      await program?.stop();
    }
  });
}
