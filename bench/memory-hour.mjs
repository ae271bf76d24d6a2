// Memory of the program over an hour of captions, compressed: a presentation with the speaker
// overlay, three translation overlays and the QR window; the PSS of every process of the program
// right after the start and after MEMORY_UTTERANCES utterances (default 3000, about an hour of
// speech) driven quickly through the speech stand-in, each with its realtime events and the stream's
// messages for every language. The caption models grow by design; the drawn lists should not: each
// page's script heap and DOM nodes, empty and full, give their share. With more than 3,000
// utterances (MEMORY_UTTERANCES=6000: two hours) the figures are also taken at 3,000, to show
// whether memory levels off: the goals are at most 1.2x the start at 3,000, and at most 5 % more
// from 3,000 to 6,000.
//   MEMORY_UTTERANCES (default 3000), MEMORY_BATCH (utterances per control request, default 20)
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { expandQr } from '../tests/e2e/stage.mjs';
import { heapAndDom, pssProcesses } from './lib.mjs';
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

/** Heap and DOM of every page, then the PSS of every process (after the collections). */
async function snapshot(pages) {
  const heaps = {};
  for (const [name, page] of Object.entries(pages)) heaps[name] = await heapAndDom(page);
  await sleep(2000);
  return { heaps, processes: pssProcesses(program.pid) };
}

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
  const before = await snapshot(pages);

  const started = Date.now();
  // The total PSS along the way shows whether growth levels off or goes on with the captions.
  const curve = [];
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
    if ((n + BATCH) % checkpoint === 0) curve.push([n + BATCH, pssProcesses(program.pid).reduce((sum, p) => sum + p.pssKiB, 0) / 1024]);
    if (MARKS.includes(n + BATCH)) {
      await sleep(5000);
      marks.push([n + BATCH, await snapshot(pages)]);
    }
  }
  const drivenSeconds = (Date.now() - started) / 1000;
  await sleep(5000);
  const after = await snapshot(pages);

  console.log(`${UTTERANCES} utterances (7 realtime events + ${2 + 3 * LANGUAGES.length} stream messages each) in ${drivenSeconds.toFixed(0)} s; main + 4 overlays + QR window`);
  console.log('PSS per process (MiB):');
  console.log('  pid      kind                                          start      end   growth');
  const startByPid = new Map(before.processes.map((p) => [p.pid, p]));
  const endByPid = new Map(after.processes.map((p) => [p.pid, p]));
  for (const pid of new Set([...startByPid.keys(), ...endByPid.keys()])) {
    const a = startByPid.get(pid)?.pssKiB ?? 0;
    const b = endByPid.get(pid)?.pssKiB ?? 0;
    const kind = (startByPid.get(pid) ?? endByPid.get(pid)).kind;
    console.log(`  ${String(pid).padEnd(8)} ${kind.slice(0, 44).padEnd(44)} ${(a / 1024).toFixed(1).padStart(7)}  ${(b / 1024).toFixed(1).padStart(7)}  ${((b - a) / 1024).toFixed(1).padStart(7)}`);
  }
  const total = (s) => s.processes.reduce((sum, p) => sum + p.pssKiB, 0) / 1024;
  console.log(`  total: ${total(before).toFixed(0)} MiB in ${before.processes.length} processes -> ${total(after).toFixed(0)} MiB in ${after.processes.length}; ratio ${(total(after) / total(before)).toFixed(2)}`);
  console.log(`  total PSS along the run (MiB, no collection): ${curve.map(([n, mib]) => `${n}: ${mib.toFixed(0)}`).join(', ')}`);
  console.log('script heap after a full collection, and DOM nodes, per page (the caption lists grow by design):');
  let listShare = 0;
  for (const name of Object.keys(pages)) {
    const a = before.heaps[name];
    const b = after.heaps[name];
    listShare += b.heapMiB - a.heapMiB;
    console.log(`  ${name.padEnd(24)} heap ${a.heapMiB.toFixed(1).padStart(6)} -> ${b.heapMiB.toFixed(1).padStart(6)} MiB   DOM nodes ${String(a.nodes).padStart(7)} -> ${String(b.nodes).padStart(7)}   listeners ${a.listeners} -> ${b.listeners}`);
  }
  const growth = total(after) - total(before);
  console.log(`  script heaps grew ${listShare.toFixed(1)} MiB in all; total PSS grew ${growth.toFixed(1)} MiB (the rest: DOM, layout and the engine's caches of the drawn lists)`);
  // Total PSS after the collections at each mark: the start, the marks along the way and the end.
  const figures = [[0, before], ...marks, [UTTERANCES, after]];
  console.log('total PSS after collections (MiB), DOM nodes per overlay:');
  figures.forEach(([n, snap], i) => {
    const overlays = Object.entries(snap.heaps).filter(([name]) => name.startsWith('transcription') || name.startsWith('translation'));
    const ratio = i === 0 ? '' : `  ${(total(snap) / total(before)).toFixed(2)}x the start; ${(((total(snap) - total(figures[i - 1][1])) / total(figures[i - 1][1])) * 100).toFixed(1)} % more than at ${figures[i - 1][0]}`;
    console.log(`  ${String(n).padStart(5)} utterances: ${total(snap).toFixed(0).padStart(6)} MiB${ratio}   DOM nodes ${overlays.map(([name, h]) => `${name} ${h.nodes}`).join(', ')}`);
  });
  console.log('  goals: <= 1.2x the start at 3000 utterances; at 6000 <= the 3000 figure + 5 %');
} finally {
  await run.stop();
}
