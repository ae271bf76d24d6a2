// The program's windows under a real window manager, driven with the real X pointer: moving an
// overlay by its header (quick and slow drags), focusing a minimized window, a window that may not be
// maximized, events between windows keeping their payloads as sent, and a message box that never
// keeps the main window from closing.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Display, Program, waitFor, invoke, patient, withShellModule, xWindow, xdotool, xTool, recordBridgeCalls, bridgeCalls } from './harness.mjs';

const run = promisify(execFile);
let display, program, main, tool;

before(async () => {
  tool = await xTool('x-requests');
  display = await Display.start({ windowManager: true });
  program = await Program.start({ display });
  main = await withShellModule(await program.window('main'));
});

after(async () => {
  await program?.stop();
  await display?.stop();
});

afterEach(async () => {
  if (program.proc.exitCode !== null || program.proc.signalCode !== null) return;
  // Leave no pointer grab and no window behind for the next test.
  if ((await x('grabbed')) === 'grabbed') await xdotool(display, 'click', 1);
  for (const label of await windows()) if (label !== 'main') await invoke(main, 'plugin:window|destroy', { label });
  await waitFor(async () => (await windows()).length === 1, { what: 'only the main window left' });
});

const x = async (...args) => (await run(tool, args.map(String), { env: { ...process.env, DISPLAY: display.name } })).stdout.trim();
const windows = async () => (await invoke(main, 'plugin:window|get_all_windows', {})).value;
const xprop = async (id, name) => (await run('xprop', ['-id', String(id), name], { env: { ...process.env, DISPLAY: display.name } })).stdout;

// Creates a window from the main page with the pages' window interface and waits for its page.
async function create(label, options) {
  const outcome = await main.evaluate(
    ([l, o]) =>
      new Promise((resolve) => {
        const w = new VessaShell.WebviewWindow(l, o);
        w.once('vessa://created', () => resolve('created'));
        w.once('vessa://error', (e) => resolve(String(e.payload)));
      }),
    [label, options],
  );
  assert.equal(outcome, 'created');
  return program.window(label);
}

const OVERLAY = { url: 'overlay.html?overlay-type=transcription', width: 500, height: 300, x: 300, y: 250, decorations: false, transparent: true, alwaysOnTop: true, maximizable: false };

// A drag on the overlay's header, then the pointer moved far away with the button up. Answers where
// the window was once the drag ended and once the pointer had moved on, and whether the pointer is
// still held by a window-manager move.
async function dragHeader(page, title, steps) {
  const start = await xWindow(display, title);
  // The header's free middle, which is a drag region, as the page has drawn it.
  const [hx, hy] = [250, 16];
  await waitFor(() => page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.hasAttribute('data-vessa-drag-region'), [hx, hy]), {
    what: 'the header drawn',
  });
  await recordBridgeCalls(page);
  await xdotool(display, 'mousemove', start.x + hx, start.y + hy);
  await steps(start.x + hx, start.y + hy);
  // The page asks to move on its first pointer move with the button held; once a later call of the
  // same page is answered, that request has been handled, and after a round trip through the window
  // manager so has whatever it started there.
  await waitFor(async () => (await bridgeCalls(page)).includes('plugin:window|start_dragging'), { what: 'the move request' });
  await invoke(page, 'plugin:window|is_visible', { label: await page.evaluate(() => __VESSA_INTERNALS__.metadata.currentWindow.label) });
  await x('sync');
  const released = await xWindow(display, title);
  await xdotool(display, 'mousemove', 60, 900);
  await x('sync');
  return { start, released, later: await xWindow(display, title), grabbed: await x('grabbed') };
}

test('an overlay moved by a quick drag stays where the drag left it once the button is up', async () => {
  const page = await create('overlay:quick', { ...OVERLAY, title: 'Quick drag' });
  for (let round = 0; round < 3; round++) {
    const { released, later, grabbed } = await dragHeader(page, 'Quick drag', async () => {
      // Press, three moves and release at once, quicker than the page's request reaches the shell.
      await xdotool(display, 'mousedown', 1, 'mousemove_relative', 20, 12, 'mousemove_relative', 20, 12, 'mousemove_relative', 20, 12, 'mouseup', 1);
    });
    assert.equal(grabbed, 'free', `round ${round}: no move left running`);
    assert.deepEqual([later.x, later.y], [released.x, released.y], `round ${round}: the window does not follow the pointer`);
  }
});

test('an overlay moved by a slow drag follows the pointer while the button is held, and only then', async () => {
  const page = await create('overlay:slow', { ...OVERLAY, title: 'Slow drag' });
  let during;
  const { start, released, later, grabbed } = await dragHeader(page, 'Slow drag', async (px, py) => {
    await page.evaluate(() => {
      window.__pressed = false;
      document.addEventListener('mousedown', () => (window.__pressed = true), { once: true, capture: true });
    });
    await xdotool(display, 'mousedown', 1);
    await waitFor(() => page.evaluate(() => window.__pressed), { what: 'the press to reach the page' });
    await xdotool(display, 'mousemove', px + 20, py);
    await waitFor(async () => (await bridgeCalls(page)).includes('plugin:window|start_dragging'), { what: 'the move request' });
    await invoke(page, 'plugin:window|is_visible', { label: 'overlay:slow' });
    await x('sync');
    during = await x('grabbed');
    for (let i = 1; i <= 4; i++) {
      await xdotool(display, 'mousemove', px + 20 + 25 * i, py + 20 * i);
      await x('sync');
    }
    await xdotool(display, 'mouseup', 1);
  });
  assert.equal(during, 'grabbed', 'the window manager moves the window while the button is held');
  // Moved with the pointer from where the move started (the first step was the page's cue).
  assert.ok(Math.abs(released.x - (start.x + 100)) <= 2 && Math.abs(released.y - (start.y + 80)) <= 2, JSON.stringify({ start, released }));
  assert.equal(grabbed, 'free');
  assert.deepEqual([later.x, later.y], [released.x, released.y]);
});

