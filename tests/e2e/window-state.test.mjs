// Windows come back where they were left: the real program, run after run on the same data folder,
// under a window manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Display, Program, waitFor, invoke, xWindow, xdotool } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

const SCREEN = { width: 1920, height: 1080 };
const OVERLAY = 'overlay:transcription';
const OVERLAY_TITLE = 'Transcription overlay';
let display;
const roots = [];

before(async () => {
  display = await Display.start({ windowManager: true, ...SCREEN });
});

after(async () => {
  await display?.stop();
  for (const root of roots) rmSync(root, { recursive: true, force: true });
});

function scratch() {
  const root = mkdtempSync(join(tmpdir(), 'parlando-window-state-'));
  roots.push(root);
  mkdirSync(join(root, 'data', IDENTITY.identifier), { recursive: true });
  return root;
}
const stateFile = (root) => join(root, 'data', IDENTITY.identifier, '.window-state.json');
const readState = (root) => JSON.parse(readFileSync(stateFile(root), 'utf8'));

// One run of the program on `root`: `body` gets the main page, then the main window is closed and
// the program must end with exit code 0.
async function run(root, body = async () => {}) {
  const program = await Program.start({ display, dataRoot: root });
  try {
    const main = await program.window('main');
    await settled('Parlando');
    await body(main, program);
    await main.evaluate(() => window.close()).catch(() => {});
    assert.deepEqual(await program.exited, { code: 0, signal: null }, program.output);
  } finally {
    await program.stop();
  }
}

// The X window with `title`, once it has stopped moving.
async function settled(title) {
  let last = null;
  return waitFor(async () => {
    const now = await xWindow(display, title);
    const same = last && ['x', 'y', 'width', 'height'].every((k) => last[k] === now[k]);
    last = now;
    return same ? { x: now.x, y: now.y, width: now.width, height: now.height } : null;
  }, { what: `"${title}" to settle`, interval: 150 });
}

/**
 * The X window with `title` once its place and size satisfy `holds`: the window manager frames and
 * places a new window after it shows, so a first look can find it short of where it goes. A wait
 * that runs out tells the last place seen.
 */
async function placed(title, holds, what) {
  let last;
  try {
    return await waitFor(async () => {
      const { x, y, width, height } = await xWindow(display, title);
      last = { x, y, width, height };
      return holds(last) && last;
    }, { what: `"${title}" ${what}` });
  } catch (e) {
    e.message += `; last: ${JSON.stringify(last)}`;
    throw e;
  }
}
const at = (place) => (w) => ['x', 'y', 'width', 'height'].every((k) => w[k] === place[k]);
const onScreen = (w) => w.width > 0 && w.height > 0 && w.x >= 0 && w.x + w.width <= SCREEN.width && w.y >= 0 && w.y + w.height <= SCREEN.height;
// The window manager may land an un-maximized frame one pixel off the place it left.
const nearly = (place) => (w) => w.width === place.width && w.height === place.height && Math.abs(w.x - place.x) <= 1 && Math.abs(w.y - place.y) <= 1;

async function openOverlay(main) {
  const made = await invoke(main, 'plugin:webview|create_webview_window', {
    options: { label: OVERLAY, url: 'overlay.html?overlay-type=transcription', title: OVERLAY_TITLE, width: 500, height: 200, decorations: false, alwaysOnTop: true },
  });
  assert.deepEqual(made, { ok: true, value: null });
  return settled(OVERLAY_TITLE);
}

// Moves the window of `label` (titled `title`) and waits until the program itself sees it where
// the window manager put it: that is the place it writes at exit.
async function moveTo(main, label, title, x, y) {
  const from = await xWindow(display, title);
  await xdotool(display, 'windowmove', from.id, x, y);
  await waitFor(async () => {
    const now = await xWindow(display, title);
    return now.x !== from.x || now.y !== from.y;
  }, { what: `"${title}" to move` });
  const place = await settled(title);
  await waitFor(async () => {
    const seen = (await invoke(main, 'plugin:window|inner_position', { label })).value;
    return seen.x === place.x && seen.y === place.y;
  }, { what: `the program to see "${title}" where it is` });
  return place;
}

