// The program in Korean against stand-ins that misbehave: a refused token, a microphone that goes away,
// a backend that goes away, share links that need care, a language list and a settings file that do
// not fit what is stored; and a sign-out that leaves nothing of the token behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bridgeRequests, invoke, never, recordBridgeCalls, xWindow, xdotool } from './harness.mjs';
import {
  BUILT_IN,
  press,
  QR_LABEL,
  QR_TITLE,
  expandQr,
  idle,
  SETTINGS_FILE,
  SOURCE,
  Stage,
  addLanguage,
  captionText,
  overlays,
  screenshot,
  signIn,
  signedIn,
  startPresentation,
  stopPresentation,
  waitForCaption,
  waitFor,
} from './stage.mjs';

const KO_LANG = 'ko_KR.UTF-8';
const catalogue = readFileSync(join(SOURCE, 'web/src/i18n/ko.ts'), 'utf8');
const ko = (id) => new RegExp(`\\b${id}: '([^']*)'`).exec(catalogue)[1];
let stage, program, main;

before(async () => {
  stage = await Stage.start();
  program = await stage.launch({ lang: KO_LANG });
  main = await program.window('main');
});

after(async () => {
  await stage?.stop();
});

const overlayLabels = async () => Object.keys(await overlays(program)).sort();
const noOverlays = () => waitFor(async () => (await overlayLabels()).length === 0, { what: 'every overlay closed' });
const settingsFile = () => join(stage.dataDir, SETTINGS_FILE);

/** Closes the QR window, if one is open, as its user does. */
async function closeQrWindow() {
  const [shown] = await stage.display.windowsNamed(QR_TITLE);
  if (!shown) return;
  await xdotool(stage.display, 'windowactivate', '--sync', shown.id);
  await xdotool(stage.display, 'key', 'alt+F4');
  await waitFor(async () => (await stage.display.windowsNamed(QR_TITLE)).length === 0, { what: 'the QR window closed' });
  // Its page goes after its X window: until then it would answer for the next QR window.
  await waitFor(() => program.pages().every((page) => new URL(page.url()).pathname !== '/qr.html'), { what: 'the QR window\'s page to go' });
}

test('the screens in Korean: sign-in, main screen, overlays and the QR window', async () => {
  await main.waitForSelector('form.login-form');
  await screenshot(stage.display, 'ko-sign-in');
  await signIn(main);
  assert.equal(await main.innerText('.presentation-button'), ko('startPresentation'));
  assert.equal(await main.innerText('.logout-link'), ko('logout'));
  await addLanguage(main, '영어');
  await addLanguage(main, '일본어');
  await main.waitForSelector('.language-chip >> nth=1');
  await screenshot(stage.display, 'ko-main-screen');
  await startPresentation(main);
  assert.equal(await main.innerText('.presentation-button'), ko('stopPresentation'));
  const open = await waitFor(async () => {
    const found = await overlays(program);
    return Object.keys(found).length === 3 ? found : null;
  }, { what: 'three overlays' });
  // Any sentence: an overlay that loads after the first one was spoken never gets that one.
  await waitForCaption(open['overlay:translation-en'], '[en] ');
  await main.waitForSelector('.share-panel__qr img.qrcode-image');
  await expandQr(program, main);
  await screenshot(stage.display, 'ko-presenting-with-qr');
  await closeQrWindow();
  await screenshot(stage.display, 'ko-presenting');
  await stopPresentation(main);
  await noOverlays();
});

