// Native dialogs called from the main page: shown modal to the calling window, answered when closed,
// with the page's event loop running meanwhile; window.alert and window.confirm become such dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Display, Program, invoke, waitFor, xWindow, xdotool } from './harness.mjs';

const run = promisify(execFile);
let display, program, main, mainX, scratch;

before(async () => {
  display = await Display.start({ windowManager: true });
  program = await Program.start({ display });
  main = await program.window('main');
  mainX = (await xWindow(display, 'Parlando')).id;
  scratch = mkdtempSync(join(tmpdir(), 'parlando-dialog-'));
});

after(async () => {
  await program?.stop();
  await display?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Starts a call in the page without waiting for it; `answer()` waits for its outcome.
async function start(expression) {
  // Evaluated by the debugger, not by eval in the page: the pages' security policy forbids eval.
  // The expression's value is null, not the pending promise, which the evaluation would wait for.
  await main.evaluate(`window.__answer = (${expression}).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, error: String(error?.message ?? error) }),
    ), null`);
  return { answer: () => main.evaluate(() => window.__answer) };
}

// Waits for the dialog titled `title`, checks it belongs to the main window and that the page still
// answers, and types `keys` into it.
async function answerDialog(title, ...keys) {
  // window.alert and window.confirm give no title: the dialog has the program's name, like the main window.
  const dialog = await waitFor(async () => {
    const found = (await display.windowsNamed(title)).filter((w) => Number(w.id) !== Number(mainX));
    return found.length === 1 ? found[0] : null;
  }, { what: `the dialog "${title}"` });
  const env = { ...process.env, DISPLAY: display.name };
  const { stdout } = await run('xprop', ['-id', dialog.id, 'WM_TRANSIENT_FOR'], { env });
  assert.equal(Number(stdout.match(/window id # (0x[0-9a-f]+)/)?.[1]), Number(mainX), `${title}: owned by the main window`);
  // The page keeps running while the dialog is open.
  assert.equal(await main.evaluate(() => 6 * 7), 42, `${title}: the page answers while the dialog is open`);
  await xdotool(display, 'windowactivate', '--sync', dialog.id);
  for (const key of keys) await xdotool(display, ...(key.startsWith('type:') ? ['type', '--delay', '20', key.slice(5)] : ['key', key]));
}

test('message, ask and confirm answer with the button the user chose', async () => {
  const cases = [
    // call, keys typed, answer
    [`__VESSA_INTERNALS__.invoke('plugin:dialog|message', { message: 'Mic failed', title: 'Unable to start recording', kind: 'error' })`, 'Unable to start recording', ['Return'], null],
    [`__VESSA_INTERNALS__.invoke('plugin:dialog|ask', { message: 'Sure?', title: 'Ask', kind: 'warning' })`, 'Ask', ['Return'], true],
    [`__VESSA_INTERNALS__.invoke('plugin:dialog|ask', { message: 'Sure?', title: 'Ask' })`, 'Ask', ['Escape'], false],
    [`__VESSA_INTERNALS__.invoke('plugin:dialog|confirm', { message: 'Go?', title: 'Confirm', okLabel: 'Go', cancelLabel: 'Stay' })`, 'Confirm', ['Return'], true],
    [`window.confirm('Leave?')`, 'Parlando', ['Escape'], false],
    [`window.alert('Heads up')`, 'Parlando', ['Return'], null],
  ];
  for (const [call, title, keys, value] of cases) {
    const pending = await start(call);
    await answerDialog(title, ...keys);
    assert.deepEqual(await pending.answer(), { ok: true, value }, call);
  }
  assert.match((await invoke(main, 'plugin:dialog|message', { message: 'x', kind: 'fatal' })).error, /`kind`/);
  assert.match((await invoke(main, 'plugin:dialog|confirm', {})).error, /`message`/);
});

test('open and save answer the chosen path, or null when cancelled', async () => {
  const existing = join(scratch, 'chosen.txt');
  writeFileSync(existing, 'x');
  let pending = await start(`__VESSA_INTERNALS__.invoke('plugin:dialog|open', { title: 'Pick', filters: [{ name: 'Text', extensions: ['txt'] }] })`);
  await answerDialog('Pick', `type:${existing}`, 'Return');
  assert.deepEqual(await pending.answer(), { ok: true, value: existing });

  pending = await start(`__VESSA_INTERNALS__.invoke('plugin:dialog|save', { title: 'Save as', defaultPath: ${JSON.stringify(scratch)} })`);
  await answerDialog('Save as', 'type:new.txt', 'Return');
  assert.deepEqual(await pending.answer(), { ok: true, value: join(scratch, 'new.txt') });

  pending = await start(`__VESSA_INTERNALS__.invoke('plugin:dialog|open', { title: 'Pick', multiple: true })`);
  await answerDialog('Pick', 'Escape');
  assert.deepEqual(await pending.answer(), { ok: true, value: null });
});
