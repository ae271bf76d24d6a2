// Captions from the main window to four caption overlays in the real program: the time from the
// main window's emit of a caption event to the updated bubble painted in the last of the four
// overlays, with 500 and with 5,000 captions in each, side by side with the engine's own floor in
// the same windows (the same text change sent by a BroadcastChannel and written straight into the
// bubble: no shell bridge, no caption model, no React); and the memory of the program with its main
// window, four overlays and the QR window beside a bare engine showing the same pages.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { freePort, waitFor, sleep, ENGINE_FLAGS } from '../tests/e2e/harness.mjs';
import { chromium } from '../tests/node_modules/playwright-core/index.mjs';
import { fixed, spread, percentile, startWithOverlays, instrumentOverlay, fill, timeOne, relayMessage } from './lib/overlay-timing.mjs';
import { pssTree } from './lib.mjs';

const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 200);
const SIZES = (process.env.BENCH_CAPTIONS ?? '500,5000').split(',').map(Number);
const build = process.env.PARLANDO_BUILD_DIR ?? join(import.meta.dirname, '../build');
const LANGUAGES = ['l0', 'l1', 'l2', 'l3'];


// In an overlay: the floor's receiver, which writes the text it is sent into the last bubble's text.
function listenForFloor(page) {
  return page.evaluate(() => {
    // The list draws only the bubbles near its view, between spacers: the live bubble is the last
    // one drawn, and its first span holds the text.
    const bubbles = document.getElementsByClassName('speech-bubble-geometry');
    new BroadcastChannel('parlando-bench-floor').onmessage = ({ data }) => {
      window.__noteArrival();
      bubbles[bubbles.length - 1].querySelector('span').firstChild.data = data;
    };
  });
}

function sendFloor(text) {
  window.__floor ??= new BroadcastChannel('parlando-bench-floor');
  const at = performance.timeOrigin + performance.now();
  window.__floor.postMessage(text);
  return at;
}

// Program and floor samples taken in turns, so both see the same machine.
async function relayTimes(main, overlays, captions) {
  const program = [];
  const floor = [];
  for (let i = 0; i < SAMPLES; i++) {
    // A bubble first seen here gets the local time, so it is the last one in the list.
    program.push(await timeOne(main, overlays, relayMessage, { type: 'translation_streaming', bubble_id: `live-${captions}`, translated_text: `streamed text ${captions}-${i}` }));
    floor.push(await timeOne(main, overlays, sendFloor, `floor text ${captions}-${i}`));
  }
  return { program, floor };
}

// The bare engine's floor: the same six pages in one plain engine process, served from memory.
async function barePss(display) {
  const pages = ['/index.html', ...LANGUAGES.map((l) => `/overlay.html?overlay-type=translation&language=${l}`), '/qr.html'];
  const port = await freePort();
  const proc = spawn(join(build, 'bench/bare_window'), pages, {
    env: { ...process.env, DISPLAY: display.name, QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: ENGINE_FLAGS.join(' '), XDG_RUNTIME_DIR: '/tmp', HOME: '/tmp/parlando-bench-home' },
    stdio: 'ignore',
  });
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, { what: 'the debugging port' });
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
    await waitFor(async () => {
      const all = browser.contexts().flatMap((c) => c.pages());
      if (all.length < pages.length) return false;
      const ready = await Promise.all(all.map((p) => p.evaluate(() => document.readyState === 'complete' && document.getElementById('root')?.childElementCount > 0).catch(() => false)));
      return ready.every(Boolean);
    }, { what: 'the bare pages' });
    await browser.close().catch(() => {});
    await sleep(3000);
    return pssTree(proc.pid);
  } finally {
    proc.kill('SIGKILL');
    await new Promise((r) => proc.on('exit', r));
  }
}

console.log(`load average at the start: ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
const run = await startWithOverlays(LANGUAGES);
try {
  const { program, main, overlays } = run;
  await main.evaluate(() => new OverlayKit.shell.WebviewWindow('qr-code-window', { url: 'qr.html', title: 'QR' }));
  await program.window('qr-code-window');
  await sleep(3000);
  const program6 = pssTree(program.pid);
  const floor = await barePss(run.display);
  console.log(`memory, main + 4 overlays + QR window: program ${program6.mib.toFixed(0)} MiB PSS in ${program6.processes} processes, bare engine with the same pages ${floor.mib.toFixed(0)} MiB in ${floor.processes}, ratio ${(program6.mib / floor.mib).toFixed(2)}`);

  for (const page of overlays) {
    await instrumentOverlay(page);
    await listenForFloor(page);
  }
  // BENCH_PANEL=off: transparency mode with the pointer outside, so only the bubbles are drawn.
  if (process.env.BENCH_PANEL === 'off') {
    for (const page of overlays) await page.evaluate(() => document.querySelector('.overlay-transparency-button').click());
  }
  let filled = 0;
  for (const captions of SIZES) {
    await fill(main, overlays, filled, captions);
    filled = captions;
    // The live bubble, streaming, is the last one.
    await timeOne(main, overlays, relayMessage, { type: 'translation_streaming', bubble_id: `live-${captions}`, translated_text: 'first words' });
    await sleep(500);
    const times = await relayTimes(main, overlays, captions);
    const total = (xs) => xs.map((r) => r.painted - r.emitted);
    const [p, f] = [total(times.program), total(times.floor)];
    console.log(`caption relay to 4 overlays with ${captions} captions each, ${SAMPLES} events: emit to last bubble painted p50 / p95 / p99 ${spread(p)} ms; engine floor (same windows, same text change by BroadcastChannel) ${spread(f)} ms; program's share p50 ${fixed(percentile(p, 50) - percentile(f, 50))}, p99 ${fixed(percentile(p, 99) - percentile(f, 99))} ms (goal p99 <= 5 ms)`);
    const stage = (xs, from, to) => fixed(xs.reduce((a, r) => a + (r[to] - r[from]), 0) / xs.length, 2);
    for (const [name, xs] of [['program', times.program], ['floor', times.floor]]) {
      console.log(`  ${name.padEnd(7)} mean ms: emit->arrived in the last overlay ${stage(xs, 'emitted', 'arrived')}, arrived->DOM changed ${stage(xs, 'arrived', 'changed')}, changed->next frame ${stage(xs, 'changed', 'frame')}, frame->painted ${stage(xs, 'frame', 'painted')}`);
    }
  }
} finally {
  await run.stop();
}
