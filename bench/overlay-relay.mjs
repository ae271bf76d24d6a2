// Captions from the main window to four caption overlays in the real program: the time from the
// main window's emit of a caption event to the updated bubble painted in the last of the four
// overlays, with 500 and with 5,000 captions in each, side by side with the engine's own floor in
// the same windows (the same text change sent by a BroadcastChannel and written straight into the
// bubble: no shell bridge, no caption model, no React); and the memory of the program as a presenter
// runs it (signed in, presenting, four overlays and the QR window) beside a bare engine showing the
// same pages on the same drawing path with the same microphone open: private memory (what each
// holds itself) and PSS beside it.
import { waitFor, sleep } from '../tests/e2e/harness.mjs';
import { expandQr, speechWav } from '../tests/e2e/stage.mjs';
import { sameDrawingPath, startBare } from './lib/bare.mjs';
import { fixed, spread, percentile, startWithOverlays, instrumentOverlay, fill, timeOne, relayMessage } from './lib/overlay-timing.mjs';
import { comparable, drawingPath, loadAverage, memoryProcesses, memoryTree } from './lib.mjs';
import { presentation } from './presentation.mjs';
import { processTree } from './lib/cpu.mjs';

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

// The memory of the program as a presenter runs it: signed in, presenting with the speaker's captions
// and three translations (four overlays) under way, the microphone open, and the QR window shown;
// then the bare engine showing those six pages as the program's showed them, on the program's
// drawing path, its main page holding the same fake microphone open. Private memory per kind of
// process, so the program's own processes (the audio service of the open microphone, say) show.
async function presenterMemory() {
  const run = await presentation({ languages: ['ko', 'ja', 'de'] });
  let program;
  const snapshots = {};
  try {
    await waitFor(() => run.pages['overlay:transcription'].evaluate(() => document.querySelector('.speech-bubble-geometry[data-status="complete"]') !== null), {
      timeout: 90000,
      what: 'the first caption',
    });
    await waitFor(() => run.main.evaluate(() => document.querySelector('.share-panel__link-text')?.title), { timeout: 60000, what: 'the share link' });
    const qr = await expandQr(run.program, run.main);
    await sleep(3000);
    const pages = [run.main, ...Object.values(run.pages), qr];
    program = await sideMemory(run.program.pid, run.program.browser, pages);
    for (const page of pages) snapshots[pathOf(page)] = await page.evaluate(() => document.documentElement.innerHTML);
  } finally {
    await run.stop();
  }
  const bare = await startBare(Object.keys(snapshots), {
    snapshots,
    env: sameDrawingPath(program.drawing),
    engineFlags: ['--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${speechWav()}`],
  });
  try {
    const main = bare.pages.find((p) => pathOf(p) === '/index.html');
    await main.evaluate(() => navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => (window.__benchMicrophone = stream)));
    await sleep(3000);
    return { program, bare: await sideMemory(bare.pid, bare.browser, bare.pages) };
  } finally {
    await bare.stop();
  }
}

const pathOf = (page) => {
  const url = new URL(page.url());
  return url.pathname + url.search;
};

// One side's memory, by kind of process, with what makes it comparable.
async function sideMemory(pid, browser, pages) {
  const byKind = {};
  // A renderer forked by the zygote may keep the zygote's command line: the tree tells them apart.
  const types = new Map(processTree(pid).map((p) => [p.pid, p.type]));
  for (const p of memoryProcesses(pid)) {
    const kind = p.pid === pid ? 'browser' : types.get(p.pid) === 'renderer' ? 'renderer' : p.kind;
    byKind[kind] ??= [];
    byKind[kind].push(p.privateKiB / 1024);
  }
  const microphone = byKind['utility:audio.mojom.AudioService'] ? 'open (audio service running)' : 'closed';
  const windows = (await Promise.all(pages.map((p) => p.evaluate(() => `${innerWidth}x${innerHeight}`)))).sort().join(', ');
  const shown = pages.map((p) => pathOf(p).replace(/[?&]content=[^&]*/, '')).sort().join(', ');
  return { ...memoryTree(pid), byKind, drawing: await drawingPath(browser), microphone, windows, shown };
}

function printMemory(memory) {
  const line = (m) => `${m.privateMiB.toFixed(0)} MiB private (PSS ${m.pssMiB.toFixed(0)}) in ${m.processes} processes`;
  const kinds = (m) => Object.entries(m.byKind).map(([kind, mibs]) => `${kind} ${mibs.map((x) => x.toFixed(1)).join(' + ')}`).join('; ');
  console.log(`memory, a presenter's main window + 4 overlays + QR window (load average ${loadAverage()}):`);
  console.log(`  program:                         ${line(memory.program)}`);
  console.log(`    private MiB by process: ${kinds(memory.program)}`);
  console.log(`  bare engine with the same pages: ${line(memory.bare)}`);
  console.log(`    private MiB by process: ${kinds(memory.bare)}`);
  const conditions = (m) => ({ 'drawing path': m.drawing, 'windows (inside)': m.windows, 'pages shown': m.shown, microphone: m.microphone });
  console.log('  the program signed in and presenting (captions under way, QR shown); the bare engine\'s pages holding what the program\'s showed then (the program\'s call to the speech service is its own work)');
  const same = comparable(conditions(memory.program), conditions(memory.bare));
  if (same) console.log(`  program / bare: private ${(memory.program.privateMiB / memory.bare.privateMiB).toFixed(2)}, PSS ${(memory.program.pssMiB / memory.bare.pssMiB).toFixed(2)}`);
}

console.log(`load average at the start: ${loadAverage()}`);
printMemory(await presenterMemory());
const run = await startWithOverlays(LANGUAGES);
try {
  const { main, overlays } = run;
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