test('focusing a minimized window brings it back to the front', async () => {
  await create('qr-code-window', { url: 'qr.html', title: 'Minimized window', width: 400, height: 400 });
  const id = (await xWindow(display, 'Minimized window')).id;
  await xdotool(display, 'windowminimize', id);
  await waitFor(async () => (await invoke(main, 'plugin:window|is_minimized', { label: 'qr-code-window' })).value, { what: 'minimized' });
  assert.deepEqual(await invoke(main, 'plugin:window|set_focus', { label: 'qr-code-window' }), { ok: true, value: null });
  await waitFor(async () => !(await invoke(main, 'plugin:window|is_minimized', { label: 'qr-code-window' })).value, { what: 'restored' });
  await waitFor(async () => /Normal/.test(await xprop(id, 'WM_STATE')), { what: 'the window manager to show it again' });
  await waitFor(async () => (await invoke(main, 'plugin:window|is_focused', { label: 'qr-code-window' })).value, { what: 'focused' });
});

test('a window that may not be maximized stays at its size whatever maximize or full screen the window manager is asked for', async () => {
  await create('overlay:fixed', { ...OVERLAY, title: 'No maximize' });
  await create('overlay:free', { ...OVERLAY, maximizable: true, x: 900, title: 'Maximize' });
  const before = await xWindow(display, 'No maximize');
  // As another program or the window manager's own menu would ask; the other window, which may be
  // maximized, shows that the window manager carried each request out.
  const requests = [['MAXIMIZED_VERT', 'MAXIMIZED_HORZ'], ['MAXIMIZED_VERT'], ['MAXIMIZED_HORZ'], ['FULLSCREEN']];
  for (const states of requests) {
    const held = (state) => new RegExp(`_NET_WM_STATE_${state}\\b`);
    for (const title of ['No maximize', 'Maximize']) await x('add-state', (await xWindow(display, title)).id, ...states);
    await x('sync');
    const free = (await xWindow(display, 'Maximize')).id;
    await waitFor(
      async () => {
        const state = await xprop(free, '_NET_WM_STATE');
        return states.every((name) => held(name).test(state));
      },
      { what: `the other window in ${states}` },
    );
    await waitFor(
      async () => {
        const now = await xWindow(display, 'No maximize');
        const state = await xprop(now.id, '_NET_WM_STATE');
        const maximized = (await invoke(main, 'plugin:window|is_maximized', { label: 'overlay:fixed' })).value;
        const fullscreen = (await invoke(main, 'plugin:window|is_fullscreen', { label: 'overlay:fixed' })).value;
        return !maximized && !fullscreen && !/MAXIMIZED|FULLSCREEN/.test(state) && now.width === before.width && now.height === before.height;
      },
      { timeout: patient(10000), what: `the window at its own size after ${states}, in no maximize or full screen` },
    );
    await x('remove-state', free, ...states);
    await x('sync');
    await waitFor(async () => !/MAXIMIZED|FULLSCREEN/.test(await xprop(free, '_NET_WM_STATE')), { what: 'the other window back' });
  }
});

test('an event reaches the other windows with its payload as sent, members in their order', async () => {
  const overlay = await withShellModule(await create('overlay:events', { ...OVERLAY, title: 'Events' }));
  await overlay.evaluate(async () => {
    window.__got = [];
    await VessaShell.listen('kelvara:realtime-message', (e) => window.__got.push(JSON.stringify(e.payload)));
  });
  const payloads = [
    { type: 'input_audio_buffer.speech_started', item_id: 'item_1', event_id: 'event_1', audio_start_ms: 0 },
    { zeta: { z: 1, a: [{ y: 2, b: 3 }] }, alpha: null, mid: 'ü🌐', number: 1.5 },
  ];
  for (const payload of payloads) await main.evaluate((p) => VessaShell.emit('kelvara:realtime-message', p), payload);
  await waitFor(() => overlay.evaluate((n) => window.__got.length === n, payloads.length), { what: 'the events' });
  assert.deepEqual(await overlay.evaluate(() => window.__got), payloads.map((p) => JSON.stringify(p)));
});

// Last: the program ends here.
test('the main window closes through the window manager while a message box is open', async () => {
  const mainX = (await xWindow(display, 'Parlando')).id;
  await main.evaluate(() => {
    __VESSA_INTERNALS__.invoke('plugin:dialog|message', { message: 'Requested device not found', title: 'Unable to start recording', kind: 'error' });
  });
  await xWindow(display, 'Unable to start recording');
  await x('close', mainX);
  const ended = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), patient(20000)).unref())]);
  assert.deepEqual(ended, { code: 0, signal: null });
});
