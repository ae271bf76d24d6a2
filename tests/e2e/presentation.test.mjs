// A presenter's whole session in the real program, against the stand-in services: sign in, pick
// languages, present with captions from the fake microphone, share the link and its QR code, change
// languages live, stop, and close the main window while presenting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { activeXWindow, never, patient, xWindow, xdotool } from './harness.mjs';
import {
  BUILT_IN,
  press,
  QR_LABEL,
  QR_TITLE,
  expandQr,
  idle,
  SENTENCES,
  Stage,
  addLanguage,
  captionText,
  closeOverlay,
  overlays,
  removeLanguage,
  screenshot,
  signIn,
  startPresentation,
  stopPresentation,
  windowLabels,
  xWindows,
  waitFor,
} from './stage.mjs';

const run = promisify(execFile);
const SPEAKER = 'overlay:transcription';
const KO = 'overlay:translation-ko';
const FR = 'overlay:translation-fr';
const DE = 'overlay:translation-de';
const TITLES = {
  [SPEAKER]: 'Speaker Transcription',
  [KO]: 'Translation - 한국어 · Korean (South Korea)',
  [FR]: 'Translation - Français · French (France)',
  [DE]: 'Translation - Deutsch · German (Germany)',
};
let stage, program, main;

before(async () => {
  stage = await Stage.start();
  program = await stage.launch();
  main = await program.window('main');
});

after(async () => {
  await stage?.stop();
});

