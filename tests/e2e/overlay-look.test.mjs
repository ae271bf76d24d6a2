// What a presenter sees of a caption overlay over the desktop, with a compositor: the desktop through
// the transparent parts in transparency mode, the dark panel while the pointer is inside, and an
// overlay that reopens where the user left it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { waitFor, invoke, xWindow, xdotool, startCompositor, setDesktopColor, screenPixels, transitionsDone, programSees } from './harness.mjs';
import { startProgramWithOverlayKit, waitForView } from './overlay-kit.mjs';

const DESKTOP = [32, 192, 32];
// Screenshots to look at by eye go to a scratch folder, never into the repository.
const SHOTS = process.env.OVERLAY_SCREENSHOTS;
let display, compositor, program, main;

before(async () => {
  ({ display, program, main } = await startProgramWithOverlayKit({
    beforeProgram: async (d) => {
      await setDesktopColor(d, '#20c020');
      compositor = await startCompositor(d);
    },
  }));
  await main.evaluate(() => {
    window.stopAnswering = OverlayKit.answerOverlayAnnouncements({
      queryConnectionStatus: () => ({ state: 'connected' }),
      queryConnectionState: () => 'connected',
    });
  });
});

after(async () => {
  await program?.stop();
  await compositor?.stop();
  await display?.stop();
});

const near = (pixel, expected, tolerance = 12) => pixel.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
const TITLE = 'Translation - Korean';

/**
 * The screen once the overlay's transitions have ended and the compositor shows what `ready` looks
 * for (the compositor draws a frame or more later than the page); the last one taken if it never
 * does, so the assertions on it say what showed instead. Saved as `name`.png when asked for.
 */
async function screenOnce(page, ready, name) {
  await transitionsDone(page);
  let shot;
  await waitFor(async () => ready((shot = await screenPixels(display))), { what: name, interval: 200 }).catch(() => {});
  if (SHOTS) await screenPixels(display, { savePng: join(SHOTS, `${name}.png`) });
  return shot;
}

test('in transparency mode the desktop shows through until the pointer comes in, and again when focus goes', async () => {
  await main.evaluate(() => window.manager.updateLanguages([{ code: 'ko', name: 'Korean' }]));
  const ko = await program.window('overlay:translation-ko');
  await waitForView(ko, (v) => v.empty === 'Waiting for translations...');
  const win = await xWindow(display, TITLE);
  // A person's pointer: X events only, so the engine's idea of where the pointer is stays true.
  const button = await ko.evaluate(() => {
    const r = document.querySelector('.overlay-transparency-button').getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  });
  await xdotool(display, 'mousemove', win.x + button.x, win.y + button.y);
  await xdotool(display, 'click', 1);
  await waitFor(() => ko.evaluate(() => document.querySelector('.overlay-transparency-button').classList.contains('active')), { what: 'transparency on' });
  await main.evaluate(() => OverlayKit.overlayRelay.onWebSocketMessage({ type: 'translation_complete', bubble_id: 'b1', translated_text: 'Caption over the desktop', timestamp: 1 }));
  await waitForView(ko, (v) => v.bubbles.length === 1);
  // The pointer leaves for a place far from the overlay.
  await xdotool(display, 'mousemove', 1900, 1070);
  await waitForView(ko, (v) => !v.panel && v.header === 'hidden');
  const corner = { x: win.x + win.width - 20, y: win.y + 20 };
  const bubble = await ko.evaluate(() => {
    const r = document.querySelector('.speech-bubble-geometry > div').getBoundingClientRect();
    return { x: Math.round(r.x + 4), y: Math.round(r.y + r.height / 2) };
  });
  const drawn = { x: win.x + bubble.x, y: win.y + bubble.y };
  let shot = await screenOnce(ko, (s) => near(s.at(corner.x, corner.y), DESKTOP) && !near(s.at(drawn.x, drawn.y), DESKTOP), 'overlay-transparent');
  assert.ok(near(shot.at(corner.x, corner.y), DESKTOP), `desktop expected at the corner, got ${shot.at(corner.x, corner.y)}`);
  // The bubble itself stays: dark at 0.72 over the green.
  assert.ok(!near(shot.at(drawn.x, drawn.y), DESKTOP), 'the bubble is drawn');

  // The pointer comes in: the dark panel and the header show.
  await xdotool(display, 'mousemove', win.x + 300, win.y + 300);
  await waitForView(ko, (v) => v.panel && v.header === 'visible');
  const inside = { x: win.x + 300, y: win.y + 300 };
  shot = await screenOnce(ko, (s) => s.at(inside.x, inside.y).every((v) => v < 60), 'overlay-hovered');
  const panel = shot.at(inside.x, inside.y);
  assert.ok(panel.every((v) => v < 60), `the dark panel expected, got ${panel}`);

  // Focus goes to another window while the pointer stays: hidden again.
  await invoke(main, 'plugin:window|set_focus', { label: 'main' });
  await waitForView(ko, (v) => !v.panel && v.header === 'hidden');
  shot = await screenOnce(ko, (s) => near(s.at(inside.x, inside.y), DESKTOP), 'overlay-blurred');
  assert.ok(near(shot.at(inside.x, inside.y), DESKTOP), `desktop expected again, got ${shot.at(inside.x, inside.y)}`);

  // A dropped stream shows the panel whatever the pointer does.
  await main.evaluate(() => OverlayKit.overlayRelay.onConnectionStatus({ state: 'disconnected', reconnectCountdown: 3 }));
  await waitForView(ko, (v) => v.panel && v.banner === 'Reconnecting in 3 seconds...');
});

test('an overlay the user moved and resized reopens there', async () => {
  const win = await xWindow(display, TITLE);
  await xdotool(display, 'windowsize', win.id, 520, 360);
  await waitFor(async () => (await xWindow(display, TITLE)).width === 520, { what: 'the overlay to resize' });
  await xdotool(display, 'windowmove', win.id, 300, 220);
  const placed = await waitFor(async () => {
    const w = await xWindow(display, TITLE);
    return w.width === 520 && w.height === 360 && Math.abs(w.x - 300) <= 2 && Math.abs(w.y - 220) <= 2 ? w : null;
  }, { what: 'the overlay to move and resize' });
  // The program keeps the place it has seen: wait until it sees this one.
  await programSees(main, 'overlay:translation-ko', placed);
  // The user closes it; the main window destroys it and switches the language off.
  const ko = await program.window('overlay:translation-ko');
  // Clicked on the page's next turn: the window may be gone before the evaluation could answer.
  await ko.evaluate(() => void setTimeout(() => document.querySelector('.overlay-close-button').click(), 0));
  await waitFor(async () => (await display.windowsNamed(TITLE)).length === 0, { what: 'the overlay to go' });
  assert.deepEqual(await main.evaluate(() => window.destroyedByUser), ['ko']);

  await main.evaluate(() => window.manager.updateLanguages([{ code: 'ko', name: 'Korean' }]));
  // The window manager takes the size and the place as two requests, so the place can show a moment
  // after the size: the last geometry seen is what the assertion reports.
  let back;
  await waitFor(async () => {
    const found = await display.windowsNamed(TITLE);
    back = found.length === 1 ? found[0] : back;
    return back && [back.x, back.y, back.width, back.height].join() === [placed.x, placed.y, placed.width, placed.height].join();
  }, { what: 'the overlay to reopen at its place and size' }).catch(() => {});
  assert.ok(back, 'the overlay reopens');
  assert.deepEqual([back.x, back.y, back.width, back.height], [placed.x, placed.y, placed.width, placed.height]);
});
