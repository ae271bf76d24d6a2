// Main's longest wait for its calls while another window, or the speech service, floods the console
// with long lines built to be slow to mask, beside an idle stretch of the same length in the same
// program. Main calls "plugin:app|version" back to back the whole time and every wait is kept.
//   1. The QR window (no grant needed for console lines) writes 100 warnings of 16 KiB each, in
//      shapes that made the masker's patterns backtrack, in one task.
//   2. A presentation (speaker captions, no translations) whose speech service sends 100 transcript
//      deltas, each with a 16 KB item id of the same kind: the speaker overlay warned of each unknown
//      item with its id.
//   BENCH_LINES   lines (and frames) per flood (100)
//   BENCH_PART    "qr", "speech" or "both" (default)
import { cpus, loadavg } from 'node:os';
import { Display, Program, sleep, waitFor, withShellModule } from '../tests/e2e/harness.mjs';
import { percentile } from './lib.mjs';
import { presentation } from './presentation.mjs';

const LINES = Number(process.env.BENCH_LINES ?? 100);
const PART = process.env.BENCH_PART ?? 'both';
const LINE_CHARS = 16 * 1024;
// How long main keeps calling after a flood was sent (and, for the QR window, was written).
const TAIL_MS = 3000;

const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');
const line = (unit) => unit.repeat(Math.ceil(LINE_CHARS / unit.length)).slice(0, LINE_CHARS);
const SHAPES = { 'key={"': line('key={"'), 'x password=[{"': `x password=${line('[{"')}`.slice(0, LINE_CHARS), 'eyJ-': line('eyJ-') };

/** Starts main calling back to back; `stop()` ends it and answers every wait in ms. */
async function callsFrom(main) {
  await main.evaluate(() => {
    window.__benchWaits = [];
    window.__benchCalling = true;
    (async () => {
      while (window.__benchCalling) {
        const t = performance.now();
        await __VESSA_INTERNALS__.invoke('plugin:app|version');
        window.__benchWaits.push(performance.now() - t);
      }
    })();
  });
  await waitFor(() => main.evaluate(() => window.__benchWaits.length >= 100), { what: 'main calling' });
  return {
    stop: () =>
      main.evaluate(() => {
        window.__benchCalling = false;
        return window.__benchWaits;
      }),
  };
}

/** One stretch: main calling while `flood()` runs, then for TAIL_MS; prints main's waits. */
async function stretch(main, name, flood) {
  const before = load();
  const calls = await callsFrom(main);
  const started = Date.now();
  await flood();
  await sleep(TAIL_MS);
  const waits = await calls.stop();
  const seconds = (Date.now() - started) / 1000;
  console.log(
    `  ${name}: main's longest wait ${Math.max(...waits).toFixed(1)} ms, p99 ${percentile(waits, 99).toFixed(2)} ms, ` +
      `${Math.round(waits.length / seconds)} calls/s over ${seconds.toFixed(1)} s (load ${before} before, ${load()} after)`,
  );
}

const count = (text, part) => text.split(part).length - 1;

async function qrPart() {
  const display = await Display.start();
  const program = await Program.start({ display });
  try {
    const main = await program.window('main');
    await withShellModule(main);
    await main.evaluate(
      () =>
        new Promise((resolve) => {
          const w = new VessaShell.WebviewWindow('qrcode', { url: 'qr.html?content=x', title: 'QR' });
          w.once('vessa://created', resolve);
        }),
    );
    const qr = await program.window('qrcode');
    console.log(`QR window writes ${LINES} warnings of ${LINE_CHARS} characters in one task:`);
    await stretch(main, 'idle', async () => {});
    for (const [shape, text] of Object.entries(SHAPES)) {
      const from = program.output.length;
      const lines = Array.from({ length: LINES }, (_, i) => `${i} ${text}`.slice(0, LINE_CHARS));
      await stretch(main, `lines of ${shape}`, async () => {
        await qr.evaluate((all) => all.forEach((l) => console.warn(l)), lines);
        // Written, or the rest dropped with a notice.
        await waitFor(() => count(program.output.slice(from), 'js: ') >= LINES || program.output.slice(from).includes('dropped unwritten'), {
          timeout: 600000,
          what: 'the lines written',
        });
      });
    }
  } finally {
    await program.stop();
    await display.stop();
  }
}

async function speechPart() {
  const run = await presentation({ languages: [], deaf: true });
  try {
    const call = { sessionId: run.sessionId };
    console.log(`speech service sends ${LINES} transcript deltas, each with a ${LINE_CHARS}-character item id:`);
    await stretch(run.main, 'idle', async () => {});
    for (const [shape, text] of Object.entries(SHAPES)) {
      const frames = Array.from({ length: LINES }, (_, i) =>
        JSON.stringify({ type: 'conversation.item.input_audio_transcription.delta', event_id: `e${i}`, item_id: `${i}${text}`.slice(0, LINE_CHARS), content_index: 0, delta: 'x' }),
      );
      // In parts: the stand-in takes at most 1 MiB per request.
      await stretch(run.main, `item ids of ${shape}`, async () => {
        for (let i = 0; i < frames.length; i += 20) await run.stage.speech.control('/control/call/send', { ...call, frames: frames.slice(i, i + 20) });
      });
    }
  } finally {
    await run.stop();
  }
}

console.log(`load average at the start: ${load()}; ${cpus().length} cores; program ${process.env.PARLANDO_BIN ?? 'build/app/parlando'}`);
if (PART !== 'speech') await qrPart();
if (PART !== 'qr') await speechPart();
