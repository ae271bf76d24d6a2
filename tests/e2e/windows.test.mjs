// Windows by label in the real program under a window manager: creation, grants of the caller, close
// requests, events between windows, focus, moving and resizing frameless windows.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Display, Program, waitFor, invoke, withShellModule, xWindow, xdotool, recordBridgeCalls, bridgeCalls, drag, pointTo } from './harness.mjs';

let display, program, main;

before(async () => {
  display = await Display.start({ windowManager: true });
  program = await Program.start({ display });
  main = await withShellModule(await program.window('main'));
});

after(async () => {
  await program?.stop();
  await display?.stop();
});

// Every test starts with the main window alone and no listener of an earlier test in its page.
afterEach(async () => {
  if (program.proc.exitCode !== null || program.proc.signalCode !== null) return;
  await main.evaluate(() => {
    for (const stop of window.__stops ?? []) stop();
    window.__stops = [];
  });
  for (const label of await windows()) if (label !== 'main') await invoke(main, 'plugin:window|destroy', { label });
  await waitFor(async () => (await windows()).length === 1, { what: 'only the main window left' });
});

// Creates a window from `page` with the pages' window interface; answers the event it announced.
function create(page, label, options) {
  return page.evaluate(
    ([l, o]) =>
      new Promise((resolve) => {
        const w = new VessaShell.WebviewWindow(l, o);
        w.once('vessa://created', (e) => resolve({ event: e.event, payload: e.payload }));
        w.once('vessa://error', (e) => resolve({ event: e.event, payload: e.payload }));
      }),
    [label, options],
  );
}

const windows = async () => (await invoke(main, 'plugin:window|get_all_windows', {})).value;

test('a page creates windows by label with the options it gives and the defaults for the rest', async () => {
  assert.deepEqual(await create(main, 'qrcode', { url: 'qr.html', title: 'Second', width: 420, height: 300, x: 50, y: 60 }), {
    event: 'vessa://created',
    payload: null,
  });
  const made = await xWindow(display, 'Second');
  assert.deepEqual([made.width, made.height], [420, 300]);
  assert.equal(await (await program.window('qrcode')).evaluate(() => location.pathname), '/qr.html');

  assert.equal((await create(main, 'overlay:third', { url: 'qr.html' })).event, 'vessa://created');
  const third = await xWindow(display, 'Vessa App');
  assert.deepEqual([third.width, third.height], [800, 600]);

  assert.deepEqual(await create(main, 'qrcode', { url: 'index.html', title: 'Again' }), {
    event: 'vessa://error',
    payload: 'a webview with label `qrcode` already exists',
  });
  assert.deepEqual(await windows(), ['main', 'qrcode', 'overlay:third']);
});

test('events emitted in one window reach the listeners in the others', async () => {
  // (The QR window may not use events at all: a second overlay is the window sent to.)
  for (const label of ['overlay:fourth', 'overlay:third']) assert.equal((await create(main, label, { url: 'qr.html' })).event, 'vessa://created');
  const pages = {
    main,
    'overlay:fourth': await withShellModule(await program.window('overlay:fourth')),
    'overlay:third': await withShellModule(await program.window('overlay:third')),
  };
  for (const [label, page] of Object.entries(pages)) {
    await page.evaluate(async (own) => {
      window.__got = [];
      window.__stops = [
        await VessaShell.listen('test:ping', (e) => window.__got.push(['any', e.payload])),
        await VessaShell.listen('test:ping', (e) => window.__got.push(['own', e.payload]), { target: own }),
        await VessaShell.listen('test:done', () => (window.__done = true)),
      ];
    }, label);
  }
  await pages['overlay:third'].evaluate(() => VessaShell.emit('test:ping', { n: 1, text: 'ü' }));
  await pages['overlay:third'].evaluate(() => VessaShell.emitTo('overlay:fourth', 'test:ping', 2));
  // Events reach each window in the order they were sent: once the last one is there, so is the rest.
  await pages['overlay:third'].evaluate(() => VessaShell.emit('test:done'));
  const got = (page) => waitFor(() => page.evaluate(() => (window.__done ? window.__got : null)), { what: 'the events' });
  // Sent to every window: every listener. Sent to one window: its listeners, and those listening to
  // all windows in the main window (which may act on other windows); not an overlay's.
  const anyAndOwn = [['any', { n: 1, text: 'ü' }], ['own', { n: 1, text: 'ü' }]];
  assert.deepEqual(await got(pages.main), [...anyAndOwn, ['any', 2]]);
  assert.deepEqual(await got(pages['overlay:third']), anyAndOwn);
  assert.deepEqual(await got(pages['overlay:fourth']), [...anyAndOwn, ['any', 2], ['own', 2]]);
});

