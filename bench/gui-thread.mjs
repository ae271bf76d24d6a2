// Where the program's CPU goes while it presents, beside a bare engine doing the same drawing, both
// at the same time on the same machine. The program: a real presentation on the stage, its main
// window and four caption overlays (speaker captions and three translations) showing the stand-in's
// captions of the spoken script from the fake microphone, with their listening dots, wave bars and
// cursors. The bare engine: `bench/bare_window` on the program's drawing path (the program draws in
// software without a graphics card), showing the same pages in the same kinds of windows (frameless,
// translucent, on top, 600 x 300), each overlay holding what the program's showed while its
// animations ran. Its animations follow the program's: every quarter second each bare overlay's
// endless animations are paused or resumed as the program's overlay of the same path has them at that
// moment, so both sides animate for the same share of the time (its text stands still). Each side's
// running animations are sampled through the stretch and reported, and the ratio is printed only
// where the shares, the drawing path and the windows agree.
// Reported for both and as program / bare: the GUI thread (the engine's UI thread too, so every page
// request waits on it), the whole browser process with its busiest threads, every process of each,
// and the frames each overlay drew.
//   BENCH_SECONDS   the measured stretch (20 s)
//   BENCH_STRESS    "both" (default): a quiet stretch, then one beside `stress-ng --cpu $(nproc)`;
//                   "0" only the quiet one; "1" only the loaded one
//   BENCH_PERF      a file prefix: adds a `perf` profile of each browser process
//   BENCH_PROGRAM_ENV  (JSON) adds to the program's environment
import { spawn } from 'node:child_process';
import { cpus } from 'node:os';
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { sameDrawingPath, startBare } from './lib/bare.mjs';
import { cpuAccount, cores } from './lib/cpu.mjs';
import { startStress } from './lib/animation.mjs';
import { comparable, drawingPath, loadAverage } from './lib.mjs';
import { presentation } from './presentation.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 20);
const STRESS = process.env.BENCH_STRESS ?? 'both';
const LANGUAGES = ['ko', 'ja', 'de'];
// A starved page may answer late or not at all: no reading waits longer than this.
const READ_LIMIT_MS = 30000;

const load = loadAverage;
// How often the bare overlays' animations are set to the program's.
const FOLLOW_MS = 250;

/** `promise`, or `fallback` once `ms` have passed without it. */
const bounded = (promise, ms, fallback) =>
  Promise.race([promise.catch(() => fallback), new Promise((resolve) => setTimeout(() => resolve(fallback), ms).unref())]);

// In an overlay: counts its animation frames, and every 250 ms the CSS animations running without end
// (listening dots, wave bars, cursor) in it, from now until `readSampling`.
function startSampling(page) {
  return page.evaluate(() => {
    let s = window.__benchSampling;
    if (!s) {
      s = window.__benchSampling = {};
      const tick = () => {
        s.frames++;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }
    Object.assign(s, { frames: 0, samples: 0, animated: 0, animations: 0, since: performance.now() });
    clearInterval(s.timer);
    s.timer = setInterval(() => {
      const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations === Infinity).length;
      s.samples++;
      s.animations += running;
      if (running > 0) s.animated++;
    }, 250);
  });
}
const readSampling = (page) =>
  bounded(
    page.evaluate(() => {
      const s = window.__benchSampling;
      clearInterval(s.timer);
      return { fps: (s.frames * 1000) / (performance.now() - s.since), samples: s.samples, animated: s.animated, animations: s.animations };
    }),
    READ_LIMIT_MS,
    null,
  );

/** `perf record` of a process for the stretch, when BENCH_PERF asks for it; `report()` reads it. */
function perfRecord(pid, name) {
  if (!process.env.BENCH_PERF) return null;
  const file = `${process.env.BENCH_PERF}-${name}.data`;
  const perf = spawn('perf', ['record', '-q', '-F', '499', '-e', 'cpu-clock', '-p', String(pid), '-o', file, '--', 'sleep', String(SECONDS)], { stdio: 'ignore' });
  return {
    async report() {
      await new Promise((r) => (perf.exitCode === null ? perf.on('exit', r) : r()));
      let text = '';
      for (const sort of ['comm,dso', 'comm,sym']) {
        text += await new Promise((resolve) => {
          const p = spawn('perf', ['report', '-q', '-i', file, '--stdio', '--sort', sort, '--percent-limit', '1.5'], { stdio: ['ignore', 'pipe', 'ignore'] });
          let out = '';
          p.stdout.on('data', (c) => (out += c));
          p.on('exit', () => resolve(`${out.split('\n').slice(0, 30).join('\n')}\n`));
        });
      }
      return text;
    },
  };
}