const overlayLabels = async () => Object.keys(await overlays(program)).sort();
const languagesStored = () => stage.settings()?.quorin_selected_languages;
const clipboard = async () => (await run('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: stage.display.name } })).stdout;

/** Waits until exactly `labels` are open as overlays, and their X windows carry their titles. */
async function overlaysAre(labels) {
  await waitFor(async () => JSON.stringify(await overlayLabels()) === JSON.stringify([...labels].sort()), {
    what: `the overlays ${labels.join(', ') || '(none)'}`,
  });
  // The X server maps and unmaps the windows apart from the pages' coming and going.
  await waitUntil(
    async () => (await xWindows(stage.display)).map((w) => w.title),
    (titles) => Object.entries(TITLES).every(([label, title]) => titles.includes(title) === labels.includes(label)),
    `the X windows of ${labels.join(', ') || '(none)'}`,
  );
}

/** Waits until `holds(await read())`; a wait that runs out tells the last value read. */
async function waitUntil(read, holds, what) {
  let last;
  try {
    return await waitFor(async () => holds((last = await read())) && last, { what });
  } catch (e) {
    e.message += `; last: ${JSON.stringify(last)}`;
    throw e;
  }
}

const closeOverlayOf = async (label) => closeOverlay((await overlays(program))[label]);

/**
 * Waits until `page` shows a whole sentence of the spoken script, after `mark`. Not the first one by
 * name: the main window relays captions as they come, and an overlay that has not yet loaded when
 * a sentence ends never gets that one.
 */
const spoken = (page, mark = '') =>
  waitFor(async () => {
    const text = await captionText(page);
    return SENTENCES.some((sentence) => text.includes(mark + sentence));
  }, { what: `a sentence of the script${mark && ` after "${mark}"`}` });

test('start: the update check finds none, then the sign-in page; the demo account gets the main screen', async () => {
  await main.waitForSelector('form.login-form');
  const update = stage.proxy.seen.find((r) => r.url.startsWith(`${BUILT_IN.update}/parlando/linux/`));
  assert.ok(update, 'the update feed was asked');
  await signIn(main);
  assert.equal(await main.innerText('.translator-badge'), 'DEM');
  assert.ok(await main.$('.share-panel'));
  assert.equal(await main.innerText('.presentation-button'), 'Start presentation');
  await screenshot(stage.display, 'en-main-screen');
});

test('speaker "auto" and two target languages: three overlays, each with its own captions', async () => {
  await press(main, '#speaker-language');
  await press(main, '.language-options .language-option');
  await addLanguage(main, 'Korean');
  await addLanguage(main, 'French');
  await waitFor(() => JSON.stringify(languagesStored()) === '["ko","fr"]', { what: 'the languages stored' });
  assert.equal(stage.settings().quorin_speaker_language ?? 'auto', 'auto');

  const pressed = Date.now();
  await startPresentation(main);
  await overlaysAre([SPEAKER, KO, FR]);
  const open = await overlays(program);
  await Promise.all([spoken(open[SPEAKER]), spoken(open[KO], '[ko] '), spoken(open[FR], '[fr] ')]);
  console.log(`first captions in all three overlays ${Date.now() - pressed} ms after "Start presentation"`);
  const texts = Object.fromEntries(await Promise.all(Object.entries(open).map(async ([l, p]) => [l, await captionText(p)])));
  assert.doesNotMatch(texts[SPEAKER], /\[(ko|fr)\]/);
  assert.doesNotMatch(texts[KO], /\[fr\]/);
  assert.doesNotMatch(texts[FR], /\[ko\]/);
  // The session is known at the backend once the call is registered: the panel shows its link.
  await main.waitForSelector('.share-panel__link-text[title]');
  await main.waitForSelector('.share-panel__qr img.qrcode-image');
  await screenshot(stage.display, 'en-presenting');
});

test('copy puts the whole link on the clipboard; expand opens one QR window of 800 x 800', async () => {
  const link = await main.getAttribute('.share-panel__link-text', 'title');
  assert.match(link, /\/watch\/session-\d+$/);
  await press(main, '.share-panel__button');
  await waitFor(async () => (await clipboard()) === link, { what: 'the link on the clipboard' });

  const page = await expandQr(program, main);
  const qr = await xWindow(stage.display, QR_TITLE);
  assert.deepEqual([qr.width, qr.height], [800, 800]);
  assert.equal(await page.evaluate(() => new URLSearchParams(location.search).get('content')), link);
  await screenshot(stage.display, 'en-qr-window');
  // A second click brings the same window to the front.
  await xdotool(stage.display, 'windowactivate', '--sync', (await xWindow(stage.display, 'Parlando')).id);
  await press(main, '.qr-expand-button');
  await waitFor(async () => (await activeXWindow(stage.display)) === qr.id, { what: 'the QR window in front' });
  assert.equal((await windowLabels(main)).filter((l) => l === QR_LABEL).length, 1);
  assert.equal((await stage.display.windowsNamed(QR_TITLE)).length, 1);
});

test('languages change while presenting: overlays follow, closed overlays follow in settings.json', async () => {
  await addLanguage(main, 'German');
  await overlaysAre([SPEAKER, KO, FR, DE]);
  await waitFor(() => JSON.stringify(languagesStored()) === '["ko","fr","de"]', { what: 'German stored' });

  await removeLanguage(main, 'French');
  await overlaysAre([SPEAKER, KO, DE]);
  await waitFor(() => JSON.stringify(languagesStored()) === '["ko","de"]', { what: 'French removed' });

  await closeOverlayOf(KO);
  await overlaysAre([SPEAKER, DE]);
  await waitFor(() => JSON.stringify(languagesStored()) === '["de"]', { what: 'Korean removed by its overlay' });
  // The stream hears the shorter list.
  await waitFor(async () => {
    const sets = (await stage.records()).streamMessages.filter((m) => m.message?.type === 'set_languages');
    return JSON.stringify(sets.at(-1)?.message.languages) === '["de"]';
  }, { what: 'the stream told ["de"]' });

  await closeOverlayOf(DE);
  await overlaysAre([SPEAKER]);
  assert.match(await main.getAttribute('.presentation-button', 'class'), /\bactive\b/, 'the speaker overlay still runs');
  await closeOverlayOf(SPEAKER);
  await main.waitForSelector('.presentation-button:not(.active)');
  await overlaysAre([]);
  await waitFor(() => stage.settings()?.quorin_show_transcription_overlay === false, { what: 'the caption overlay stored off' });
  await waitFor(() => JSON.stringify(languagesStored()) === '[]', { what: 'German removed by its overlay' });

  // Back to a speaker overlay and Korean for what follows.
  await press(main, '.overlay-switch');
  await addLanguage(main, 'Korean');
  await waitFor(() => stage.settings()?.quorin_show_transcription_overlay === true && JSON.stringify(languagesStored()) === '["ko"]', {
    what: 'the overlay and Korean stored',
  });
});

const KEEP_ALIVE_MS = 5000;

test('"Stop presentation" closes every overlay and ends the call at the stand-in, with no keep-alive after', async () => {
  await startPresentation(main);
  await overlaysAre([SPEAKER, KO]);
  await spoken((await overlays(program))[SPEAKER]);
  const { calls } = await stage.records();
  const call = calls.at(-1);
  const stoppedAt = Date.now();
  await stopPresentation(main);
  await overlaysAre([]);
  await waitFor(async () => (await stage.records()).registrations.some((r) => r.method === 'DELETE' && r.callId === call.callId), {
    what: 'the DELETE of the registration',
  });
  const deleted = (await stage.records()).registrations.find((r) => r.method === 'DELETE' && r.callId === call.callId);
  assert.ok(deleted.tokenGood);
  // Stop ends the keep-alive before it sends the DELETE. A keep-alive already on its way may still
  // arrive after the DELETE (they travel on connections of their own, and a busy machine delays
  // either), but a keep-alive that went on would send one every 5 s: for two periods, at most that
  // one, and not a whole period after the DELETE.
  const later = async () => (await stage.records()).registrations.filter((r) => r.callId === call.callId && r.at > deleted.at);
  await never(async () => {
    const after = await later();
    return (after.length > 1 || after.some((r) => r.at > deleted.at + KEEP_ALIVE_MS)) && after;
  }, { within: Math.max(0, deleted.at + 2 * KEEP_ALIVE_MS + 1000 - Date.now()), what: 'a keep-alive after the DELETE' });
  // The stop control, the stream's end and the call's end each reach the stand-in on their own way.
  await waitUntil(
    async () => {
      const records = await stage.records();
      return {
        stop: records.streamMessages.some((m) => m.sessionId === call.sessionId && m.at >= stoppedAt - 50 && m.message?.type === 'control' && m.message.action === 'stop'),
        openStreams: records.openStreams,
        closed: records.calls.find((c) => c.callId === call.callId).closed,
      };
    },
    ({ stop, openStreams, closed }) => stop && openStreams.length === 0 && closed === true,
    'the stop control, no open stream and the call closed at the stand-in',
  );
});

test('noise reduction and speaker language chosen while the start waits for the speech service reach it once the link is open', async () => {
  // A far service: the SDP answer comes seconds after the offer.
  await stage.speech.control('/control/settings', { sdpDelayMs: patient(3000) });
  try {
    const offers = (await stage.records()).sdpRequests.length;
    await press(main, '.presentation-button:not(.active)');
    await waitFor(async () => (await stage.records()).sdpRequests.length > offers, { what: 'the offer at the speech service' });
    await main.selectOption('#noise-reduction-select', 'near_field');
    await press(main, '#speaker-language');
    await main.fill('.language-search input', 'German');
    await press(main, '.language-options .language-option:not(.no-result)', { hasText: 'German' });
    await waitFor(() => stage.settings()?.quorin_noise_reduction === 'near_field' && stage.settings()?.quorin_speaker_language === 'de', {
      what: 'both choices stored',
    });
    const { sdpRequests } = await stage.records();
    assert.equal(sdpRequests.at(-1).callId, null, 'chosen while the answer was still awaited');
    await main.waitForSelector('.presentation-button.active');
    const callId = await waitFor(async () => (await stage.records()).sdpRequests.at(-1).callId, { what: 'the call' });
    const updates = await waitFor(
      async () => {
        const { events, calls } = await stage.records();
        const input = calls.find((c) => c.callId === callId)?.input;
        const sent = events.filter((e) => e.callId === callId && e.event?.type === 'session.update').map((e) => e.event.session.audio.input);
        return input?.noise_reduction?.type === 'near_field' && input?.transcription?.language === 'de' && sent;
      },
      { what: 'the service holding near field and German' },
    );
    assert.ok(updates.some((input) => input.noise_reduction?.type === 'near_field'), JSON.stringify(updates));
    assert.ok(updates.some((input) => input.transcription?.language === 'de'), JSON.stringify(updates));
  } finally {
    await stage.speech.control('/control/settings', { sdpDelayMs: null });
    await idle(main);
  }
});

test('signing out while the start waits for the speech service leaves nothing running, then or after the next presentation', async () => {
  // The translation stream opens at once; the speech service holds its answer.
  await stage.speech.control('/control/settings', { sdpDelayMs: patient(6000) });
  let signedOutAt;
  try {
    const offers = (await stage.records()).sdpRequests.length;
    await press(main, '.presentation-button:not(.active)');
    await waitFor(async () => {
      const records = await stage.records();
      return records.openStreams.length > 0 && records.sdpRequests.length > offers && records.sdpRequests.at(-1).callId === null;
    }, { what: 'the stream open and the offer awaiting its answer' });
    signedOutAt = Date.now();
    await press(main, '.logout-link');
    await main.waitForSelector('form.login-form');
    await waitFor(async () => (await stage.records()).openStreams.length === 0, { what: 'the stream closed after the sign-out' });
    // The answer comes after all: the call it makes is never registered, and nothing comes back.
    await waitFor(async () => (await stage.records()).sdpRequests.at(-1).callId, { what: 'the held answer' });
  } finally {
    await stage.speech.control('/control/settings', { sdpDelayMs: null });
  }
  const { registrations, openStreams } = await stage.records();
  assert.deepEqual(registrations.filter((r) => r.at >= signedOutAt), []);
  assert.deepEqual(openStreams, []);

  await signIn(main);
  await startPresentation(main);
  await waitFor(async () => (await stage.records()).openStreams.length === 1, { what: 'one stream for the new presentation' });
  await stopPresentation(main);
  await waitFor(async () => (await stage.records()).openStreams.length === 0, { what: 'no stream after the stop' });
});

test('closing the main window while presenting: overlays and main gone within about 200 ms, no stop, the QR window stays; closing it ends with 0', async () => {
  await startPresentation(main);
  await overlaysAre([SPEAKER, KO]);
  const qr = await program.window(QR_LABEL);
  const { id: mainId } = await xWindow(stage.display, 'Parlando');
  // Every page but the QR window's goes with its window (the QR window itself may not list windows).
  const others = program.pages().filter((page) => page !== qr);
  assert.ok(others.length >= 3);
  const before = await stage.records();
  await xdotool(stage.display, 'windowactivate', '--sync', mainId);
  const requested = Date.now();
  await xdotool(stage.display, 'key', 'alt+F4');
  const gone = await waitFor(() => (others.every((page) => page.isClosed()) ? Date.now() : null), { interval: 2, what: 'main and overlays gone' });
  const took = gone - requested;
  console.log(`main window and overlays gone ${took} ms after the close request`);
  // The page gives the overlays 200 ms and waits for nothing else (no stop, no answer from the
  // services); a busy machine adds its own delay on top, so the bound is 1 s scaled by the tests'
  // patience.
  assert.ok(took < patient(1000), `took ${took} ms`);
  const newer = (list, at) => list.filter((r) => r.at >= at);
  // A stop control would have been sent before the windows went; give it time to arrive.
  await never(async () => newer((await stage.records()).streamMessages, requested).filter((m) => m.message?.type === 'control')[0], {
    within: 500,
    what: 'a stop control',
  });
  const after = await stage.records();
  // The engine ends the microphone while it tears the page down, and the recorder answers an ended
  // track by ending its registration: a DELETE may still arrive. Reported, not asserted.
  const deleted = newer(after.registrations, requested).filter((r) => r.method === 'DELETE');
  console.log(`after the close request: ${deleted.length} DELETE of the call registration`);
  assert.ok(before.calls.length > 0);
  assert.equal(program.proc.exitCode, null);
  await waitFor(async () => JSON.stringify((await xWindows(stage.display)).map((w) => w.title)) === JSON.stringify([QR_TITLE]), {
    what: 'the QR window alone on the screen',
  });

  const qrX = await xWindow(stage.display, QR_TITLE);
  await xdotool(stage.display, 'windowactivate', '--sync', qrX.id);
  await xdotool(stage.display, 'key', 'alt+F4');
  const { code, signal } = await program.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
});
