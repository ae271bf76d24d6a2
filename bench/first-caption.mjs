// From "Start presentation" to the first caption painted in the speaker overlay, in the real program
// against the stand-ins with the fake microphone playing the spoken script; beside it, in the same
// run, the stand-in's own time from the first audio of that utterance to sending its transcription.
// The program's own share is split into the overlay window's creation, the connection of the
// realtime link, and the relay and paint of the caption. Every time is on the stand-in's clock.
//   FIRST_CAPTION_RUNS (default 3): presentations started one after the other in one program run
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { overlays, press, stopPresentation } from '../tests/e2e/stage.mjs';
import { clockOffset, installEmitProbe, ms, percentile, readProbe } from './lib.mjs';
import { BUILT_IN, presentation } from './presentation.mjs';

const RUNS = Number(process.env.FIRST_CAPTION_RUNS ?? 3);
const LABEL = 'overlay:transcription';

const run = await presentation({ languages: ['ko'], start: false });
const { stage, main, program } = run;

/** Puts the first-caption probe into the speaker overlay as soon as its page exists. */
async function probeOverlay(since) {
  const page = await waitFor(
    async () => {
      const open = await overlays(program);
      const p = open[LABEL];
      if (!p) return null;
      // A page of an earlier presentation still closing is not the one.
      const origin = await p.evaluate(() => performance.timeOrigin).catch(() => 0);
      return origin > since - 5000 ? p : null;
    },
    { timeout: 30000, interval: 10, what: 'the speaker overlay' },
  );
  await page.evaluate(() => {
    const now = () => performance.timeOrigin + performance.now();
    const probe = (window.__firstCaption = { missed: false, bubbleAt: null, textAt: null, paintedAt: null, connectedAt: null });
    // A caption is transcribed text; a listening bubble only says "Listening...".
    const hasCaption = () =>
      [...document.querySelectorAll('.speech-bubble-geometry:is([data-status="streaming"], [data-status="complete"])')].some((b) => /\w/.test(b.textContent ?? ''));
    const look = () => {
      const bubble = document.querySelector('.speech-bubble-geometry');
      if (bubble && probe.bubbleAt === null) probe.bubbleAt = now();
      if (probe.connectedAt === null && document.querySelector('.overlay-wrapper') && !document.querySelector('.connection-status-banner')) {
        probe.connectedAt = now();
      }
      const texted = hasCaption();
      if (texted && probe.textAt === null) {
        probe.textAt = now();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => (probe.paintedAt = now());
          channel.port2.postMessage(null);
        });
      }
    };
    probe.missed = hasCaption();
    look();
    new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
  });
  return page;
}

const rows = [];
try {
  const mainOffset = await clockOffset(main, BUILT_IN.backend);
  await installEmitProbe(main);
  for (let i = 0; i < RUNS; i++) {
    if (i > 0) {
      await stopPresentation(main);
      await sleep(3000);
    }
    await readProbe(main, { clear: true });
    const from = (await stage.records()).registrations.length;
    const keysFrom = (await stage.records()).keyRequests.length;
    const sdpFrom = (await stage.records()).sdpRequests.length;
    await main.evaluate(() => {
      window.__benchClickedAt = null;
      document.addEventListener('click', () => (window.__benchClickedAt ??= performance.timeOrigin + performance.now()), { capture: true, once: true });
    });
    const pressed = press(main, '.presentation-button:not(.active)');
    const page = await probeOverlay(Date.now());
    await pressed;
    const clicked = (await main.evaluate(() => window.__benchClickedAt)) + mainOffset.offset;
    const probe = await waitFor(() => page.evaluate(() => (window.__firstCaption.paintedAt ? window.__firstCaption : null)), {
      timeout: 60000,
      what: 'the first caption painted',
    });
    const offset = (await clockOffset(page, BUILT_IN.backend)).offset;
    const paint = await page.evaluate(() => ({
      origin: performance.timeOrigin,
      firstPaint: performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')?.startTime ?? null,
    }));
    const records = await stage.records();
    const relayed = (await readProbe(main)).firstEmit;
    const m = (x) => (x === undefined ? NaN : x + mainOffset.offset);
    const registration = records.registrations.slice(from).find((r) => r.method === 'POST');
    const utterance = records.utterances.find((u) => u.callId === registration?.callId && u.transcriptSentAt);
    // The stand-in logs its request times with a millisecond clock of the same epoch.
    const keyAt = records.keyRequests[keysFrom]?.at;
    const sdpAt = records.sdpRequests[sdpFrom]?.at;
    const t = (x) => (x === null || x === undefined ? NaN : x + offset);
    rows.push({
      missed: probe.missed,
      total: t(probe.paintedAt) - clicked,
      windowOpened: paint.origin + offset - clicked,
      windowPainted: paint.firstPaint === null ? NaN : paint.origin + paint.firstPaint + offset - clicked,
      keyRequest: keyAt - clicked,
      sdpRequest: sdpAt - clicked,
      registered: (registration?.at ?? NaN) - clicked,
      connectedShown: t(probe.connectedAt) - clicked,
      listening: t(probe.bubbleAt) - clicked,
      firstAudio: (utterance?.firstAudioAt ?? NaN) - clicked,
      standIn: (utterance?.transcriptSentAt ?? NaN) - (utterance?.firstAudioAt ?? NaN),
      relayPaint: t(probe.paintedAt) - (utterance?.transcriptSentAt ?? NaN),
      transport: m(relayed['conversation.item.input_audio_transcription.delta']) - (utterance?.transcriptSentAt ?? NaN),
      ownShare: t(probe.paintedAt) - m(relayed['conversation.item.input_audio_transcription.delta']),
      startedTransport: m(relayed['input_audio_buffer.speech_started']) - (utterance?.firstAudioAt ?? NaN),
    });
  }
  console.log(`"Start presentation" -> first caption painted in the speaker overlay, ${RUNS} presentations in one run (ms after the press, stand-in clock):`);
  const columns = [
    ['total: press -> first caption painted', 'total'],
    ['  speaker overlay page created', 'windowOpened'],
    ['  speaker overlay first painted', 'windowPainted'],
    ['  key request at the stand-in', 'keyRequest'],
    ['  offer at the stand-in', 'sdpRequest'],
    ['  call registered', 'registered'],
    ['  "connected" shown in the overlay', 'connectedShown'],
    ['  first audio of the utterance at the stand-in', 'firstAudio'],
    ['  "Listening..." bubble shown', 'listening'],
    ["stand-in's own: first audio -> transcription sent", 'standIn'],
    ['transcription sent -> painted', 'relayPaint'],
    ['  of it: stand-in peer -> main page relays it (transport)', 'transport'],
    ['  of it: main page relays it -> painted (the program)', 'ownShare'],
    ['(speech start sent -> main page relays it, transport)', 'startedTransport'],
  ];
  for (const [label, key] of columns) {
    const values = rows.map((r) => r[key]);
    console.log(`  ${label.padEnd(56)} ${values.map((v) => ms(v).padStart(10)).join(' ')}   median ${ms(percentile(values.filter(Number.isFinite), 50))}`);
  }
  const share = rows.map((r) => r.total - r.standIn);
  console.log(`  program's share (total - stand-in's own): ${share.map((v) => ms(v)).join(', ')}; of it, before the first audio reached the stand-in (window, connect, the microphone's lead-in): ${rows.map((r) => ms(r.firstAudio)).join(', ')}`);
  if (rows.some((r) => r.missed)) console.log('  note: a caption was already shown when the probe arrived in one run; its time is late');
} finally {
  await run.stop();
}