// Whether the overlay runs an endless animation now.
const animating = () => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations === Infinity);

// In a bare overlay: resumes its endless animations, or pauses them, as `on` says.
function setAnimating(on) {
  for (const a of document.getAnimations()) {
    if (a.effect?.getComputedTiming().iterations !== Infinity) continue;
    if (on && a.playState === 'paused') a.play();
    if (!on && a.playState === 'running') a.pause();
  }
}

/**
 * Until `stop()`: every FOLLOW_MS, each bare overlay's endless animations run exactly when those of
 * the program's overlay showing the same page run. `pairs` are [program page, bare page]. Each side
 * gets one debugger call per overlay and turn, so the following costs both alike.
 */
function followAnimations(pairs) {
  let going = true;
  const done = (async () => {
    while (going) {
      const turn = sleep(FOLLOW_MS);
      await Promise.all(
        pairs.map(async ([program, bare]) => {
          const on = await bounded(program.evaluate(animating), FOLLOW_MS * 4, null);
          if (on !== null) await bounded(bare.evaluate(setAnimating, on), FOLLOW_MS * 4, null);
        }),
      );
      await turn;
    }
  })();
  return {
    async stop() {
      going = false;
      await done;
    },
  };
}

/** One stretch with both sides measured at once: {program, bare}, each {gui, browser, tree, …, overlays}. */
async function stretch(sides, name) {
  for (const side of sides) await Promise.all(side.overlays.map((p) => bounded(startSampling(p), READ_LIMIT_MS)));
  const accounts = sides.map((side) => cpuAccount(side.pid));
  const perfs = sides.map((side) => perfRecord(side.pid, `${name}-${side.name}`));
  for (const a of accounts) a.start();
  await sleep(SECONDS * 1000);
  const results = accounts.map((a) => a.stop());
  for (const [i, side] of sides.entries()) {
    const r = results[i];
    const samples = await Promise.all(side.overlays.map(readSampling));
    const answered = samples.filter(Boolean);
    r.unanswered = samples.length - answered.length;
    r.fps = answered.reduce((sum, s) => sum + s.fps, 0) / Math.max(1, answered.length);
    const count = answered.reduce((sum, s) => sum + s.samples, 0);
    r.animatedShare = answered.reduce((sum, s) => sum + s.animated, 0) / count;
    r.animationsMean = answered.reduce((sum, s) => sum + s.animations, 0) / count / Math.max(1, answered.length);
    r.profile = perfs[i] ? await perfs[i].report() : null;
  }
  return { program: results[0], bare: results[1] };
}

function report(name, a) {
  const types = Object.entries(a.byType).map(([t, x]) => `${t} ${cores(x)}`).join(', ');
  console.log(`  ${name}: GUI thread ${cores(a.gui)} cores, browser process ${cores(a.browser)}, all processes ${cores(a.tree)} (${types})`);
  const perFrame = a.fps > 0 ? `, GUI thread ${((a.gui * 1000) / (a.fps * 4)).toFixed(2)} ms per overlay frame` : '';
  const missing = a.unanswered ? `; ${a.unanswered} overlays too starved to answer` : '';
  console.log(`    ${a.fps.toFixed(1)} frames/s per overlay${perFrame}; endless animations running in ${(a.animatedShare * 100).toFixed(0)} % of the samples, ${a.animationsMean.toFixed(1)} per overlay on average${missing}`);
  console.log(`    busiest browser threads: ${a.threads.slice(0, 6).map((t) => `${t.name} ${cores(t.share)}`).join(', ')}`);
  if (a.profile) console.log(`    profile of the browser process (share of its samples):\n${a.profile}`);
}

// What makes the two sides' figures comparable: the drawing path, the windows and how much of the
// time each side's overlays animated (in % of the samples; alike within ANIMATION_POINTS).
const ANIMATED = 'overlays animating (% of the samples)';
const ANIMATION_POINTS = 5;
function conditions(side, a) {
  return {
    'drawing path': side.drawing,
    'windows (inside)': side.windows,
    'pages shown': 'main + 4 overlays of a presentation',
    [ANIMATED]: Math.round(a.animatedShare * 100),
    'measured at once': 'yes',
  };
}