test('a caption overlay may not act on other windows, but may close itself', async () => {
  assert.equal((await create(main, 'overlay:test', { url: 'overlay.html', title: 'Overlay', decorations: false })).event, 'vessa://created');
  const overlay = await program.window('overlay:test');
  for (const [cmd, label] of [
    ['plugin:window|destroy', 'main'],
    ['plugin:window|set_focus', 'main'],
    ['plugin:window|internal_toggle_maximize', 'overlay:test'],
    ['plugin:webview|create_webview_window', undefined],
    ['plugin:app|version', undefined],
  ]) {
    assert.deepEqual(await invoke(overlay, cmd, { label }), { ok: false, error: `Command ${cmd} not allowed by ACL` });
  }
  assert.equal((await invoke(overlay, 'plugin:window|is_focused', { label: 'overlay:test' })).ok, true);
  assert.deepEqual(await windows(), ['main', 'overlay:test']);
  // Nobody listens for its close request: it closes at once (the page may be gone before it reads
  // the answer).
  await overlay.evaluate(() => {
    setTimeout(() => __VESSA_INTERNALS__.invoke('plugin:window|close', { label: 'overlay:test' }), 50);
  });
  await waitFor(async () => !(await windows()).includes('overlay:test'), { what: 'the overlay to close' });
});

test('a close request is held while a page listens for it, until that page destroys the window', async () => {
  for (const label of ['qrcode', 'overlay:third']) assert.equal((await create(main, label, { url: 'qr.html' })).event, 'vessa://created');
  const qrcode = await program.window('qrcode');
  await main.evaluate(async () => {
    window.__requests = 0;
    window.__hold = true;
    window.__destroyed = [];
    window.__stops = [
      await VessaShell.listen('vessa://destroyed', (e) => window.__destroyed.push(e.event), { target: 'qrcode' }),
      await new VessaShell.WindowHandle('qrcode').onCloseRequested((event) => {
        window.__requests += 1;
        if (window.__hold) event.preventDefault();
      }),
    ];
  });
  // The page's own close and the shell's close command are both close requests.
  await qrcode.evaluate(() => window.close());
  assert.deepEqual(await invoke(main, 'plugin:window|close', { label: 'qrcode' }), { ok: true, value: null });
  await waitFor(() => main.evaluate(() => window.__requests === 2), { what: 'two close requests' });
  // A destroy after the handler would have left this page before this question.
  assert.ok((await windows()).includes('qrcode'));
  await main.evaluate(() => {
    window.__hold = false;
  });
  await invoke(main, 'plugin:window|close', { label: 'qrcode' });
  await waitFor(async () => !(await windows()).includes('qrcode'), { what: 'the window to go' });
  // The news of the end travels to the page apart from the window list's answer.
  await waitFor(() => main.evaluate(() => window.__destroyed.length > 0), { what: 'the destroyed event' });
  assert.deepEqual(await main.evaluate(() => window.__destroyed), ['vessa://destroyed']);
  // Destroy never asks.
  await main.evaluate(async () => {
    window.__thirdRequests = 0;
    window.__stops.push(
      await new VessaShell.WindowHandle('overlay:third').onCloseRequested((e) => {
        window.__thirdRequests += 1;
        e.preventDefault();
      }),
    );
  });
  assert.deepEqual(await invoke(main, 'plugin:window|destroy', { label: 'overlay:third' }), { ok: true, value: null });
  await waitFor(async () => !(await windows()).includes('overlay:third'), { what: 'the window to go' });
  assert.equal(await main.evaluate(() => window.__thirdRequests), 0);
  assert.deepEqual(await invoke(main, 'plugin:window|destroy', { label: 'overlay:third' }), { ok: false, error: 'window `overlay:third` not found' });
});

test('focus moves to a window on request, and the pages hear about it', async () => {
  // (An overlay's page, since the QR window's may not listen to events.)
  assert.equal((await create(main, 'overlay:focus', { url: 'qr.html', title: 'Focus test' })).event, 'vessa://created');
  const other = await withShellModule(await program.window('overlay:focus'));
  await waitFor(async () => (await invoke(main, 'plugin:window|is_focused', { label: 'overlay:focus' })).value, { what: 'the new window focused' });
  await other.evaluate(async () => {
    window.__focus = [];
    await VessaShell.getCurrentWindow().onFocusChanged((e) => window.__focus.push(e.payload));
  });
  assert.deepEqual(await invoke(main, 'plugin:window|set_focus', { label: 'main' }), { ok: true, value: null });
  await waitFor(async () => (await invoke(main, 'plugin:window|is_focused', { label: 'main' })).value, { what: 'main focused' });
  assert.deepEqual(await invoke(main, 'plugin:window|set_focus', { label: 'overlay:focus' }), { ok: true, value: null });
  await waitFor(() => other.evaluate(() => window.__focus.join() === 'false,true'), { what: 'blur then focus' });
});

