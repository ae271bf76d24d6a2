// A long presentation under faults: the program speaks the stand-in's script in a loop (the fake
// microphone) with the speaker overlay and one translation overlay, and every SOAK_PERIOD_S the
// stand-in, in turn, drops the translation stream (no closing handshake), makes the realtime peer
// fail (it stops answering, so the link's connectivity checks fail) or ends the realtime session with
// "session_expired". After each fault: the program still runs, the affected overlay went through the
// banner states of its feed and came back connected, captions resumed, and no keep-alive of an
// ended call reached the stand-in. At the end: the pages' script heaps and the program's PSS beside
// the start.
//
// The full run, half an hour with a fault every two minutes:
//   SOAK_MINUTES=30 SOAK_PERIOD_S=120 node bench/soak.mjs
// tools/bench.sh runs a short one (4 minutes, a fault every minute: each kind once).
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { clockOffset, heapAndDom, installBannerLog, installCaptionLog, memoryTree, readBannerLog, readCaptionLog } from './lib.mjs';
import { BUILT_IN, alive, presentation } from './presentation.mjs';

const MINUTES = Number(process.env.SOAK_MINUTES ?? 30);
const PERIOD_S = Number(process.env.SOAK_PERIOD_S ?? 120);
// How long the link may take to come back, by the program's own waits: the stream's 3-second
// countdown; the engine's ~17.5 s to call a silent peer "failed" and the first attempt at once after
// it; an expired session reconnects at once. A few seconds are added for the connect itself.
// `banners`: what the affected overlay must show meanwhile (countdown seconds written as N).
const FAULTS = [
  {
    name: 'stream dropped',
    overlay: 'overlay:translation-ko',
    control: '/control/stream/drop',
    linkWaitS: 3 + 5,
    banners: ['Connection lost unexpectedly - Retrying in N seconds...', 'Connecting to server...'],
  },
  {
    name: 'peer failed',
    overlay: 'overlay:transcription',
    control: '/control/call/silence',
    linkWaitS: 17.5 + 8,
    banners: ['Disconnected from server', 'Connection error', 'Connecting to server...'],
  },
  {
    name: 'session_expired',
    overlay: 'overlay:transcription',
    control: '/control/call/expire',
    linkWaitS: 5,
    banners: ['Connecting to server...'],
  },
];
// A caption needs an utterance after the link is back: the script has one every ~5 s.
const CAPTION_SLACK_S = 12;

const run = await presentation({ languages: ['ko'] });
const { stage, main, program } = run;
const pages = run.pages;
const names = Object.keys(pages);
const clock = async () => (await stage.speech.control('/control/clock')).now;

/** Heaps of the main page and the overlays, and the program's PSS. */
async function memory() {
  const heaps = {};
  for (const [name, page] of [['main', main], ...Object.entries(pages)]) heaps[name] = (await heapAndDom(page)).heapMiB;
  return { heaps, memory: memoryTree(program.pid), captions: (await readCaptionLog(pages['overlay:transcription'])).length };
}

/** Keep-alives that reached the stand-in for a call after its registration was ended. */
function lateKeepAlives(registrations) {
  const ended = new Map();
  for (const r of registrations) if (r.method === 'DELETE' && !ended.has(r.callId)) ended.set(r.callId, r.at);
  return registrations.filter((r) => r.method === 'POST' && ended.has(r.callId) && r.at > ended.get(r.callId));
}

