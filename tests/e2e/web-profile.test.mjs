// What the pages keep in the engine (web storage, its cache and settings) is there in the next run,
// in the program's own folders; an incognito window keeps nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Display, Program, invoke } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

let display;
const roots = [];

before(async () => {
  display = await Display.start();
});

after(async () => {
  await display?.stop();
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

function scratch() {
  const root = mkdtempSync(join(tmpdir(), 'parlando-web-profile-'));
  roots.push(root);
  return root;
}

// One run on `root`: `body` gets the main page; then the main window is closed as a person would.
async function run(root, body) {
  const program = await Program.start({ display, dataRoot: root });
  try {
    const main = await program.window('main');
    const result = await body(main, program);
    await main.evaluate(() => window.close()).catch(() => {});
    assert.deepEqual(await program.exited, { code: 0, signal: null }, program.output);
    return result;
  } finally {
    await program.stop();
  }
}

test('web storage written in one run is read in the next, the last write included', async () => {
  const root = scratch();
  const seen = [];
  for (let n = 0; n < 3; n++) {
    seen.push(
      await run(root, (main) =>
        main.evaluate((value) => {
          const before = localStorage.getItem('run');
          localStorage.setItem('run', value);
          return before;
        }, `run ${n}`),
      ),
    );
  }
  assert.deepEqual(seen, [null, 'run 0', 'run 1']);
  assert.ok(existsSync(join(root, 'data', IDENTITY.identifier, 'webview')), 'kept in the program\'s data folder');
  assert.ok(existsSync(join(root, 'cache', IDENTITY.identifier, 'webview')), 'its cache in the program\'s cache folder');
});

test('an incognito window neither sees nor leaves anything in the kept storage', async () => {
  const root = scratch();
  await run(root, async (main, program) => {
    await main.evaluate(() => localStorage.setItem('kept', 'yes'));
    const made = await invoke(main, 'plugin:webview|create_webview_window', {
      options: { label: 'overlay:private', url: 'overlay.html', title: 'private', incognito: true },
    });
    assert.deepEqual(made, { ok: true, value: null });
    const incognito = await program.window('overlay:private');
    assert.equal(await incognito.evaluate(() => localStorage.getItem('kept')), null);
    await incognito.evaluate(() => localStorage.setItem('private', 'yes'));
    assert.equal(await main.evaluate(() => localStorage.getItem('private')), null);
    await invoke(main, 'plugin:window|destroy', { label: 'overlay:private' });
  });
  assert.deepEqual(await run(root, (main) => main.evaluate(() => [localStorage.getItem('kept'), localStorage.getItem('private')])), ['yes', null]);
});