test('frameless windows move by their drag regions and resize at their edges; overlays do not maximize', async () => {
  assert.equal(
    (await create(main, 'overlay:drag', { url: 'overlay.html', title: 'Drag me', width: 400, height: 300, x: 200, y: 200, decorations: false, transparent: true, alwaysOnTop: true })).event,
    'vessa://created',
  );
  const page = await program.window('overlay:drag');
  // The shell's drag support asks through the page's bridge.
  await recordBridgeCalls(page);
  await page.evaluate(() => {
    const bar = document.createElement('div');
    bar.setAttribute('data-vessa-drag-region', 'true');
    Object.assign(bar.style, { position: 'fixed', left: '50px', top: '50px', width: '200px', height: '40px', background: 'red' });
    const button = document.createElement('button');
    Object.assign(button.style, { width: '30px', height: '30px' });
    bar.append(button);
    document.body.append(bar);
  });
  const { stdout } = await promisify(execFile)('xwininfo', ['-id', (await xWindow(display, 'Drag me')).id], { env: { ...process.env, DISPLAY: display.name } });
  assert.match(stdout, /Depth: 32/); // translucent where the page draws nothing

  const at = async () => xWindow(display, 'Drag me');
  const start = await at();
  // Each drag steps as a person's would, every step once the one before has arrived (harness.mjs).
  // On the button inside the region: not a drag region itself, nothing moves.
  await drag(display, page, start, { x: start.x + 65, y: start.y + 65 }, 120, 80, 'page');
  assert.deepEqual([(await at()).x, (await at()).y], [start.x, start.y]);
  // On the region: the window follows.
  await drag(display, page, start, { x: start.x + 150, y: start.y + 60 }, 120, 80, 'move');
  // The move starts once the pointer moves with the button held, so the first step is not followed.
  const moved = await waitFor(async () => {
    const w = await at();
    return w.x >= start.x + 60 && w.x <= start.x + 120 && w.y >= start.y + 40 && w.y <= start.y + 80 ? w : null;
  }, { what: 'the window to move' });
  // Its right edge resizes it.
  await drag(display, page, moved, { x: moved.x + moved.width - 2, y: moved.y + 150 }, 100, 0, 'resize');
  await waitFor(async () => (await at()).width === moved.width + 100, { what: 'the window to widen' });
  assert.equal((await at()).x, moved.x);
  // A double click on the region asks to maximize, which overlays are not granted.
  await pointTo(display, page, moved, { x: moved.x + 150, y: moved.y + 60 });
  await xdotool(display, 'click', '--repeat', 2, '--delay', 80, 1);
  await waitFor(async () => (await bridgeCalls(page)).includes('plugin:window|internal_toggle_maximize'), { what: 'the maximize request' });
  // The shell answers a page's calls in order: once a later one is answered, the request was refused.
  assert.equal((await invoke(page, 'plugin:window|is_focused', { label: 'overlay:drag' })).ok, true);
  assert.deepEqual(await invoke(main, 'plugin:window|is_maximized', { label: 'overlay:drag' }), { ok: true, value: false });
});

test('a double click on a drag region of the main window maximizes and restores it', async () => {
  await main.evaluate(() => {
    const bar = document.createElement('div');
    bar.id = 'drag-bar';
    bar.setAttribute('data-vessa-drag-region', '');
    Object.assign(bar.style, { position: 'fixed', left: 0, top: 0, width: '100%', height: '30px', zIndex: 10 });
    document.body.append(bar);
  });
  try {
    const maximized = async () => (await invoke(main, 'plugin:window|is_maximized', { label: 'main' })).value;
    const w = await xWindow(display, 'Parlando');
    const width = await main.evaluate(() => window.innerWidth);
    await pointTo(display, main, w, { x: w.x + 100, y: w.y + 10 });
    await xdotool(display, 'click', '--repeat', 2, '--delay', 80, 1);
    await waitFor(maximized, { what: 'maximized' });
    await waitFor(() => main.evaluate((before) => window.innerWidth > before, width), { what: 'the page to take its new size' });
    const big = await xWindow(display, 'Parlando');
    // Elsewhere on the bar: at the same spot in the window, a double click soon after the first
    // would count on from it (clicks three and four), which is no double click.
    await pointTo(display, main, big, { x: big.x + 300, y: big.y + 10 });
    await xdotool(display, 'click', '--repeat', 2, '--delay', 80, 1);
    await waitFor(async () => !(await maximized()), { what: 'restored' });
  } finally {
    await main.evaluate(() => document.getElementById('drag-bar').remove());
  }
});

test('an open QR window closes on its own once the main window that watched it is gone; then the program ends with 0', async () => {
  assert.equal((await create(main, 'qr-code-window', { url: 'qr.html', title: 'QR Code - Session Link' })).event, 'vessa://created');
  await main.evaluate(() => new VessaShell.WindowHandle('qr-code-window').onCloseRequested(() => {}));
  const qr = await program.window('qr-code-window');
  await main.evaluate(() => VessaShell.getCurrentWindow().destroy()).catch(() => {});
  await waitFor(async () => program.pages().length === 1, { what: 'the main window to go' });
  await qr.evaluate(() => window.close()).catch(() => {});
  const { code, signal } = await program.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
});
