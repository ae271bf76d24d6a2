// Presenting in many target languages at once, one overlay each (and the speaker's), with the spoken
// script from the fake microphone on the stage's display (window manager and compositor). Per count
// of languages, without added load and beside `stress-ng --cpu $(nproc)`:
//   - the gaps between the call's keep-alives at the backend (sent every 5 s; the goal is 4-6 s),
//   - CPU of the GUI thread (also the engine's UI thread, which every page request passes), of the
//     browser process and of the whole program,
//   - caption -> last overlay: from the stand-in sending an utterance's captions to the last overlay
//     showing its finished caption (p50 / p95; the goal is p95 within 1 s), and captions not shown,
//   - with BENCH_FRAMES=1, how often the overlays' pages ran an animation frame (mean over the
//     overlays); off by default, since the counting itself runs a frame 60 times a second in each.
// The overlays are watched over the debugging port only at the start and the end: with BENCH_DETACH=1
// (the default) the debugger is disconnected in between, so the keep-alive gaps and CPU figures are
// the program's alone.
//   BENCH_COUNTS    counts of target languages (default "2,5,10")
//   BENCH_SECONDS   the measured stretch per run (default 60)
//   BENCH_STRESS    "both" (default), "0" without added load only, "1" beside stress-ng only
//   BENCH_DETACH    "1" (default) disconnect the debugger while measuring; "0" keep it
//   BENCH_PROGRAM_ENV (JSON) added to the program's environment
import { chromium } from '../tests/node_modules/playwright-core/index.mjs';
import { cpus, loadavg } from 'node:os';
import { sleep } from '../tests/e2e/harness.mjs';
import { BUILT_IN, MANY_LANGUAGES, captionDelays, keepAliveGaps, manyLanguageStage, readCaptionsSeen, watchCaptionsSeen } from '../tests/e2e/stage.mjs';
import { cpuAccount, cores } from './lib/cpu.mjs';
import { startStress } from './lib/animation.mjs';
import { clockOffset, percentile } from './lib.mjs';
import { alive, begin } from './presentation.mjs';

const COUNTS = (process.env.BENCH_COUNTS ?? '2,5,10').split(',').map(Number);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 60);
const STRESS = process.env.BENCH_STRESS ?? 'both';
const DETACH = process.env.BENCH_DETACH !== '0';
const FRAMES = process.env.BENCH_FRAMES === '1';
// How long after the stretch a caption sent in it may still show; later, it counts as not shown.
const LATE_MS = 30000;
const ENV = JSON.parse(process.env.BENCH_PROGRAM_ENV ?? '{}');
// A starved page may answer late or never: no reading waits longer.
const READ_LIMIT_MS = 60000;

const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
const fixed = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : 'n/a');
const bounded = (promise, fallback) =>
  Promise.race([promise.catch(() => fallback), new Promise((resolve) => setTimeout(() => resolve(fallback), READ_LIMIT_MS).unref())]);

