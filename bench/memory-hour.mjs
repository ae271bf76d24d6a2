// Memory of the program over three hours of captions, compressed: a presentation with the speaker
// overlay, three translation overlays and the QR window, MEMORY_UTTERANCES utterances (default 9000,
// three hours of speech at 3,000 an hour) driven quickly through the speech stand-in, each with its
// realtime events and the stream's messages for every language. The figure is private memory (pages
// no other process shares), after forced collections in every page, for the whole program and for
// each renderer, at the start and at the end of every hour; PSS, beside it, also splits the shared
// libraries among whatever else runs on the machine and moves with it.
// No debugger is attached to the program while it speaks: a debugging session keeps every message a
// page logs (the main page logs each realtime event), which would grow the main page's heap by what
// only the benchmark holds. The debugger attaches for the figures at each mark and leaves again;
// meanwhile the run is paced through a bare debugging connection to two overlays alone, which reads
// their last caption and turns on nothing in them.
//   MEMORY_UTTERANCES (default 9000), MEMORY_BATCH (utterances per control request, default 20)
import WebSocket from '../stand-ins/node_modules/ws/wrapper.mjs';
import { chromium } from '../tests/node_modules/playwright-core/index.mjs';
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { QR_LABEL, expandQr, overlays } from '../tests/e2e/stage.mjs';
import { heapAndDom, loadAverage, memoryProcesses, privateByMapping } from './lib.mjs';
import { alive, presentation } from './presentation.mjs';

const HOUR = 3000; // utterances in an hour of speech
const UTTERANCES = Number(process.env.MEMORY_UTTERANCES ?? 3 * HOUR);
const BATCH = Number(process.env.MEMORY_BATCH ?? 20);
/** Where figures are taken besides the start: the end of every hour of speech, and the run's end. */
const MARKS = [...new Set([...Array.from({ length: Math.floor(UTTERANCES / HOUR) }, (_, i) => (i + 1) * HOUR), UTTERANCES])];
const LANGUAGES = ['ko', 'ja', 'de'];
const WORDS = 'the quarterly figures show a steady rise in orders from every region we serve'.split(' ');

/** The frames of one utterance on both feeds, as the stand-in would send them. */
function utterance(n) {
  const id = `item_mem_${n}`;
  const sentence = Array.from({ length: 10 }, (_, i) => WORDS[(n + i) % WORDS.length]).join(' ') + ` (${n})`;
  const now = Date.now();
  const realtime = [
    { type: 'input_audio_buffer.speech_started', event_id: `e${n}a`, audio_start_ms: n * 3000, item_id: id },
    { type: 'input_audio_buffer.speech_stopped', event_id: `e${n}b`, audio_end_ms: n * 3000 + 2500, item_id: id },
    { type: 'input_audio_buffer.committed', event_id: `e${n}c`, previous_item_id: null, item_id: id },
    { type: 'conversation.item.added', event_id: `e${n}d`, item: { id, type: 'message', role: 'user', content: [] } },
    { type: 'conversation.item.input_audio_transcription.delta', event_id: `e${n}e`, item_id: id, content_index: 0, delta: sentence.slice(0, 20) },
    { type: 'conversation.item.input_audio_transcription.delta', event_id: `e${n}f`, item_id: id, content_index: 0, delta: sentence.slice(20) },
    { type: 'conversation.item.input_audio_transcription.completed', event_id: `e${n}g`, item_id: id, content_index: 0, transcript: sentence },
  ];
  const stream = [
    { type: 'speech_started', bubble_id: id, timestamp: now },
    { type: 'transcribing', bubble_id: id, duration: 2.5 },
  ];
  for (const language of LANGUAGES) {
    const translated = `[${language}] ${sentence}`;
    stream.push(
      { type: 'translation_streaming_start', bubble_id: id, timestamp: now, language },
      { type: 'translation_streaming', bubble_id: id, translated_text: translated.slice(0, 25), language },
      { type: 'translation_complete', bubble_id: id, timestamp: now, translated_text: translated, duration: 2.5, is_audible: true, language },
    );
  }
  return { realtime, stream, marker: `(${n})` };
}

/**
 * A debugging connection to one page alone (the target whose address is `url`), turning on no
 * domain: `value(expression)` answers the expression's value in the page.
 */