test('a start the backend refuses shows "Unable to start recording" and leaves nothing running', async () => {
  await idle(main);
  await stage.speech.control('/control/settings', { keyStatus: 401 });
  try {
    await recordBridgeCalls(main);
    const started = Date.now();
    await press(main, '.presentation-button');
    const dialog = await waitFor(async () => (await bridgeRequests(main)).find((r) => r.cmd === 'plugin:dialog|message'), {
      what: 'the failure dialog',
    });
    assert.equal(dialog.payload.title, 'Unable to start recording');
    assert.equal(dialog.payload.kind, 'error');
    assert.match(dialog.payload.message, /401|Refused|token/i);
    console.log(`start refused: dialog message ${JSON.stringify(dialog.payload.message)}`);
    // The native dialog is there; the screen does not wait for it.
    const shown = await xWindow(stage.display, 'Unable to start recording');
    await main.waitForSelector('.presentation-button:not(.active):not([disabled])');
    await xdotool(stage.display, 'windowactivate', '--sync', shown.id);
    await xdotool(stage.display, 'key', 'Return');
    await waitFor(async () => (await stage.display.windowsNamed('Unable to start recording')).length === 0, { what: 'the dialog to go' });
    // What the refused start had opened is closed again.
    const records = await waitFor(async () => {
      const r = await stage.records();
      return r.openStreams.length === 0 && r.calls.every((c) => c.closed) && r;
    }, { what: 'the stream and the calls to be closed' });
    assert.deepEqual(records.openStreams, []);
    assert.deepEqual(records.registrations.filter((r) => r.at >= started), []);
    assert.ok(records.calls.every((c) => c.closed));
    assert.deepEqual(await overlayLabels(), []);
  } finally {
    await stage.speech.control('/control/settings', { keyStatus: null });
  }
});

test('the microphone track ending stops the presentation and closes its overlays', async () => {
  await idle(main);
  // Keep the page's microphone streams within reach, as a device unplugged would end them.
  await main.evaluate(() => {
    if (window.__streams) return;
    window.__streams = [];
    const getUserMedia = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      const stream = await getUserMedia(constraints);
      window.__streams.push(stream);
      return stream;
    };
  });
  await startPresentation(main);
  await waitFor(async () => (await overlayLabels()).length === 3, { what: 'three overlays' });
  await main.evaluate(() => {
    for (const track of window.__streams.at(-1).getAudioTracks()) {
      track.stop();
      // stop() alone fires no "ended"; a vanished device does.
      track.dispatchEvent(new Event('ended'));
    }
  });
  await main.waitForSelector('.presentation-button:not(.active)');
  await noOverlays();
  await waitFor(async () => (await stage.records()).openStreams.length === 0, { what: 'the stream stopped' });
});

test('the backend going away while presenting: the overlays say so, and captions resume when it is back', async () => {
  await idle(main);
  await startPresentation(main);
  const open = await waitFor(async () => {
    const found = await overlays(program);
    return Object.keys(found).length === 3 ? found : null;
  }, { what: 'three overlays' });
  const en = open['overlay:translation-en'];
  await waitForCaption(en, '[en] ');
  const backend = new URL(BUILT_IN.backend).host;
  const translated = async () => (await captionText(en)).split('[en] ').length - 1;
  stage.proxy.block(backend);
  let unblocked;
  try {
    // The translation overlays show the stream's state.
    for (const page of [en, open['overlay:translation-ja']]) {
      await waitFor(() => page.evaluate(() => document.querySelector('.connection-status-banner')?.innerText), { what: 'the banner' });
    }
    const banner = await en.innerText('.connection-status-banner');
    console.log(`backend gone: the banner reads ${JSON.stringify(banner)}`);
    assert.match(banner, /^(Connection lost unexpectedly - Retrying in \d+ seconds?\.\.\.|Reconnecting in \d+ seconds?\.\.\.|Connecting)/);
    // Through the reconnect waits, the program stays up.
    await never(() => program.proc.exitCode !== null || program.proc.signalCode !== null, { within: 4000, what: 'the end of the program' });
  } finally {
    stage.proxy.unblock(backend);
    unblocked = Date.now();
  }
  await waitFor(async () => !(await en.$('.connection-status-banner')), { what: 'the banner to go' });
  // The next utterance after the outage reaches the translation overlay.
  const before = await translated();
  await waitFor(async () => (await translated()) > before, { what: 'a new translation' });
  console.log(`backend back: the banner went and a new translation showed ${Date.now() - unblocked} ms after`);
  await stopPresentation(main);
  await noOverlays();
});