const results = [];
let problems = [];
try {
  const offsets = {};
  for (const name of names) {
    offsets[name] = (await clockOffset(pages[name], BUILT_IN.backend)).offset;
    await installBannerLog(pages[name]);
    await installCaptionLog(pages[name]);
  }
  // The first captions show the presentation runs before the first fault.
  await waitFor(async () => (await readCaptionLog(pages['overlay:translation-ko'])).length > 0, { timeout: 60000, what: 'the first caption' });
  const start = await memory();
  const began = Date.now();
  const end = began + MINUTES * 60000;

  for (let k = 1; began + k * PERIOD_S * 1000 < end; k++) {
    await sleep(Math.max(0, began + k * PERIOD_S * 1000 - Date.now()));
    const fault = FAULTS[(k - 1) % FAULTS.length];
    const page = pages[fault.overlay];
    const offset = offsets[fault.overlay];
    const before = (await stage.records()).calls.filter((c) => c.sessionId === run.sessionId).at(-1)?.callId ?? null;
    // The time is taken before the fault: a page that recovers within the control's round trip
    // (an expired session reconnects at once) would otherwise have shown its banners before it.
    const at = await clock();
    await stage.speech.control(fault.control, { sessionId: run.sessionId });
    const result = { k, fault: fault.name, at, linkS: NaN, captionS: NaN, banners: [], oldCall: before, problems: [] };
    results.push(result);
    // Wait for the link to come back and the next caption after that, within the period.
    const deadline = Date.now() + (PERIOD_S - 5) * 1000;
    const restored = async () => {
      const log = (await readBannerLog(page)).map((b) => ({ ...b, at: b.at + offset })).filter((b) => b.at >= at);
      const shown = log.filter((b) => b.text !== null);
      const back = shown.length > 0 ? log.find((b) => b.text === null && b.at > shown[0].at) : undefined;
      return { shown, back };
    };
    let view = { shown: [], back: undefined };
    while (Date.now() < deadline) {
      view = await restored();
      if (view.back) {
        const next = (await readCaptionLog(page)).map((c) => ({ ...c, at: c.at + offset })).find((c) => c.at > view.back.at);
        if (next) {
          result.captionS = (next.at - at) / 1000;
          break;
        }
      }
      if (!alive(program)) break;
      await sleep(250);
    }
    result.banners = [...new Set(view.shown.map((b) => b.text.replace(/\d+ seconds?/, 'N seconds')))];
    if (view.back) result.linkS = (view.back.at - at) / 1000;
    // Every call but the current one must be quiet: its keep-alive ended with its registration.
    await sleep(6000);
    const records = await stage.records();
    const late = lateKeepAlives(records.registrations);
    const current = records.calls.filter((c) => c.sessionId === run.sessionId).at(-1)?.callId;
    const recentCalls = new Set(records.registrations.filter((r) => r.method === 'POST' && r.at > Date.now() - 5500).map((r) => r.callId));
    if (!alive(program)) result.problems.push('the program ended');
    const unseen = fault.banners.filter((b) => !result.banners.includes(b));
    if (unseen.length) result.problems.push(`banner not shown: ${unseen.map((b) => `"${b}"`).join(', ')}`);
    if (!Number.isFinite(result.linkS)) result.problems.push('the link did not come back');
    else if (result.linkS > fault.linkWaitS) result.problems.push(`link back after ${result.linkS.toFixed(1)} s (expected <= ${fault.linkWaitS} s)`);
    if (!Number.isFinite(result.captionS)) result.problems.push('no caption after the outage');
    else if (result.captionS > fault.linkWaitS + CAPTION_SLACK_S) result.problems.push(`caption after ${result.captionS.toFixed(1)} s`);
    if (late.length) result.problems.push(`${late.length} keep-alive(s) after a call's end: ${[...new Set(late.map((r) => r.callId))].join(', ')}`);
    if (recentCalls.size > 1 || (current && recentCalls.size === 1 && !recentCalls.has(current))) {
      result.problems.push(`keep-alives of ${[...recentCalls].join(', ')} (current call ${current})`);
    }
    console.log(
      `fault ${k} ${fault.name.padEnd(16)} link back ${Number.isFinite(result.linkS) ? result.linkS.toFixed(1).padStart(5) + ' s' : '  never'}, caption ${Number.isFinite(result.captionS) ? result.captionS.toFixed(1).padStart(5) + ' s' : '  never'} after; banners: ${result.banners.map((b) => `"${b}"`).join(' -> ')}${result.problems.length ? `; PROBLEMS: ${result.problems.join('; ')}` : ''}`,
    );
    if (!alive(program)) break;
  }
  await sleep(Math.max(0, end - Date.now()));
  const finish = alive(program) ? await memory() : null;
  problems = results.flatMap((r) => r.problems.map((p) => `fault ${r.k} (${r.fault}): ${p}`));

  const survived = results.filter((r) => r.problems.length === 0).length;
  const longest = Math.max(...results.map((r) => r.captionS).filter(Number.isFinite));
  const longestLink = Math.max(...results.map((r) => r.linkS).filter(Number.isFinite));
  console.log(`soak of ${MINUTES} min, a fault every ${PERIOD_S} s: ${results.length} outages, ${survived} survived cleanly; program ${alive(program) ? 'running' : 'ENDED'}`);
  console.log(`longest time to the link back ${longestLink.toFixed(1)} s, to the first caption after an outage ${longest.toFixed(1)} s`);
  if (finish) {
    const heaps = (m) => Object.entries(m.heaps).map(([n, v]) => `${n.replace('overlay:', '')} ${v.toFixed(1)}`).join(', ');
    console.log(`memory at start: private ${start.memory.privateMiB.toFixed(0)} MiB (PSS ${start.memory.pssMiB.toFixed(0)}), script heaps (MiB) ${heaps(start)}`);
    console.log(`memory at end:   private ${finish.memory.privateMiB.toFixed(0)} MiB (PSS ${finish.memory.pssMiB.toFixed(0)}), script heaps (MiB) ${heaps(finish)}; ${finish.captions - start.captions} more speaker captions held by design`);
  }
  for (const p of problems) console.log(`PROBLEM ${p}`);
} finally {
  await run.stop();
}
