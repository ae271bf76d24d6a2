// The overlay manager driven from the main window of the real program, under a window manager:
// which windows it makes and destroys, with which X11 flags, user closes, the close of the main
// window, and requests it must survive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, invoke, xWindow, xWindowFacts, recordBridgeCalls, bridgeCalls } from './harness.mjs';
import { startProgramWithOverlayKit, waitForView } from './overlay-kit.mjs';

let display, program, main;

before(async () => {
  ({ display, program, main } = await startProgramWithOverlayKit());
  await recordBridgeCalls(main);
});

after(async () => {
  await program?.stop();
  await display?.stop();
});

const overlays = async () => (await invoke(main, 'plugin:window|get_all_windows', {})).value.filter((l) => l.startsWith('overlay:'));
const settle = async (expected, what = 'the overlays') => {
  let last;
  try {
    await waitFor(async () => JSON.stringify((last = await overlays()).sort()) === JSON.stringify([...expected].sort()), { what });
  } catch (e) {
    e.message += `; last: ${JSON.stringify(last)}`;
    throw e;
  }
};
const languages = (...codes) => codes.map((code) => ({ code, name: { en: 'English', ko: 'Korean', ja: 'Japanese' }[code] ?? code }));
const update = (list) => main.evaluate((l) => window.manager.updateLanguages(l), list);
const showTranscription = (show) => main.evaluate((s) => window.manager.setShowTranscriptionOverlay(s), show);
// A click on an overlay's close control; the window may be gone before the click has returned.
const pressClose = (page) => page.click('.overlay-close-button').catch((e) => assert.match(e.message, /closed/));
const destroyedByUser = () => main.evaluate(() => window.destroyedByUser.splice(0));
// The windows the main window has asked to make or destroy since the bridge call count `from`. The
// calls of a step go out before a later call's answer comes back, so after one round trip (the list
// of windows) every window request a step made is seen.
const windowRequestsSince = async (from) => {
  await overlays();
  return (await bridgeCalls(main)).slice(from).filter((cmd) => /create_webview_window|window\|(destroy|close)$/.test(cmd));
};
const callCount = async () => (await bridgeCalls(main)).length;

// The X window ids of the overlays: a window that is left alone keeps its id.
async function xIds(titles) {
  return Object.fromEntries(await Promise.all(titles.map(async (t) => [t, (await xWindow(display, t)).id])));
}