test('share links with "&" and "#", and of 5,000 characters, reach the QR window whole', async () => {
  await idle(main);
  for (const link of [
    'https://view.example.test/live/a?lang=ko&to=en+fr&note=a%20b#start',
    `https://view.example.test/live/${'x'.repeat(5000)}?a=1&b=2#end`,
  ]) {
    await stage.speech.control('/control/settings', { link });
    // The screen fetches its link once each time it is shown: sign out and in again.
    await press(main, '.logout-link');
    await signIn(main);
    await waitFor(() => main.evaluate((l) => document.querySelector('.share-panel__link-text')?.title === l, link), {
      what: 'the new link in the panel',
    });
    assert.equal(await main.innerText('.share-panel__link-text'), `${link.slice('https://'.length, 'https://'.length + 32)}…`);
    await closeQrWindow();
    await press(main, '.qr-expand-button');
    const qr = await program.window(QR_LABEL);
    assert.equal(await qr.evaluate(() => new URLSearchParams(location.search).get('content')), link);
  }
  await stage.speech.control('/control/settings', { link: null });
  await closeQrWindow();
});

test('stored settings of the wrong form and a language the backend no longer lists: defaults, no loss', async () => {
  const stored = {
    quorin_selected_languages: ['ja', 'ko'],
    quorin_speaker_language: 42,
    quorin_show_transcription_overlay: 'yes',
    quorin_noise_reduction: 'loud',
    quorin_max_speech_time_ms: 'soon',
    quorin_selected_microphone_id: ['x'],
    kept_by_another_release: { a: 1 },
  };
  await program.stop();
  writeFileSync(settingsFile(), JSON.stringify(stored, null, 2));
  await stage.speech.control('/control/settings', { languages: ['en', 'ko', 'fr', 'de'] });
  try {
    program = await stage.launch({ lang: KO_LANG });
    main = await program.window('main');
    await signedIn(main);
    await startPresentation(main);
    // The stored code the backend no longer lists gets no overlay (once its list is in), and stays stored.
    await waitFor(async () => (await overlayLabels()).join() === 'overlay:transcription,overlay:translation-ko', {
      what: 'the overlays of the stored languages the list offers',
    });
    await addLanguage(main, '프랑스어');
    await waitFor(() => JSON.parse(readFileSync(settingsFile(), 'utf8')).quorin_selected_languages?.length === 3, { what: 'French stored' });
    const after = JSON.parse(readFileSync(settingsFile(), 'utf8'));
    assert.deepEqual(after.quorin_selected_languages, ['ja', 'ko', 'fr']);
    assert.deepEqual(after.kept_by_another_release, { a: 1 });
    await stopPresentation(main);
    await noOverlays();
  } finally {
    await stage.speech.control('/control/settings', { languages: null });
  }

  // A file that is no JSON at all reads as empty: the screen comes up with the defaults.
  await program.stop();
  writeFileSync(settingsFile(), '{"quorin_selected_languages": ["ko"');
  program = await stage.launch({ lang: KO_LANG });
  main = await program.window('main');
  await signedIn(main);
  assert.equal(await main.$('.language-chip'), null);
  assert.equal(program.proc.exitCode, null);
});

test('sign-out: the sign-in page, and nothing of the token left anywhere', async () => {
  const token = (await invoke(main, 'plugin:credentials|read', { key: 'sign-in-token' })).value;
  assert.match(token, /^[\w-]+\.[\w-]+\.[\w-]+$/);
  await press(main, '.logout-link');
  await main.waitForSelector('form.login-form');
  assert.equal((await invoke(main, 'plugin:credentials|read', { key: 'sign-in-token' })).value, null);
  const auth = join(stage.dataDir, 'auth.json');
  await waitFor(() => !existsSync(auth) || Object.keys(JSON.parse(readFileSync(auth, 'utf8'))).length === 0, { what: 'auth.json emptied' });
  await program.stop();
  for (const secret of [token, token.split('.')[2]]) {
    assert.deepEqual(stage.filesHolding(secret), []);
    assert.equal(program.output.includes(secret), false);
  }
});