async function barePageConnection(port, url) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const target = targets.find((t) => t.type === 'page' && t.url === url);
  if (!target) throw new Error(`no page at ${url}`);
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const waiting = new Map();
  let next = 0;
  socket.on('message', (data) => {
    const message = JSON.parse(data);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  return {
    value(expression) {
      const id = ++next;
      return new Promise((resolve, reject) => {
        waiting.set(id, (m) => (m.error ? reject(new Error(m.error.message)) : resolve(m.result.result.value)));
        socket.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
      });
    },
    close: () => socket.close(),
  };
}

const run = await presentation({ languages: LANGUAGES, deaf: true });
const { stage, program } = run;

/** The program's pages by name (main, transcription, translation-ko …, qr), from a fresh debugger. */
async function attach() {
  if (!program.browser.isConnected()) program.browser = await chromium.connectOverCDP(`http://127.0.0.1:${program.port}`, { noDefaults: true });
  const open = await overlays(program);
  return {
    main: await program.window('main'),
    ...Object.fromEntries(Object.entries(open).map(([label, page]) => [label.replace('overlay:', ''), page])),
    qr: await program.window(QR_LABEL),
  };
}

/** Leaves the program without a debugger (playwright's connection only lets go; the program runs on). */
async function detach() {
  await program.browser.close();
}

/**
 * The renderer process of each page, among the program's: the one whose private memory rises by
 * most of 64 MiB while the page holds a buffer of that size (the engine tells a page nothing of its
 * pid). Answers {pid: page name}.
 */
async function renderersOf(pages) {
  const renderers = () => new Map(memoryProcesses(program.pid).filter((p) => p.kind === 'renderer').map((p) => [p.pid, p.privateKiB]));
  const out = {};
  for (const [name, page] of Object.entries(pages)) {
    const before = renderers();
    await page.evaluate(() => (window.__benchBallast = new Uint8Array(64 << 20).fill(1)).length);
    const during = renderers();
    await page.evaluate(() => delete window.__benchBallast);
    await heapAndDom(page); // a full collection frees it again
    const [pid, grew] = [...during].map(([p, kib]) => [p, kib - (before.get(p) ?? kib)]).sort((a, b) => b[1] - a[1])[0] ?? [];
    if (!pid || grew < 48 * 1024) throw new Error(`the renderer of the page ${name} was not found`);
    out[pid] = out[pid] ? `${out[pid]}+${name}` : name;
  }
  return out;
}

/** Heap and DOM of every page after a full collection, then the memory of every process. */
async function snapshot(pages) {
  const heaps = {};
  for (const [name, page] of Object.entries(pages)) heaps[name] = await heapAndDom(page);
  await sleep(2000);
  return { heaps, processes: memoryProcesses(program.pid), mainMappings: privateByMapping(mainRenderer) };
}

const total = (processes, key) => processes.reduce((sum, p) => sum + p[key], 0) / 1024;
let mainRenderer;

try {
  const main = await program.window('main');
  await waitFor(() => main.evaluate(() => document.querySelector('.share-panel__link-text')?.title), { timeout: 60000, what: 'the share link' });
  await expandQr(program, main);
  // Let the start settle: the first spoken captions, the QR image, the engine's caches.
  await sleep(8000);
  let pages = await attach();
  const rendererNames = await renderersOf(pages);
  mainRenderer = Number(Object.keys(rendererNames).find((pid) => rendererNames[pid].split('+').includes('main')));
  const figures = [[0, await snapshot(pages), loadAverage()]];
  const pacing = ['transcription', 'translation-de'].map((name) => pages[name].url());
  await detach();

  // Memory along the way (no collection, no debugger) shows whether growth levels off or goes on with
  // the captions: [utterances, total private MiB, main window's renderer private MiB, total PSS MiB].
  const sample = (n) => {
    const processes = memoryProcesses(program.pid);
    return [n, total(processes, 'privateKiB'), (processes.find((p) => p.pid === mainRenderer)?.privateKiB ?? NaN) / 1024, total(processes, 'pssKiB')];
  };
  const curve = [sample(0)];
  const checkpoint = Math.max(BATCH, Math.ceil(HOUR / 6 / BATCH) * BATCH);
  const call = { sessionId: run.sessionId };
  const started = Date.now();
  let pace = await Promise.all(pacing.map((url) => barePageConnection(program.port, url)));
  const lastBubbleHas = (connection, marker) =>
    connection.value(`(() => {
      const bubbles = document.querySelectorAll('.speech-bubble-geometry[data-status="complete"]');
      return bubbles.length > 0 && (bubbles[bubbles.length - 1].textContent ?? '').includes(${JSON.stringify(marker)});
    })()`);
  for (let n = 0; n < UTTERANCES; n += BATCH) {
    const batch = Array.from({ length: Math.min(BATCH, UTTERANCES - n) }, (_, i) => utterance(n + i));
    await stage.speech.control('/control/call/send', { ...call, frames: batch.flatMap((u) => u.realtime).map((f) => JSON.stringify(f)) });
    await stage.speech.control('/control/stream/send', { ...call, frames: batch.flatMap((u) => u.stream).map((f) => JSON.stringify(f)) });
    // Paced by the slowest overlay, so the compressed hours measure memory rather than a backlog.
    const { marker } = batch.at(-1);
    await waitFor(async () => (await lastBubbleHas(pace[0], marker)) && lastBubbleHas(pace[1], marker), {
      timeout: 120000,
      interval: 20,
      what: `utterance ${n + batch.length}`,
    });
    if (!alive(program)) throw new Error('the program ended during the run');
    const done = n + batch.length;
    if (done % checkpoint === 0) curve.push(sample(done));
    if (MARKS.some((mark) => n < mark && mark <= done)) {
      for (const connection of pace) connection.close();
      await sleep(5000);
      pages = await attach();
      figures.push([done, await snapshot(pages), loadAverage()]);
      await detach();
      pace = await Promise.all(pacing.map((url) => barePageConnection(program.port, url)));
    }
  }
  for (const connection of pace) connection.close();
  const drivenSeconds = (Date.now() - started) / 1000;

  const [, before] = figures[0];
  const [, after] = figures.at(-1);
  console.log(`${UTTERANCES} utterances (7 realtime events + ${2 + 3 * LANGUAGES.length} stream messages each) in ${drivenSeconds.toFixed(0)} s (${(UTTERANCES / HOUR).toFixed(1)} hours of speech); main + 4 overlays + QR window; no debugger attached while it spoke`);
  // Each process by what it is: the renderers by the pages they hold.
  const nameOf = (p) => (p.pid === program.pid ? 'browser' : rendererNames[p.pid] ? `renderer: ${rendererNames[p.pid]}` : p.kind);
  const names = [...new Set(figures.flatMap(([, snap]) => snap.processes.map(nameOf)))];
  const mibOf = (snap, name) => snap.processes.filter((p) => nameOf(p) === name).reduce((sum, p) => sum + p.privateKiB, 0) / 1024;
  const privateMiB = (snap) => total(snap.processes, 'privateKiB');
  const pssMiB = (snap) => total(snap.processes, 'pssKiB');
  const column = (n) => (n === 0 ? 'start' : `${(n / HOUR).toFixed(n % HOUR ? 1 : 0)} h`).padStart(9);
  console.log('private memory after forced collections (MiB), the whole program and each process, at the start and after each hour of speech (load average at each):');
  console.log(`  ${''.padEnd(44)} ${figures.map(([n]) => column(n)).join('')}   growth per hour`);
  const row = (label, values) => {
    const growth = values.slice(1).map((v, i) => `${v - values[i] >= 0 ? '+' : ''}${(v - values[i]).toFixed(1)}`).join(', ');
    console.log(`  ${label.slice(0, 44).padEnd(44)} ${values.map((v) => v.toFixed(1).padStart(9)).join('')}   ${growth}`);
  };
  row('whole program', figures.map(([, snap]) => privateMiB(snap)));
  row('whole program, PSS', figures.map(([, snap]) => pssMiB(snap)));
  for (const name of names) row(name, figures.map(([, snap]) => mibOf(snap, name)));
  console.log(`  load average: ${figures.map(([n, , load]) => `${column(n).trim()} ${load}`).join('; ')}`);
  // Whether it levels off: each hour's growth of the whole program against the hour before.
  const hourly = figures.slice(1).map(([, snap], i) => privateMiB(snap) - privateMiB(figures[i][1]));
  const last = hourly.at(-1);
  const verdict =
    hourly.length < 2 ? 'one hour only: run MEMORY_UTTERANCES=9000 to see whether it levels off'
      : last <= 0.05 * privateMiB(figures.at(-2)[1]) ? `levels off: the last hour added ${last.toFixed(1)} MiB, within 5 % of the hour before's figure`
      : last < hourly.at(-2) ? `still rising, more slowly: ${hourly.map((x) => x.toFixed(1)).join(' -> ')} MiB an hour`
      : `still rising: ${hourly.map((x) => x.toFixed(1)).join(' -> ')} MiB an hour`;
  console.log(`  ${verdict}`);
  console.log(`  along the run, no collection, no debugger (utterances: total private / main window's renderer / total PSS, MiB): ${curve.map(([n, all, mainMiB, pss]) => `${n}: ${all.toFixed(0)} / ${mainMiB.toFixed(0)} / ${pss.toFixed(0)}`).join(', ')}`);
  const grew = Object.keys({ ...before.mainMappings, ...after.mainMappings })
    .map((k) => [k, (after.mainMappings[k] ?? 0) - (before.mainMappings[k] ?? 0)])
    .filter(([, kib]) => Math.abs(kib) >= 512)
    .sort((a, b) => b[1] - a[1]);
  console.log(`  what grew in the main window's renderer from start to end (private MiB by mapping): ${grew.map(([k, kib]) => `${k} ${(kib / 1024).toFixed(1)}`).join(', ') || 'nothing above 0.5'}`);
  console.log('script heap after a full collection, and DOM nodes, per page, at each mark:');
  for (const name of Object.keys(before.heaps)) {
    const at = figures.map(([, snap]) => snap.heaps[name]).filter(Boolean);
    console.log(`  ${name.padEnd(24)} heap ${at.map((h) => h.heapMiB.toFixed(1)).join(' -> ')} MiB   DOM nodes ${at.map((h) => h.nodes).join(' -> ')}   listeners ${at.map((h) => h.listeners).join(' -> ')}`);
  }
  console.log('  goals: <= 1.2x the start after the first hour; each later hour <= 5 % more than the hour before');
} finally {
  await run.stop();
}