test('creates undecorated, always-on-top, translucent overlays with their labels, titles and addresses', async () => {
  await update(languages('en'));
  await showTranscription(true);
  await showTranscription(true);
  await settle(['overlay:translation-en', 'overlay:transcription']);
  for (const [label, title, address, maximizable] of [
    ['overlay:translation-en', 'Translation - English', '/overlay.html?overlay-type=translation&language=en', true],
    ['overlay:transcription', 'Speaker Transcription', '/overlay.html?overlay-type=transcription', false],
  ]) {
    const page = await program.window(label);
    const url = new URL(page.url());
    assert.equal(url.pathname + url.search, address);
    const x = await xWindow(display, title);
    assert.deepEqual([x.width, x.height], [800, 600]);
    const facts = await xWindowFacts(display, x.id);
    assert.equal(facts.depth, 32, 'an ARGB visual');
    assert.match(facts.props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    // Motif hints: flags, functions, decorations (0: none).
    assert.match(facts.props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x\w+, 0x\w+, 0x0\b/);
    assert.deepEqual(await invoke(main, 'plugin:window|is_decorated', { label }), { ok: true, value: false });
    assert.deepEqual(await invoke(main, 'plugin:window|is_always_on_top', { label }), { ok: true, value: true });
    assert.deepEqual(await invoke(main, 'plugin:window|is_maximizable', { label }), { ok: true, value: maximizable });
  }
});

test('keeps the overlays it still wants untouched and destroys only the removed ones', async () => {
  await update(languages('en', 'ko'));
  await settle(['overlay:translation-en', 'overlay:translation-ko', 'overlay:transcription']);
  const before = await xIds(['Translation - Korean', 'Speaker Transcription']);
  const koPage = await program.window('overlay:translation-ko');
  await koPage.evaluate(() => (window.__untouched = true));

  await update(languages('ko', 'ja'));
  await settle(['overlay:translation-ko', 'overlay:translation-ja', 'overlay:transcription'], '"en" gone and "ja" made');
  assert.deepEqual(await xIds(['Translation - Korean', 'Speaker Transcription']), before);
  assert.equal(await koPage.evaluate(() => window.__untouched), true, 'the "ko" page was not reloaded');

  // The same list again changes nothing.
  const from = await callCount();
  await update(languages('ko', 'ja'));
  assert.deepEqual(await windowRequestsSince(from), []);
  assert.deepEqual((await overlays()).sort(), ['overlay:transcription', 'overlay:translation-ja', 'overlay:translation-ko']);
  assert.deepEqual(await destroyedByUser(), []);
});

test('a user close destroys that overlay and calls back with its code; later asks make it anew', async () => {
  const ko = await program.window('overlay:translation-ko');
  await waitForView(ko, (v) => v.header === 'visible', 'the header');
  await pressClose(ko);
  await settle(['overlay:translation-ja', 'overlay:transcription'], '"ko" to go');
  assert.deepEqual(await destroyedByUser(), ['ko']);

  const speaker = await program.window('overlay:transcription');
  await pressClose(speaker);
  await settle(['overlay:translation-ja'], 'the speaker-caption overlay to go');
  assert.deepEqual(await destroyedByUser(), ['transcription']);

  // The screen switched "ko" off; it comes back when asked for again, and so does a closed-by-the-system one.
  await update(languages('ko', 'ja'));
  await settle(['overlay:translation-ko', 'overlay:translation-ja']);
  assert.deepEqual(await invoke(main, 'plugin:window|close', { label: 'overlay:translation-ja' }), { ok: true, value: null });
  await settle(['overlay:translation-ko'], 'the closed "ja" to go');
  assert.deepEqual(await destroyedByUser(), ['ja']);

  // Switched off by the screen: no call back.
  await update([]);
  await settle([], 'every overlay to go');
  assert.deepEqual(await destroyedByUser(), []);
});

test('odd codes and a burst of 50 overlays leave the manager and the windows consistent', async () => {
  // Codes with characters an address would escape: the window still comes, labelled by the code, and
  // its page reads the whole code back from its address.
  const odd = ['pt BR', 'zh#Hant', 'x&overlay-type=transcription', 'ünï'];
  await update(odd.map((code) => ({ code, name: code })));
  await settle(odd.map((c) => 'overlay:translation-' + c), 'the odd overlays');
  const hash = await program.window('overlay:translation-zh#Hant');
  await waitForView(hash, (v) => v.banner === 'Disconnected from server');
  assert.equal(await hash.evaluate(() => document.querySelector('.overlay-title').textContent), 'Translation - zh#Hant');
  const amp = await program.window('overlay:translation-x&overlay-type=transcription');
  await waitForView(amp, (v) => v.banner !== null);
  assert.equal(await amp.evaluate(() => document.querySelector('.overlay-title').textContent), 'Translation - x&overlay-type=transcription');
  await update([]);
  await settle([], 'the odd overlays to go');

  // 50 at once, then all away again; then the usual list still works.
  const many = Array.from({ length: 50 }, (_, i) => ({ code: `l${i}`, name: `Language ${i}` }));
  await update(many);
  await settle(many.map((l) => 'overlay:translation-' + l.code), '50 overlays');
  await update([]);
  await settle([], 'the 50 overlays to go');
  await update(languages('en'));
  await settle(['overlay:translation-en']);
  await update([]);
  await settle([]);
  assert.deepEqual(await destroyedByUser(), []);
});

test('a creation the shell refuses is not noticed; the entry goes with the next list', async () => {
  // A window with that label already exists (made by someone else): the manager's request is refused.
  await main.evaluate(() => new OverlayKit.shell.WebviewWindow('overlay:translation-de', { url: 'overlay.html?overlay-type=translation&language=de', title: 'Other' }));
  await settle(['overlay:translation-de']);
  const from = await callCount();
  await update(languages('de'));
  // Asked for and refused: no window with the manager's title comes.
  assert.deepEqual(await windowRequestsSince(from), ['plugin:webview|create_webview_window']);
  assert.deepEqual(await overlays(), ['overlay:translation-de']);
  assert.equal((await display.windowsNamed('Translation - de')).length, 0);
  await update([]);
  // Dropping the entry destroys that label's window.
  await settle([], 'the window under that label to go');
});

test('at close, all overlays are destroyed together and no new ones are made', async () => {
  await update(languages('en', 'ko'));
  await showTranscription(true);
  await settle(['overlay:translation-en', 'overlay:translation-ko', 'overlay:transcription']);
  // (That the destroys are issued before any is awaited is shown by the unit tests: the bridge
  // object cannot be wrapped here.) Once the close completes, every overlay is gone.
  const from = await callCount();
  const result = await main.evaluate(async () => {
    await window.manager.onCloseRequested();
    const left = (await __VESSA_INTERNALS__.invoke('plugin:window|get_all_windows', {})).filter((l) => l.startsWith('overlay:'));
    window.manager.updateLanguages([{ code: 'ja', name: 'Japanese' }]);
    window.manager.setShowTranscriptionOverlay(true);
    await window.manager.onCloseRequested();
    return left;
  });
  assert.deepEqual(result, []);
  await settle([], 'every overlay to go');
  // Only the three destroys: nothing asked for after the close.
  assert.deepEqual(await windowRequestsSince(from), Array(3).fill('plugin:window|destroy'));
  assert.deepEqual(await overlays(), []);
  assert.deepEqual(await destroyedByUser(), []);
});