// In an overlay: counts animation frames from now on (read with `readFrames`).
const countFrames = (page) =>
  page.evaluate(() => {
    const f = (window.__benchFrames ??= { n: 0, since: performance.now() });
    const tick = () => {
      f.n++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
const readFrames = (page) => page.evaluate(() => (window.__benchFrames.n * 1000) / (performance.now() - window.__benchFrames.since));

/** The pages of the program's windows by label, over a fresh debugging connection. */
async function reconnect(program) {
  program.browser = await chromium.connectOverCDP(`http://127.0.0.1:${program.port}`, { noDefaults: true, timeout: READ_LIMIT_MS });
  const out = {};
  for (const page of program.pages()) {
    const label = await bounded(page.evaluate(() => globalThis.__VESSA_INTERNALS__?.metadata?.currentWindow?.label ?? null), null);
    if (label) out[label] = page;
  }
  return out;
}

async function measure(count, stressed) {
  const languages = MANY_LANGUAGES.slice(0, count);
  const { stage, program, main } = await manyLanguageStage(languages, { env: ENV });
  const stress = stressed ? startStress() : null;
  try {
    const run = { stage, program, main };
    await begin(run, languages);
    const labels = Object.keys(run.pages).sort();
    for (const page of Object.values(run.pages)) {
      await watchCaptionsSeen(page);
      if (FRAMES) await countFrames(page);
    }
    const { offset } = await clockOffset(main, BUILT_IN.backend, 20);
    // Only keep-alives and captions inside the stretch count: the start is measured elsewhere.
    const from = Date.now();
    if (DETACH) await program.browser.close();
    const loadBefore = load();
    const account = cpuAccount(program.pid);
    account.start();
    await sleep(SECONDS * 1000);
    const cpu = account.stop();
    const until = Date.now();
    const loadAfter = load();
    const records = await stage.records();
    const registrations = { ...records, registrations: records.registrations.filter((r) => r.at >= from && r.at <= until) };
    const gaps = keepAliveGaps(registrations, run.sessionId);
    const pages = DETACH ? await bounded(reconnect(program), {}) : Object.fromEntries(labels.map((l) => [l, run.pages[l]]));
    // Captions sent in the stretch: a late one is waited for up to LATE_MS after it, then not shown.
    const fps = [];
    let answered = 0;
    let seen = {};
    let delays = [];
    const lateEnd = Date.now() + LATE_MS;
    do {
      answered = 0;
      seen = {};
      for (const label of labels) {
        const log = pages[label] ? await bounded(readCaptionsSeen(pages[label]), null) : null;
        if (log) answered++;
        seen[label] = log ?? [];
      }
      delays = captionDelays(records.utterances, seen, { offset, from, until });
      if (delays.every((u) => Object.values(u.delays).every((d) => d !== null))) break;
      await sleep(1000);
    } while (Date.now() < lateEnd);
    for (const label of labels) {
      const f = pages[label] && FRAMES ? await bounded(readFrames(pages[label]), NaN) : NaN;
      if (Number.isFinite(f)) fps.push(f);
    }
    const last = delays.map((u) => (Object.values(u.delays).some((d) => d === null) ? Infinity : Math.max(...Object.values(u.delays))));
    const shown = last.filter(Number.isFinite);
    const unseen = delays.flatMap((u) => Object.entries(u.delays).filter(([, d]) => d === null).map(([l]) => `${l} (sent ${((until - u.sentAt) / 1000).toFixed(0)} s before the end)`));
    return {
      count,
      stressed,
      loadBefore,
      loadAfter,
      gaps,
      outside: gaps.filter((g) => g < 4 || g > 6).length,
      cpu,
      utterances: delays.length,
      missing: last.length - shown.length,
      unseen,
      p50: percentile(last, 50),
      p95: percentile(last, 95),
      fps: fps.length ? fps.reduce((a, b) => a + b, 0) / fps.length : NaN,
      answered,
      overlays: labels.length,
      alive: alive(program),
    };
  } finally {
    stress?.stop();
    await program.stop().catch(() => {});
    await stage.stop();
  }
}

function report(r) {
  const kind = r.stressed ? `beside stress-ng --cpu ${cpus().length}` : 'without added load';
  console.log(`${r.count} target languages (${r.overlays} overlays), ${kind}, ${SECONDS} s, load average ${r.loadBefore} before, ${r.loadAfter} after${DETACH ? ', debugger detached' : ''}:`);
  const g = r.gaps;
  console.log(`  keep-alives at the backend: ${g.length + 1}, gaps min ${fixed(Math.min(...g))} s, max ${fixed(Math.max(...g))} s, ${r.outside} outside 4-6 s (goal: none)`);
  console.log(`  CPU: GUI thread ${cores(r.cpu.gui)} cores, browser process ${cores(r.cpu.browser)}, whole program ${cores(r.cpu.tree)}`);
  const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : 'not shown');
  console.log(`  caption -> last overlay: p50 ${ms(r.p50)}, p95 ${ms(r.p95)} over ${r.utterances} utterances, ${r.missing} not shown in every overlay within ${LATE_MS / 1000} s after the stretch (goal: p95 <= 1000 ms, none missing)`);
  if (r.unseen.length) console.log(`  not shown: ${r.unseen.slice(0, 12).join(', ')}${r.unseen.length > 12 ? ', …' : ''}`);
  console.log(`  ${r.answered} of ${r.overlays} overlays answered the debugger at the end${r.alive ? '' : '; the program had ended'}`);
  if (FRAMES) console.log(`  overlays ran ${fixed(r.fps, 1)} animation frames/s on average`);
}

console.log(`load average at the start: ${load()}; ${cpus().length} cores; counts ${COUNTS.join(', ')}; ${SECONDS} s per run`);
const kinds = STRESS === 'both' ? [false, true] : STRESS === '1' ? [true] : [false];
for (const count of COUNTS) {
  for (const stressed of kinds) {
    try {
      report(await measure(count, stressed));
    } catch (error) {
      console.log(`${count} target languages${stressed ? ' beside stress-ng' : ''}: the run failed: ${error.message.split('\n')[0]}`);
    }
  }
}
