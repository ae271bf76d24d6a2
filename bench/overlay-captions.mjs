// The caption list at scale in the program's own engine: one translation overlay window of the real
// program holding 100 / 1,000 / 5,000 / 10,000 captions, and the time of each further caption event from
// its arrival in the overlay page to the changed bubble painted. The events are those of live
// utterances (a new bubble, its stages, a growing translation), relayed by the main window as in a
// presentation. Prints p50/p95/p99 per size and where the time goes; never fails.
//
// Runs twice: with frames on the display's 60 Hz clock (what a presenter gets: each change waits for
// the next frame), and with frames as soon as the work is done (the work per event alone).
// BENCH_FRAMES=clock or =free runs one of them. BENCH_PROFILE=1 adds the overlay's script time per
// function, BENCH_TRACE=1 the engine's own trace per stage (only the "devtools.timeline" category by
// default: some other categories make this engine's renderer abort).
import { loadavg } from 'node:os';
import { percentile, fixed, spread, startWithOverlays, instrumentOverlay, fill, timeMessages, engineMetrics } from './lib/overlay-timing.mjs';

const SIZES = (process.env.BENCH_CAPTIONS ?? '100,1000,5000,10000').split(',').map(Number);
const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 300);
const WARM_UP = 30;

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

// Where the overlay's script time goes: self time per function over 50 events, from the engine's
// sampling profiler.
async function profileScript(run, session, u) {
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 100 });
  await session.send('Profiler.start');
  await timeMessages(run.main, run.overlays, 50, u);
  const { profile } = await session.send('Profiler.stop');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const deltas = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i] ?? 0) / 1000);
  });
  for (const [k, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${(t / 50).toFixed(3).padStart(8)} ms/event  ${k}`);
}

async function traceEvents(run, overlay, u) {
  const browser = run.program.browser;
  await browser.startTracing(overlay, { categories: (process.env.BENCH_TRACE_CATEGORIES ?? 'devtools.timeline').split(',') });
  await timeMessages(run.main, run.overlays, 50, u);
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const events = trace.traceEvents ?? trace;
  const threads = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name);
  const sums = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.dur === undefined) continue;
    const key = `${threads.get(`${e.pid}:${e.tid}`) ?? e.tid} | ${e.name}`;
    const s = sums.get(key) ?? { n: 0, dur: 0 };
    s.n++;
    s.dur += e.dur / 1000;
    sums.set(key, s);
  }
  for (const [k, s] of [...sums].sort((a, b) => b[1].dur - a[1].dur).slice(0, 45)) console.log(`${(s.dur / 50).toFixed(2).padStart(8)} ms/event  n=${String(s.n).padStart(6)}  ${k}`);
}

async function measure(freeFrames) {
  const run = await startWithOverlays(['l0'], { engineFlags: freeFrames ? ['--disable-gpu-vsync', '--disable-frame-rate-limit'] : [] });
  try {
    const [overlay] = run.overlays;
    await instrumentOverlay(overlay);
    const session = await overlay.context().newCDPSession(overlay);
    await session.send('Performance.enable');
    console.log(`frames ${freeFrames ? 'as soon as the work is done' : 'on the 60 Hz clock'}: ${SAMPLES} events per size after ${WARM_UP} warm-up events, one 800x600 overlay window; load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
    console.log('captions | arrival->painted p50 / p95 / p99 | emit->painted p50 / p95 / p99 | mean ms per event: script (store+React) / wait for frame / style+layout+paint | engine counters per event: script / style / layout / other task');
    let filled = 0;
    let nextUtterance = 0;
    const p99s = [];
    for (const size of SIZES) {
      await fill(run.main, run.overlays, filled, size, nextUtterance);
      filled = size;
      const warm = await timeMessages(run.main, run.overlays, WARM_UP, nextUtterance);
      const before = await engineMetrics(session);
      const timed = await timeMessages(run.main, run.overlays, SAMPLES, warm.nextUtterance);
      const after = await engineMetrics(session);
      nextUtterance = timed.nextUtterance;
      const samples = timed.results.map((r) => r.perOverlay[0]);
      const toPaint = samples.map((s) => s.painted - s.arrived);
      p99s.push([size, percentile(toPaint, 99)]);
      const fromEmit = timed.results.map((r) => r.painted - r.emitted);
      const perEvent = (key) => ((after[key] - before[key]) * 1000) / SAMPLES;
      const other = perEvent('TaskDuration') - perEvent('ScriptDuration') - perEvent('RecalcStyleDuration') - perEvent('LayoutDuration');
      console.log(
        `${String(size).padStart(8)} | ${spread(toPaint).padStart(32)} | ${spread(fromEmit).padStart(29)} | ` +
          `${fixed(mean(samples.map((s) => s.changed - s.arrived)), 2)} / ${fixed(mean(samples.map((s) => s.frame - s.changed)), 2)} / ${fixed(mean(samples.map((s) => s.painted - s.frame)), 2)} | ` +
          `${fixed(perEvent('ScriptDuration'), 2)} / ${fixed(perEvent('RecalcStyleDuration'), 2)} / ${fixed(perEvent('LayoutDuration'), 2)} / ${fixed(other, 2)}`,
      );
      const byType = new Map();
      timed.results.forEach((r, i) => byType.set(r.type, [...(byType.get(r.type) ?? []), toPaint[i]]));
      console.log(`         p99 by message: ${[...byType].map(([type, xs]) => `${type} ${fixed(percentile(xs, 99))}`).join(', ')}`);
      const nodes = await session.send('Memory.getDOMCounters').catch(() => ({}));
      const drawn = await overlay.evaluate(() => document.querySelectorAll('.speech-bubble-geometry').length);
      console.log(`         DOM nodes in the overlay ${nodes.nodes ?? '-'} (before a collection), bubbles drawn ${drawn}`);
      // Each diagnosis below sends 50 messages: 5 utterances.
      if (process.env.BENCH_PROFILE) await profileScript(run, session, (nextUtterance += 5) - 5);
      if (process.env.BENCH_TRACE) await traceEvents(run, overlay, (nextUtterance += 5) - 5);
    }
    // Same run, same frames: what the list's length adds to the slowest events (goal: at most 1.1x).
    const [smallest, p99Small] = p99s[0];
    for (const [size, p99] of p99s.slice(1)) console.log(`p99 at ${size} / p99 at ${smallest}: ${(p99 / p99Small).toFixed(2)}`);
  } finally {
    await run.stop();
  }
}

const modes = process.env.BENCH_FRAMES ? [process.env.BENCH_FRAMES] : ['clock', 'free'];
for (const mode of modes) await measure(mode === 'free');
