// Presenting in ten target languages at once: eleven translucent overlays on a display with a window
// manager and a compositor, every one of them showing live captions of the spoken script. The
// program's GUI thread is also the engine's UI thread, which the pages' requests pass: however many
// overlays draw, the call's keep-alives must keep reaching the backend and every overlay must keep
// showing every caption.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { patient } from './harness.mjs';
import { MANY_LANGUAGES, captionDelays, keepAliveGaps, manyLanguageStage, overlays, readCaptionsSeen, startPresentation, waitFor, watchCaptionsSeen } from './stage.mjs';

// Two minutes of keep-alives, sent every 5 s. On an idle machine each arrives within a second of its
// time; a machine shared with other work gets the test's patience on top.
const KEEP_ALIVES = 25;
const LEEWAY_S = patient(1000) / 1000;
let stage, program, main;

before(async () => {
  ({ stage, program, main } = await manyLanguageStage(MANY_LANGUAGES));
});

after(async () => {
  await stage?.stop();
});

test('ten target languages: keep-alives 5 s apart and every caption in every overlay, for two minutes', async () => {
  await startPresentation(main);
  const labels = ['overlay:transcription', ...MANY_LANGUAGES.map((l) => `overlay:translation-${l}`)];
  const pages = await waitFor(
    async () => {
      const open = await overlays(program);
      return labels.every((l) => open[l]) && open;
    },
    { what: 'eleven overlays' },
  );
  for (const label of labels) await watchCaptionsSeen(pages[label]);
  const { sessionId } = await waitFor(async () => (await stage.records()).registrations.find((r) => r.method === 'POST'), { what: 'the call registered' });

  const records = await waitFor(
    async () => {
      const r = await stage.records();
      return keepAliveGaps(r, sessionId).length >= KEEP_ALIVES - 1 && r;
    },
    { timeout: 300000, interval: 1000, what: `${KEEP_ALIVES} keep-alives` },
  );
  const gaps = keepAliveGaps(records, sessionId);

  // Every utterance the stand-in finished while the keep-alives went on shows in every overlay.
  const last = records.registrations.filter((r) => r.method === 'POST' && r.sessionId === sessionId).at(-1).at;
  const delays = await waitFor(
    async () => {
      const seen = {};
      for (const label of labels) seen[label] = await readCaptionsSeen(pages[label]);
      const d = captionDelays((await stage.records()).utterances, seen, { until: last });
      return d.every((u) => Object.values(u.delays).every((x) => x !== null)) && d;
    },
    { what: 'every caption in every overlay' },
  );
  const worst = delays.map((u) => Math.max(...Object.values(u.delays))).sort((a, b) => a - b);
  console.log(`caption -> last overlay over ${worst.length} utterances: p50 ${worst[Math.floor(worst.length / 2)].toFixed(0)} ms, max ${worst.at(-1).toFixed(0)} ms`);
  assert.ok(delays.length >= 10, `only ${delays.length} utterances heard`);
  assert.deepEqual(
    gaps.filter((g) => Math.abs(g - 5) > LEEWAY_S),
    [],
    `keep-alive gaps more than ${LEEWAY_S} s off 5 s among ${gaps.map((g) => g.toFixed(2)).join(', ')}`,
  );
});
