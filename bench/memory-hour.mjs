// Memory of the program over an hour of captions, compressed: a presentation with the speaker
// overlay, three translation overlays and the QR window; the memory of every process of the program
// right after the start and after MEMORY_UTTERANCES utterances (default 3000, about an hour of
// speech) driven quickly through the speech stand-in, each with its realtime events and the stream's
// messages for every language. The figure is private memory (pages no other process shares): PSS,
// beside it, also splits the shared libraries among whatever else runs on the machine and moves with
// it. The caption models grow by design; the drawn lists should not: each page's script heap and DOM
// nodes, empty and full, give their share; the main window's renderer, which holds the models, gets
// its slope along the run and the kinds of memory that grew. With more than 3,000 utterances
// (MEMORY_UTTERANCES=6000: two hours) the figures are also taken at 3,000, to show whether memory
// levels off: the goals are at most 1.2x the start at 3,000, and at most 5 % more from 3,000 to 6,000.
//   MEMORY_UTTERANCES (default 3000), MEMORY_BATCH (utterances per control request, default 20)
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { expandQr } from '../tests/e2e/stage.mjs';
import { heapAndDom, memoryProcesses, privateByMapping } from './lib.mjs';
import { alive, presentation } from './presentation.mjs';

const UTTERANCES = Number(process.env.MEMORY_UTTERANCES ?? 3000);
const BATCH = Number(process.env.MEMORY_BATCH ?? 20);
/** Where figures are taken along the run besides its end. */
const MARKS = [3000].filter((n) => n < UTTERANCES && n % BATCH === 0);
const LANGUAGES = ['ko', 'ja', 'de'];
const WORDS = 'the quarterly figures show a steady rise in orders from every region we serve'.split(' ');

const run = await presentation({ languages: LANGUAGES, deaf: true });
const { stage, main, program } = run;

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

/** Heap and DOM of every page, then the memory of every process (after the collections). */
async function snapshot(pages) {
  const heaps = {};
  for (const [name, page] of Object.entries(pages)) heaps[name] = await heapAndDom(page);
  await sleep(2000);
  return { heaps, processes: memoryProcesses(program.pid), mainMappings: privateByMapping(mainRenderer) };
}

/**
 * The renderer process of `page`, among the program's: the one whose private memory rises by most
 * of 64 MiB while the page holds a buffer of that size (the engine tells a page nothing of its pid).
 */
async function rendererOf(page) {
  const renderers = () => new Map(memoryProcesses(program.pid).filter((p) => p.kind === 'renderer').map((p) => [p.pid, p.privateKiB]));
  const before = renderers();
  await page.evaluate(() => (window.__benchBallast = new Uint8Array(64 << 20).fill(1)).length);
  const during = renderers();
  await page.evaluate(() => delete window.__benchBallast);
  await heapAndDom(page); // a full collection frees it again
  const [pid, grew] = [...during].map(([p, kib]) => [p, kib - (before.get(p) ?? kib)]).sort((a, b) => b[1] - a[1])[0] ?? [];
  if (!pid || grew < 48 * 1024) throw new Error('the main window\'s renderer was not found');
  return pid;
}
let mainRenderer;
const privateOf = (pid) => (memoryProcesses(program.pid).find((p) => p.pid === pid)?.privateKiB ?? NaN) / 1024;

const lastBubbleHas = (page, marker) =>
  page.evaluate((m) => {
    const bubbles = document.querySelectorAll('.speech-bubble-geometry[data-status="complete"]');
    return bubbles.length > 0 && (bubbles[bubbles.length - 1].textContent ?? '').includes(m);
  }, marker);

