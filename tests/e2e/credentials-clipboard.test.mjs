// The credential store and the clipboard, called from the main page of the real program: the entry
// goes to a private Secret Service started here and never to a file; the clipboard text is read back
// by another X client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Display, Program, invoke, startSecretService } from './harness.mjs';

const run = promisify(execFile);
let display, root, secrets, program, main;

before(async () => {
  display = await Display.start();
  root = mkdtempSync(join(tmpdir(), 'parlando-credentials-'));
  secrets = await startSecretService(root);
  program = await Program.start({ display, dataRoot: root, env: { DBUS_SESSION_BUS_ADDRESS: secrets.address } });
  main = await program.window('main');
});

after(async () => {
  await program?.stop();
  await secrets?.stop();
  await display?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const TOKEN = 'eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9.canary-token-5c1d';

test('the main page writes, reads and deletes a credential entry', async () => {
  const call = (command, args) => invoke(main, `plugin:credentials|${command}`, args);
  assert.deepEqual(await call('read', { key: 'token' }), { ok: true, value: null });
  assert.deepEqual(await call('write', { key: 'token', value: TOKEN }), { ok: true, value: null });
  assert.deepEqual(await call('read', { key: 'token' }), { ok: true, value: TOKEN });
  assert.deepEqual(await call('delete', { key: 'token' }), { ok: true, value: null });
  assert.deepEqual(await call('read', { key: 'token' }), { ok: true, value: null });
  // Deleting what is not there is no error.
  assert.deepEqual(await call('delete', { key: 'token' }), { ok: true, value: null });

  for (const [command, args, error] of [
    ['write', { value: TOKEN }, /`key`/],
    ['write', { key: 'token' }, /`value`/],
    ['write', { key: 'token', value: 42 }, /`value`/],
    ['read', { key: '' }, /`key`/],
  ])
    assert.match((await call(command, args)).error, error, `${command} ${JSON.stringify(args)}`);
});

test('the token reaches no file in plain text and no output line', async () => {
  assert.equal((await invoke(main, 'plugin:credentials|write', { key: 'token', value: TOKEN })).ok, true);
  const files = readdirSync(root, { recursive: true }).map((p) => join(root, String(p)));
  for (const file of files) {
    const info = statSync(file, { throwIfNoEntry: false });
    if (!info?.isFile()) continue;
    assert.equal(readFileSync(file).includes('canary-token-5c1d'), false, file);
  }
  assert.equal(program.output.includes('canary-token'), false);
});

test('a text written to the clipboard is what other programs paste', async () => {
  const text = 'http://127.0.0.1:8789/share/session-1?x=ü&y=한국어';
  assert.deepEqual(await invoke(main, 'plugin:clipboard-manager|write_text', { text }), { ok: true, value: null });
  const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: display.name } });
  assert.equal(stdout, text);
  assert.match((await invoke(main, 'plugin:clipboard-manager|write_text', {})).error, /`text`/);
});
