// A caption overlay acts only on itself: it cannot change, close or watch the main window, hear what
// is sent to the main window, or hold another window open by listening for its close request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display, Program, waitFor, invoke, withShellModule } from './harness.mjs';

let display, program, main, overlay;

before(async () => {
  display = await Display.start({ windowManager: true });
  program = await Program.start({ display });
  main = await withShellModule(await program.window('main'));
  await main.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const w = new VessaShell.WebviewWindow('overlay:scope', { url: 'overlay.html', title: 'Scope', decorations: false });
        w.once('vessa://created', resolve);
        w.once('vessa://error', (e) => reject(new Error(String(e.payload))));
      }),
  );
  overlay = await program.window('overlay:scope');
});

after(async () => {
  await program?.stop();
  await display?.stop();
});

const refusedForMain = /window `overlay:scope` may act only on itself, not on window `main`/;
const listenRefused = /may listen only to its own events and to those of every window, not to the events of window `main`/;

test('window commands and listeners of an overlay that name the main window are refused', async () => {
  for (const [cmd, args, refusal] of [
    ['plugin:window|set_decorations', { label: 'main', value: false }, refusedForMain],
    ['plugin:window|close', { label: 'main' }, refusedForMain],
    ['plugin:window|is_focused', { label: 'main' }, refusedForMain],
    ['plugin:event|listen', { event: 'vessa://close-requested', target: { kind: 'WebviewWindow', label: 'main' }, handler: 1 }, listenRefused],
  ]) {
    const answer = await invoke(overlay, cmd, args);
    assert.equal(answer.ok, false, cmd);
    assert.match(answer.error, refusal, cmd);
  }
  assert.deepEqual(await invoke(main, 'plugin:window|is_decorated', { label: 'main' }), { ok: true, value: true });
  // On itself the same commands work.
  assert.deepEqual(await invoke(overlay, 'plugin:window|set_decorations', { label: 'overlay:scope', value: false }), { ok: true, value: null });
  assert.equal((await invoke(overlay, 'plugin:window|is_focused', { label: 'overlay:scope' })).ok, true);
});

test('an overlay does not hear what is sent to the main window, nor hold back another window\'s close', async () => {
  await withShellModule(overlay);
  await overlay.evaluate(async () => {
    window.__heard = [];
    await VessaShell.listen('test:for-main', (e) => window.__heard.push(e.payload));
    await VessaShell.listen('vessa://close-requested', (e) => window.__heard.push(e.event));
    await VessaShell.listen('test:done', () => window.__heard.push('done'));
  });
  await main.evaluate(async () => {
    await VessaShell.emitTo('main', 'test:for-main', 'secret');
    await VessaShell.emit('test:done', null);
  });
  // Events are delivered in order: once "done" arrived, the one before it would have too.
  await waitFor(() => overlay.evaluate(() => window.__heard.includes('done')), { what: 'the event sent to every window' });
  assert.deepEqual(await overlay.evaluate(() => window.__heard), ['done']);

  // The overlay listens for close requests of every window, yet another window (here the QR window,
  // for which nothing else listens) closes at once: its close is not held for the overlay.
  await main.evaluate(
    () =>
      new Promise((resolve) => {
        const w = new VessaShell.WebviewWindow('qrcode', { url: 'qr.html', title: 'Other' });
        w.once('vessa://created', resolve);
      }),
  );
  const windows = async () => (await invoke(main, 'plugin:window|get_all_windows', {})).value;
  assert.ok((await windows()).includes('qrcode'));
  assert.deepEqual(await invoke(main, 'plugin:window|close', { label: 'qrcode' }), { ok: true, value: null });
  await waitFor(async () => !(await windows()).includes('qrcode'), { what: 'the other window to close' });
  assert.deepEqual(await overlay.evaluate(() => window.__heard), ['done']);
});

test('the QR window may send crash reports and nothing else: it cannot write the store', async () => {
  const label = 'qr-code-window';
  await main.evaluate(
    (l) =>
      new Promise((resolve) => {
        const w = new VessaShell.WebviewWindow(l, { url: 'qr.html?content=x', title: 'QR' });
        w.once('vessa://created', resolve);
      }),
    label,
  );
  const qr = await program.window(label);
  const refused = (cmd) => ({ ok: false, error: `Command ${cmd} not allowed by ACL` });
  for (const [cmd, args, expected] of [
    ['plugin:store|load', { path: 'auth.json' }, refused('plugin:store|load')],
    ['plugin:store|set', { rid: 1, key: 'quorin_auth_token', value: 'planted.by.qr' }, refused('plugin:store|set')],
    ['plugin:store|save', { rid: 1 }, refused('plugin:store|save')],
    ['plugin:credentials|write', { key: 'sign-in-token', value: 'planted.by.qr' }, refused('plugin:credentials|write')],
    ['plugin:clipboard-manager|write_text', { text: 'x' }, refused('plugin:clipboard-manager|write_text')],
    ['plugin:event|emit', { event: 'kelvara:overlay-ready' }, refused('plugin:event|emit')],
    ['plugin:window|get_all_windows', {}, refused('plugin:window|get_all_windows')],
    ['plugin:sentry|breadcrumb', { breadcrumb: { message: 'qr window' } }, { ok: true, value: null }],
  ])
    assert.deepEqual(await invoke(qr, cmd, args), expected, cmd);
  assert.deepEqual(await invoke(main, 'plugin:window|destroy', { label }), { ok: true, value: null });
});
