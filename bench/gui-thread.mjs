// Where the program's CPU goes while its main window and four caption overlays animate, beside a
// bare engine showing the same pages in the same kinds of windows (frameless, translucent, on top):
// the GUI thread (the engine's UI thread too, so every page request waits on it), the whole browser
// process with its busiest threads, every process of the program, and the total per overlay.
// BENCH_SECONDS sets the measured stretch (20 s), BENCH_STRESS=1 runs `stress-ng --cpu $(nproc)`
// beside both, BENCH_PROGRAM_ENV (JSON) adds to the program's environment (for example
// '{"QSG_RHI_BACKEND":"opengl"}' keeps the windows on OpenGL whatever the machine has), BENCH_PERF
// (a file prefix) adds a `perf` profile of each browser process.
import { spawn } from 'node:child_process';
import { cpus, loadavg } from 'node:os';
import { sleep } from '../tests/e2e/harness.mjs';
import { startBare } from './lib/bare.mjs';
import { startWithOverlays } from './lib/overlay-timing.mjs';
import { cpuAccount, cores } from './lib/cpu.mjs';
import { startStress, animateOverlays, PAGES, LANGUAGES } from './lib/animation.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 20);

// The OpenGL rasterizer's worker threads: they draw what the GUI thread asks for, and it waits for them.
const rasterizer = (a) => a.threads.filter((t) => /^(llvmpipe|softpipe)/.test(t.name)).reduce((sum, t) => sum + t.share, 0);

// CPU ms per frame drawn in an overlay, from a share of one core.
const perFrame = (a, share) => ((share * 1000) / (a.fps * 4)).toFixed(2);

function report(name, a) {
  const types = Object.entries(a.byType).map(([t, x]) => `${t} ${cores(x)}`).join(', ');
  console.log(`${name}: GUI thread ${cores(a.gui)} cores, browser process ${cores(a.browser)}, all processes ${cores(a.tree)} (${types})`);
  console.log(`  GUI thread with the OpenGL rasterizer threads it waits on: ${cores(a.gui + rasterizer(a))} cores; ${a.fps.toFixed(1)} frames/s per overlay; GUI thread ${perFrame(a, a.gui)} ms per overlay frame, with the rasterizer threads ${perFrame(a, a.gui + rasterizer(a))} ms`);
  console.log(`  busiest browser threads: ${a.threads.slice(0, 8).map((t) => `${t.name} ${cores(t.share)}`).join(', ')}`);
  if (a.profile) console.log(`  profile of the browser process (share of its samples):\n${a.profile}`);
}

// BENCH_PERF=<file prefix>: `perf record` of the browser process during the measured stretch too,
// its profile summed by thread and library, then by symbol, printed afterwards.
async function measure(pid, name, overlays) {
  const account = cpuAccount(pid);
  await sleep(2000); // animations under way
  // Frames each overlay's page got to draw (animation frames): a starved window draws fewer, and
  // its CPU figures only compare per frame.
  await Promise.all(overlays.map((p) => p.evaluate(() => {
    window.__benchFrames = 0;
    const tick = () => { window.__benchFrames++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  })));
  const frames = () => Promise.all(overlays.map((p) => p.evaluate(() => window.__benchFrames))).then((xs) => xs.reduce((a, b) => a + b, 0));
  const frames0 = await frames();
  const perfFile = process.env.BENCH_PERF ? `${process.env.BENCH_PERF}-${name}.data` : null;
  const perf = perfFile ? spawn('perf', ['record', '-q', '-F', '499', '-e', 'cpu-clock', '-p', String(pid), '-o', perfFile, '--', 'sleep', String(SECONDS)], { stdio: 'ignore' }) : null;
  account.start();
  await sleep(SECONDS * 1000);
  const result = account.stop();
  result.fps = ((await frames()) - frames0) / result.seconds / overlays.length;
  if (perf) {
    await new Promise((r) => (perf.exitCode === null ? perf.on('exit', r) : r()));
    for (const sort of ['comm,dso', 'comm,sym']) {
      const out = await new Promise((resolve) => {
        const p = spawn('perf', ['report', '-q', '-i', perfFile, '--stdio', '--sort', sort, '--percent-limit', '1.5'], { stdio: ['ignore', 'pipe', 'ignore'] });
        let text = '';
        p.stdout.on('data', (c) => (text += c));
        p.on('exit', () => resolve(text));
      });
      result.profile = `${result.profile ?? ''}${out.split('\n').slice(0, 30).join('\n')}\n`;
    }
  }
  return result;
}

// The program: main window and four overlays with captions streaming in, relayed by the main window.
async function programRun() {
  const run = await startWithOverlays(LANGUAGES, { compositor: true, env: JSON.parse(process.env.BENCH_PROGRAM_ENV ?? '{}') });
  try {
    const snapshots = {};
    await animateOverlays(run.main, run.overlays);
    await sleep(1500);
    // What the windows show, for the bare engine to show the same.
    snapshots['/index.html'] = await run.main.evaluate(() => document.documentElement.innerHTML);
    snapshots['/overlay.html'] = await run.overlays[0].evaluate(() => document.documentElement.innerHTML);
    return { account: await measure(run.program.pid, 'program', run.overlays), snapshots };
  } finally {
    await run.stop();
  }
}

// The bare engine: the same pages in the same kinds of windows, showing what the program's windows
// showed, with the same text changes and animations.
async function bareRun(snapshots, name, env) {
  const bare = await startBare(PAGES, { snapshots, env });
  try {
    const overlays = bare.pages.filter((p) => new URL(p.url()).pathname === '/overlay.html');
    await animateOverlays(null, overlays);
    return await measure(bare.pid, name, overlays);
  } finally {
    await bare.stop();
  }
}

console.log(`load average at the start: ${loadavg().map((x) => x.toFixed(1)).join(' ')}; ${cpus().length} cores; ${SECONDS} s measured`);
const stress = process.env.BENCH_STRESS === '1' ? startStress() : null;
try {
  const program = await programRun();
  // The bare engine as Qt sets it up by itself (OpenGL, whatever renders it), and drawing in
  // software as the program chooses on a machine without a graphics card.
  const bare = await bareRun(program.snapshots, 'bare', {});
  const bareSoftware = await bareRun(program.snapshots, 'bare-software', { QT_QUICK_BACKEND: 'software' });
  report('program, main + 4 animating overlays', program.account);
  report('bare engine, same pages and windows, as Qt sets it up', bare);
  report('bare engine, same pages and windows, drawing in software', bareSoftware);
  const p = program.account;
  for (const [name, b] of [['bare as set up by Qt', bare], ['bare in software', bareSoftware]]) {
    console.log(`program / ${name}: GUI thread ${(p.gui / b.gui).toFixed(2)} (goal <= 1.2), per frame ${(p.gui / p.fps / (b.gui / b.fps)).toFixed(2)}; with the rasterizer threads ${((p.gui + rasterizer(p)) / (b.gui + rasterizer(b))).toFixed(2)}; browser process ${(p.browser / b.browser).toFixed(2)}`);
  }
  console.log(`program's total CPU per overlay ${cores(p.tree / 4)} cores (bare as set up by Qt ${cores(bare.tree / 4)}, in software ${cores(bareSoftware.tree / 4)})`);
} finally {
  stress?.stop();
}