function compare(p, b) {
  const ratio = (x, y) => (y > 0 ? (x / y).toFixed(2) : 'n/a');
  const perFrame = p.fps > 0 && b.fps > 0 ? ratio(p.gui / p.fps, b.gui / b.fps) : 'n/a';
  console.log(`  program / bare: GUI thread ${ratio(p.gui, b.gui)} (goal <= 1.2; per frame drawn ${perFrame}), browser process ${ratio(p.browser, b.browser)}, all processes ${ratio(p.tree, b.tree)}`);
}

// Waits until the overlay runs an endless animation (a bubble listening or streaming), then answers
// its markup; after `ms` without one, its markup as it is.
async function animatedMarkup(page, ms) {
  await waitFor(
    () => page.evaluate(() => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations === Infinity)),
    { timeout: ms, interval: 20, what: 'an animation' },
  ).catch(() => {});
  return page.evaluate(() => document.documentElement.innerHTML);
}

console.log(`load average at the start: ${load()}; ${cpus().length} cores; ${SECONDS} s measured per stretch`);
const run = await presentation({ languages: LANGUAGES, env: JSON.parse(process.env.BENCH_PROGRAM_ENV ?? '{}') });
let bare = null;
let follow = null;
try {
  const labels = Object.keys(run.pages).sort();
  const overlays = labels.map((l) => run.pages[l]);
  // Captions of the spoken script under way in every overlay before anything is taken.
  await waitFor(() => run.pages['overlay:transcription'].evaluate(() => document.querySelector('.speech-bubble-geometry[data-status="complete"]') !== null), {
    timeout: 90000,
    what: 'the first caption',
  });
  const snapshots = { '/index.html': await run.main.evaluate(() => document.documentElement.innerHTML) };
  const paths = ['/index.html'];
  for (const page of overlays) {
    const url = new URL(page.url());
    paths.push(url.pathname + url.search);
    snapshots[url.pathname + url.search] = await animatedMarkup(page, 30000);
  }
  const programDrawing = await drawingPath(run.program.browser);
  bare = await startBare(paths, { snapshots, env: sameDrawingPath(programDrawing) });
  const pathOf = (page) => {
    const url = new URL(page.url());
    return url.pathname + url.search;
  };
  // The bare overlays in the order of the program's, page by page.
  const bareOverlays = overlays.map((page) => bare.pages.find((b) => pathOf(b) === pathOf(page)));
  const windows = async (pages) => (await Promise.all(pages.map((p) => p.evaluate(() => `${innerWidth}x${innerHeight}`)))).join(', ');
  const sides = [
    { name: 'program', pid: run.program.pid, overlays, drawing: programDrawing, windows: await windows([run.main, ...overlays]) },
    { name: 'bare', pid: bare.pid, overlays: bareOverlays, drawing: await drawingPath(bare.browser), windows: await windows([bare.pages.find((p) => pathOf(p) === '/index.html'), ...bareOverlays]) },
  ];
  follow = followAnimations(overlays.map((page, i) => [page, bareOverlays[i]]));
  await sleep(2000); // the bare's pages drawn and following the program's animations
  const kinds = STRESS === 'both' ? ['quiet', 'stress'] : STRESS === '1' ? ['stress'] : ['quiet'];
  for (const kind of kinds) {
    const stress = kind === 'stress' ? startStress() : null;
    try {
      if (stress) await sleep(2000); // every core taken before the stretch starts
      const loadBefore = load();
      const r = await stretch(sides, kind);
      console.log(`${kind === 'stress' ? `beside stress-ng --cpu ${cpus().length}` : 'without added load'} (load average ${loadBefore} before, ${load()} after), main + 4 overlays presenting, ${SECONDS} s:`);
      report('program', r.program);
      report('bare engine, same pages, windows and drawing path, animating as the program did', r.bare);
      if (comparable(conditions(sides[0], r.program), conditions(sides[1], r.bare), { [ANIMATED]: ANIMATION_POINTS })) compare(r.program, r.bare);
    } finally {
      stress?.stop();
    }
  }
} finally {
  await follow?.stop();
  await bare?.stop();
  await run.stop();
}