const destroy = (main, label) => invoke(main, 'plugin:window|destroy', { label });

test('first run: main opens centred at its declared size; the file keeps every window, and windows come back where they were moved', async () => {
  const root = scratch();
  let mainPlace, overlayPlace;
  await run(root, async (main) => {
    // The window manager's title bar takes some of the height; the whole frame is centred.
    await placed(
      'Parlando',
      (w) => w.width === 600 && w.height === 800 && Math.abs(w.x + w.width / 2 - SCREEN.width / 2) <= 2 && Math.abs(w.y + w.height / 2 - SCREEN.height / 2) <= 30,
      'at 600 x 800, centred',
    );

    await openOverlay(main);
    overlayPlace = await moveTo(main, OVERLAY, OVERLAY_TITLE, 1200, 650);
    // Destroyed by the main window, as it does with its caption overlays.
    assert.deepEqual(await destroy(main, OVERLAY), { ok: true, value: null });
    mainPlace = await moveTo(main, 'main', 'Parlando', 140, 90);
  });
  const saved = readState(root);
  assert.deepEqual(Object.keys(saved).sort(), ['main', OVERLAY].sort());
  assert.deepEqual(Object.keys(saved.main), ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen']);
  assert.deepEqual([saved.main.width, saved.main.height, saved.main.maximized, saved.main.decorated], [600, 800, false, true]);
  assert.deepEqual([saved[OVERLAY].width, saved[OVERLAY].height, saved[OVERLAY].decorated], [500, 200, false]);

  await run(root, async (main) => {
    await placed('Parlando', at(mainPlace), `back at ${JSON.stringify(mainPlace)}`);
    await openOverlay(main);
    await placed(OVERLAY_TITLE, at(overlayPlace), `back at ${JSON.stringify(overlayPlace)}`);
    await destroy(main, OVERLAY);
  });
  // Labels are never dropped, even those of windows this run never opened.
  writeFileSync(stateFile(root), JSON.stringify({ ...readState(root), 'qr-code-window': { ...saved.main, x: 10 } }));
  await run(root);
  assert.deepEqual(Object.keys(readState(root)).sort(), ['main', OVERLAY, 'qr-code-window'].sort());
});

test('a saved place on no present monitor: the window opens where the system puts it, at the saved size', async () => {
  const root = scratch();
  const away = { width: 500, height: 700, x: 5000, y: 4000, prev_x: 5000, prev_y: 4000, maximized: false, visible: true, decorated: true, fullscreen: false };
  writeFileSync(stateFile(root), JSON.stringify({ main: away }));
  await run(root, async () => {
    await placed('Parlando', (w) => w.width === 500 && w.height === 700 && onScreen(w), 'at 500 x 700 on the screen');
  });
});

test('a maximized window comes back maximized, and un-maximizes to where it was before', async () => {
  const root = scratch();
  let before;
  await run(root, async (main) => {
    before = await moveTo(main, 'main', 'Parlando', 300, 120);
    await invoke(main, 'plugin:window|internal_toggle_maximize', { label: 'main' });
    await waitFor(async () => (await invoke(main, 'plugin:window|is_maximized', { label: 'main' })).value, { what: 'maximized' });
    await settled('Parlando');
  });
  assert.equal(readState(root).main.maximized, true);
  await run(root, async (main) => {
    await waitFor(async () => (await invoke(main, 'plugin:window|is_maximized', { label: 'main' })).value, { what: 'maximized again' });
    await invoke(main, 'plugin:window|internal_toggle_maximize', { label: 'main' });
    await waitFor(async () => !(await invoke(main, 'plugin:window|is_maximized', { label: 'main' })).value, { what: 'restored' });
    await placed('Parlando', nearly(before), `back at ${JSON.stringify(before)}`);
  });
});

// The saved place is the outer corner of the frame, and a window restored at a size other than its
// declared one must land there too: start after start, nothing may creep.
for (const maximize of [false, true]) {
  test(`five starts in a row keep a resized${maximize ? ', maximized' : ''} window's place and size`, async () => {
    const root = scratch();
    let before;
    await run(root, async (main) => {
      const { id } = await xWindow(display, 'Parlando');
      await xdotool(display, 'windowsize', id, 500, 700);
      await waitFor(async () => {
        const { width, height } = await xWindow(display, 'Parlando');
        return width === 500 && height === 700;
      }, { what: 'the new size' });
      await settled('Parlando');
      before = await moveTo(main, 'main', 'Parlando', 140, 90);
      assert.deepEqual([before.width, before.height], [500, 700]);
    });
    // The size is taken when the window closes un-maximized; the next run maximizes it.
    if (maximize) {
      await run(root, async (main) => {
        await invoke(main, 'plugin:window|internal_toggle_maximize', { label: 'main' });
        await waitFor(async () => (await invoke(main, 'plugin:window|is_maximized', { label: 'main' })).value, { what: 'maximized' });
        await settled('Parlando');
      });
    }
    const kept = ({ width, height, x, y, prev_x, prev_y, maximized }) =>
      maximized ? { width, height, prev_x, prev_y, maximized } : { width, height, x, y, maximized };
    const saved = kept(readState(root).main);
    for (let start = 1; start <= 5; start++) {
      await run(root, async (main) => {
        if (!maximize) await placed('Parlando', at(before), `at start ${start} back at ${JSON.stringify(before)}`);
        else if (start === 5) {
          assert.equal((await invoke(main, 'plugin:window|is_maximized', { label: 'main' })).value, true);
          await invoke(main, 'plugin:window|internal_toggle_maximize', { label: 'main' });
          await waitFor(async () => !(await invoke(main, 'plugin:window|is_maximized', { label: 'main' })).value, { what: 'restored' });
          await placed('Parlando', nearly(before), `back at ${JSON.stringify(before)}`);
        }
      });
      if (!maximize || start < 5) assert.deepEqual(kept(readState(root).main), saved, `saved after start ${start}`);
    }
  });
}

test('bad state files: the program starts as on a first run and writes a good file at exit', async () => {
  const entry = { width: 600, height: 800, x: 10, y: 10, prev_x: 10, prev_y: 10, maximized: false, visible: true, decorated: true, fullscreen: false };
  const huge = `{"filler": "${'x'.repeat(30 * 1024 * 1024)}"}`;
  const cases = {
    malformed: '{"main": {"width": 600,',
    'not an object': '[{"main": 1}]',
    binary: Buffer.from([0xff, 0x00, 0xfe, 0x7b]),
    huge,
    'wrong types': JSON.stringify({ main: { ...entry, width: '600', visible: 'yes' } }),
    'absurd numbers': JSON.stringify({ main: { ...entry, width: 4294967295, height: 4294967295, x: 2147483647, y: -2147483648, prev_x: -2147483648, prev_y: 2147483647 } }),
    'absurd maximized': JSON.stringify({ main: { ...entry, x: 0, y: 0, prev_x: 2147483647, prev_y: -2147483648, maximized: true } }),
    'out of range': JSON.stringify({ main: { ...entry, width: 1e30, x: 9007199254740993 } }),
    'empty area': JSON.stringify({ main: { ...entry, width: 0, height: 0, x: 100, y: 100 } }),
  };
  for (const [name, content] of Object.entries(cases)) {
    const root = scratch();
    writeFileSync(stateFile(root), content);
    await run(root, async () => {
      // Never larger than the screen: the engine cannot draw a window of the largest saved sizes.
      await placed('Parlando', (w) => w.width > 0 && w.height > 0 && w.width <= SCREEN.width && w.height <= SCREEN.height, `(${name}) no larger than the screen`);
    });
    const saved = readState(root);
    assert.ok(saved.main, name);
    assert.ok(saved.main.width > 0 && saved.main.height > 0, `${name}: ${JSON.stringify(saved.main)}`);
    assert.equal(existsSync(join(root, 'data/.window-state.json')), false, name);
  }
});
