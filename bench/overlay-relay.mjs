// Captions from the main window to four caption overlays in the real program: the time from the
// main window's emit of a caption event to the updated bubble painted in the last of the four
// overlays, with 500 and with 5,000 captions in each, side by side with the engine's own floor in
// the same windows (the same text change sent by a BroadcastChannel and written straight into the
// bubble: no shell bridge, no caption model, no React); and the memory of the program with its main
// window, four overlays and the QR window beside a bare engine showing the same pages on the same
// drawing path: private memory (what the program itself holds) and PSS beside it.
import { loadavg } from 'node:os';
import { waitFor, sleep } from '../tests/e2e/harness.mjs';
import { startBare } from './lib/bare.mjs';
import { fixed, spread, percentile, startWithOverlays, instrumentOverlay, fill, timeOne, relayMessage } from './lib/overlay-timing.mjs';
import { drawingPath, memoryTree } from './lib.mjs';

const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 200);
const SIZES = (process.env.BENCH_CAPTIONS ?? '500,5000').split(',').map(Number);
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

// The bare engine's floor: the same six pages in one plain engine process, served from memory, on
// the drawing path the program takes on this machine (software, without a graphics card), so that
// neither side has a drawing process or OpenGL buffers the other lacks.
async function bareMemory() {
  const pages = ['/index.html', ...LANGUAGES.map((l) => `/overlay.html?overlay-type=translation&language=${l}`), '/qr.html'];
  const bare = await startBare(pages, { env: { QT_QUICK_BACKEND: 'software' } });
  try {
    await waitFor(async () => {
      const ready = await Promise.all(bare.pages.map((p) => p.evaluate(() => document.readyState === 'complete' && document.getElementById('root')?.childElementCount > 0).catch(() => false)));
      return ready.every(Boolean);
    }, { what: 'the bare pages' });
    await sleep(3000);
    return { ...memoryTree(bare.pid), drawing: await drawingPath(bare.browser) };
  } finally {
    await bare.stop();
  }
}

console.log(`load average at the start: ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
const run = await startWithOverlays(LANGUAGES);
try {
  const { program, main, overlays } = run;
  await main.evaluate(() => new OverlayKit.shell.WebviewWindow('qr-code-window', { url: 'qr.html', title: 'QR' }));
  await program.window('qr-code-window');
  await sleep(3000);
  const program6 = { ...memoryTree(program.pid), drawing: await drawingPath(program.browser) };
  const floor = await bareMemory();
  const line = (m) => `${m.privateMiB.toFixed(0)} MiB private (PSS ${m.pssMiB.toFixed(0)}) in ${m.processes} processes, ${m.drawing}`;
  console.log('memory, main + 4 overlays + QR window:');
  console.log(`  program:                         ${line(program6)}`);
  console.log(`  bare engine with the same pages: ${line(floor)}`);
  console.log(`  program / bare: private ${(program6.privateMiB / floor.privateMiB).toFixed(2)}, PSS ${(program6.pssMiB / floor.pssMiB).toFixed(2)}`);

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