try {
  await waitFor(() => main.evaluate(() => document.querySelector('.share-panel__link-text')?.title), { timeout: 60000, what: 'the share link' });
  const qr = await expandQr(program, main);
  // Let the start settle: the first spoken captions, the QR image, the engine's caches.
  await sleep(8000);
  const pages = { main, ...Object.fromEntries(Object.entries(run.pages).map(([label, page]) => [label.replace('overlay:', ''), page])), qr };
  mainRenderer = await rendererOf(main);
  const before = await snapshot(pages);

  const started = Date.now();
  // Memory along the way (no collection) shows whether growth levels off or goes on with the
  // captions: [utterances, total private MiB, main window's renderer private MiB, total PSS MiB].
  const total = (processes, key) => processes.reduce((sum, p) => sum + p[key], 0) / 1024;
  const sample = (n) => {
    const processes = memoryProcesses(program.pid);
    return [n, total(processes, 'privateKiB'), privateOf(mainRenderer), total(processes, 'pssKiB')];
  };
  const curve = [sample(0)];
  const checkpoint = Math.max(BATCH, Math.ceil(UTTERANCES / 6 / BATCH) * BATCH);
  const call = { sessionId: run.sessionId };
  const marks = [];
  for (let n = 0; n < UTTERANCES; n += BATCH) {
    const batch = Array.from({ length: Math.min(BATCH, UTTERANCES - n) }, (_, i) => utterance(n + i));
    await stage.speech.control('/control/call/send', { ...call, frames: batch.flatMap((u) => u.realtime).map((f) => JSON.stringify(f)) });
    await stage.speech.control('/control/stream/send', { ...call, frames: batch.flatMap((u) => u.stream).map((f) => JSON.stringify(f)) });
    // Paced by the slowest overlay, so the compressed hour measures memory rather than a backlog.
    const { marker } = batch.at(-1);
    await waitFor(async () => (await lastBubbleHas(run.pages['overlay:transcription'], marker)) && lastBubbleHas(run.pages['overlay:translation-de'], marker), {
      timeout: 120000,
      interval: 20,
      what: `utterance ${n + batch.length}`,
    });
    if (!alive(program)) throw new Error('the program ended during the run');
    if ((n + BATCH) % checkpoint === 0) curve.push(sample(n + BATCH));
    if (MARKS.includes(n + BATCH)) {
      await sleep(5000);
      marks.push([n + BATCH, await snapshot(pages)]);
    }
  }
  const drivenSeconds = (Date.now() - started) / 1000;
  await sleep(5000);
  const after = await snapshot(pages);

  console.log(`${UTTERANCES} utterances (7 realtime events + ${2 + 3 * LANGUAGES.length} stream messages each) in ${drivenSeconds.toFixed(0)} s; main + 4 overlays + QR window`);
  console.log('private memory per process (MiB), PSS beside it:');
  console.log('  pid      kind                                          start      end   growth   PSS start    end');
  const startByPid = new Map(before.processes.map((p) => [p.pid, p]));
  const endByPid = new Map(after.processes.map((p) => [p.pid, p]));
  const f = (kib, width = 7) => (kib / 1024).toFixed(1).padStart(width);
  for (const pid of new Set([...startByPid.keys(), ...endByPid.keys()])) {
    const a = startByPid.get(pid);
    const b = endByPid.get(pid);
    const kind = pid === mainRenderer ? 'renderer (main window)' : (a ?? b).kind;
    console.log(`  ${String(pid).padEnd(8)} ${kind.slice(0, 44).padEnd(44)} ${f(a?.privateKiB ?? 0)}  ${f(b?.privateKiB ?? 0)}  ${f((b?.privateKiB ?? 0) - (a?.privateKiB ?? 0))}  ${f(a?.pssKiB ?? 0, 10)} ${f(b?.pssKiB ?? 0)}`);
  }
  const privateMiB = (snap) => total(snap.processes, 'privateKiB');
  const pssMiB = (snap) => total(snap.processes, 'pssKiB');
  console.log(`  total: ${privateMiB(before).toFixed(0)} MiB private (PSS ${pssMiB(before).toFixed(0)}) in ${before.processes.length} processes -> ${privateMiB(after).toFixed(0)} MiB (PSS ${pssMiB(after).toFixed(0)}) in ${after.processes.length}; ratio ${(privateMiB(after) / privateMiB(before)).toFixed(2)} (PSS ${(pssMiB(after) / pssMiB(before)).toFixed(2)})`);
  console.log(`  along the run, no collection (utterances: total private / main window's renderer / total PSS, MiB): ${curve.map(([n, all, mainMiB, pss]) => `${n}: ${all.toFixed(0)} / ${mainMiB.toFixed(0)} / ${pss.toFixed(0)}`).join(', ')}`);
  // The main window's renderer: its slope by least squares over the run after its first sixth (the
  // start's caches fill there), per 1,000 utterances and per hour of speech (3,000 utterances).
  const late = curve.filter(([n]) => n >= UTTERANCES / 6);
  const slope = (() => {
    if (late.length < 2) return NaN;
    const mx = late.reduce((a, [n]) => a + n, 0) / late.length;
    const my = late.reduce((a, [, , m]) => a + m, 0) / late.length;
    const sxy = late.reduce((a, [n, , m]) => a + (n - mx) * (m - my), 0);
    const sxx = late.reduce((a, [n]) => a + (n - mx) ** 2, 0);
    return (sxy / sxx) * 1000;
  })();
  const mainHeap = (snap) => snap.heaps.main;
  console.log(`main window's renderer: ${privateOf(mainRenderer).toFixed(0)} MiB private now; slope ${slope.toFixed(2)} MiB per 1,000 utterances after the first ${Math.round(UTTERANCES / 6)} (${(slope * 3).toFixed(1)} MiB per hour of speech, ${((slope * 3) / 60).toFixed(2)} MiB a minute of it; driven ${(drivenSeconds / 60).toFixed(1)} min)`);
  const grew = Object.keys({ ...before.mainMappings, ...after.mainMappings })
    .map((k) => [k, (after.mainMappings[k] ?? 0) - (before.mainMappings[k] ?? 0)])
    .filter(([, kib]) => Math.abs(kib) >= 512)
    .sort((a, b) => b[1] - a[1]);
  console.log(`  what grew there (private MiB by mapping, after collections): ${grew.map(([k, kib]) => `${k} ${(kib / 1024).toFixed(1)}`).join(', ') || 'nothing above 0.5'}; of it the main page's script heap ${(mainHeap(after).heapMiB - mainHeap(before).heapMiB).toFixed(1)} MiB (${mainHeap(before).heapMiB.toFixed(1)} -> ${mainHeap(after).heapMiB.toFixed(1)}: the caption models, by design), DOM nodes ${mainHeap(before).nodes} -> ${mainHeap(after).nodes}`);
  console.log('script heap after a full collection, and DOM nodes, per page (the caption lists grow by design):');
  let listShare = 0;
  for (const name of Object.keys(pages)) {
    const a = before.heaps[name];
    const b = after.heaps[name];
    listShare += b.heapMiB - a.heapMiB;
    console.log(`  ${name.padEnd(24)} heap ${a.heapMiB.toFixed(1).padStart(6)} -> ${b.heapMiB.toFixed(1).padStart(6)} MiB   DOM nodes ${String(a.nodes).padStart(7)} -> ${String(b.nodes).padStart(7)}   listeners ${a.listeners} -> ${b.listeners}`);
  }
  const growth = privateMiB(after) - privateMiB(before);
  console.log(`  script heaps grew ${listShare.toFixed(1)} MiB in all; total private memory grew ${growth.toFixed(1)} MiB (the rest: DOM, layout and the engine's caches of the drawn lists)`);
  // Total private memory after the collections at each mark: the start, the marks along the way and the end.
  const figures = [[0, before], ...marks, [UTTERANCES, after]];
  console.log('total private memory after collections (MiB; PSS beside), DOM nodes per overlay:');
  figures.forEach(([n, snap], i) => {
    const overlays = Object.entries(snap.heaps).filter(([name]) => name.startsWith('transcription') || name.startsWith('translation'));
    const ratio = i === 0 ? '' : `  ${(privateMiB(snap) / privateMiB(before)).toFixed(2)}x the start; ${(((privateMiB(snap) - privateMiB(figures[i - 1][1])) / privateMiB(figures[i - 1][1])) * 100).toFixed(1)} % more than at ${figures[i - 1][0]}`;
    console.log(`  ${String(n).padStart(5)} utterances: ${privateMiB(snap).toFixed(0).padStart(6)} MiB (PSS ${pssMiB(snap).toFixed(0)})${ratio}   DOM nodes ${overlays.map(([name, h]) => `${name} ${h.nodes}`).join(', ')}`);
  });
  console.log('  goals: <= 1.2x the start at 3000 utterances; at 6000 <= the 3000 figure + 5 %');
} finally {
  await run.stop();
}
