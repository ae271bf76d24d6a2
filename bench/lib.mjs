// Helpers the benchmarks share: figures, memory of a process tree, clocks lined up with the speech
// stand-in's, and probes put into the program's pages through the debugging port.
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';

/** The nearest-rank percentile `p` (0–100) of a list of numbers. */
export const percentile = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
};
export const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(1)} ms` : 'n/a');

/** {n, p50, p95, p99, max} of a list of times. */
export function summary(xs) {
  if (xs.length === 0) return { n: 0, p50: NaN, p95: NaN, p99: NaN, max: NaN };
  return { n: xs.length, p50: percentile(xs, 50), p95: percentile(xs, 95), p99: percentile(xs, 99), max: Math.max(...xs) };
}

/** Prints rows of {label, values} as one table of percentiles. */
export function printTable(title, rows) {
  const width = Math.max(...rows.map((r) => r.label.length), 10);
  console.log(title);
  console.log(`  ${''.padEnd(width)}      n      p50      p95      p99      max`);
  for (const { label, values } of rows) {
    const s = summary(values);
    const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'n/a').padStart(8);
    console.log(`  ${label.padEnd(width)} ${String(s.n).padStart(6)} ${f(s.p50)} ${f(s.p95)} ${f(s.p99)} ${f(s.max)}`);
  }
}

// Every folder a benchmark's process gets is its own, from the helper the tests use.
export { privateFolders } from '../tests/e2e/harness.mjs';

function childrenByParent() {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${name}/status`, 'utf8'))[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

/**
 * Calls `visit(pid)` for `root` and every process below it, parents first; a visit that answers false
 * (the process is gone) skips that process's children.
 */
export function walkProcessTree(root, visit) {
  const children = childrenByParent();
  const go = (pid) => {
    if (visit(pid) === false) return;
    for (const child of children.get(pid) ?? []) go(child);
  };
  go(root);
}

/**
 * Every process of the tree below `root` (itself included): {pid, kind, privateKiB, pssKiB}. Private
 * memory (USS: pages no other process maps) is the figure to compare: it stays put whatever else
 * runs. PSS also splits the shared libraries' pages among every process that maps them, so it moves
 * with the rest of the machine.
 */
export function memoryProcesses(root) {
  const out = [];
  walkProcessTree(root, (pid) => {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
      // The engine's helpers rewrite their command line into one string: split on spaces too.
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/).filter(Boolean);
      const flag = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
      // "renderer", "gpu-process", "utility:network.mojom.NetworkService", or the program's own name.
      const type = flag('type');
      const sub = flag('utility-sub-type');
      const kind = type ? (sub ? `${type}:${sub}` : type) : args[0].split('/').at(-1);
      out.push({ pid, kind, privateKiB: field('Private_Clean') + field('Private_Dirty') + field('Private_Hugetlb'), pssKiB: field('Pss') });
    } catch {
      return false;
    }
  });
  return out;
}

/**
 * A process's private memory (KiB) by the kind of mapping that holds it: the C heap, anonymous
 * mappings (the engine's allocators and the script heaps), shared memory the process made, files.
 */
export function privateByMapping(pid) {
  const out = {};
  let kind = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (header) {
      const name = header[1];
      kind = name === '[heap]' ? 'C heap'
        : name === '' ? 'anonymous'
        : /^\/memfd:|^\/dev\/shm|\(deleted\)$/.test(name) ? 'shared memory'
        : name.startsWith('[') ? name
        : 'files';
      continue;
    }
    const m = /^Private_(?:Clean|Dirty|Hugetlb):\s+(\d+)/.exec(line);
    if (m && kind) out[kind] = (out[kind] ?? 0) + Number(m[1]);
  }
  return out;
}

/** Private memory and PSS in MiB of a process and every process below it. */
export function memoryTree(root) {
  const all = memoryProcesses(root);
  const mib = (key) => all.reduce((sum, p) => sum + p[key], 0) / 1024;
  return { privateMiB: mib('privateKiB'), pssMiB: mib('pssKiB'), processes: all.length };
}

/**
 * The stand-in's clock minus the page's (`performance.timeOrigin + performance.now()`), from the
 * fastest of many round trips over the stand-in's clock socket; its error is at most half that trip.
 * `backendUrl` is the address the page itself uses for the backend.
 */
export function clockOffset(page, backendUrl, rounds = 200) {
  return page.evaluate(
    async ([url, n]) => {
      const socket = new WebSocket(`${url.replace(/^http/, 'ws')}/control/clock`);
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new Error('the clock socket failed'));
      });
      let best = { rtt: Infinity, offset: 0 };
      for (let i = 0; i < n; i++) {
        const before = performance.timeOrigin + performance.now();
        const { now } = await new Promise((resolve) => {
          socket.onmessage = (event) => resolve(JSON.parse(event.data));
          socket.send('');
        });
        const after = performance.timeOrigin + performance.now();
        if (after - before < best.rtt) best = { rtt: after - before, offset: now - (before + after) / 2 };
      }
      socket.close();
      return best;
    },
    [backendUrl, rounds],
  );
}

// The probes' records in a page, and the name of a stamped event (a stand-in burst's): its `key` when
// it has one, else its `seq`. Put in by the debugger: the pages' security policy forbids eval.
const PROBE_SETUP = `
  window.__benchProbe ??= { updated: {}, painted: {}, received: {}, sent: {}, emitted: {}, firstEmit: {} };
  window.__benchKeyOf ??= (p) => (p && typeof p.sent_at === 'number' ? String(p.key ?? p.seq) : null);
`;

/**
 * In a caption overlay: for every caption text matching `pattern` (its first group names the sample),
 * the time the bubble showed it (`updated`) and the time the frame with it was painted (`painted`: the
 * task after the next animation frame). Read with `readProbe`.
 */
export async function installPaintProbe(page, pattern) {
  await page.evaluate(PROBE_SETUP);
  return page.evaluate((source) => {
    const re = new RegExp(source);
    const probe = window.__benchProbe;
    probe.observer?.disconnect();
    const now = () => performance.timeOrigin + performance.now();
    probe.observer = new MutationObserver(() => {
      const bubbles = document.querySelectorAll('.speech-bubble-geometry');
      const last = bubbles[bubbles.length - 1];
      const match = last && re.exec(last.textContent ?? '');
      if (!match || match[1] in probe.updated) return;
      const key = match[1];
      probe.updated[key] = now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => (probe.painted[key] = now());
        channel.port2.postMessage(null);
      });
    });
    probe.observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  }, pattern.source);
}

/**
 * In any of the program's pages: the time each relayed stamped event arrives and the stand-in's send
 * time it carries, by "<event>#<key>" (the page's own listeners of the event registered earlier run
 * first).
 */
export async function installReceiptProbe(page, events) {
  await page.evaluate(PROBE_SETUP);
  return page.evaluate(async (names) => {
    const probe = window.__benchProbe;
    const keyOf = window.__benchKeyOf;
    const internals = window.__VESSA_INTERNALS__;
    for (const event of names) {
      const handler = internals.transformCallback((e) => {
        const key = keyOf(e?.payload);
        if (key === null) return;
        probe.received[`${event}#${key}`] = performance.timeOrigin + performance.now();
        probe.sent[`${event}#${key}`] = e.payload.sent_at;
      });
      await internals.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
    }
  }, events);
}

/**
 * In the main window: the time each relay emit of a stamped event left the page's script, by
 * "<event>#<key>", and the first emit of each relayed message type (`firstEmit`). The shell bridge serialises every call with JSON.stringify, so that is where the
 * emit is seen without touching the program's code.
 */
export async function installEmitProbe(page) {
  await page.evaluate(PROBE_SETUP);
  return page.evaluate(() => {
    const probe = window.__benchProbe;
    const keyOf = window.__benchKeyOf;
    if (window.__benchStringify) return;
    const original = JSON.stringify;
    window.__benchStringify = original;
    JSON.stringify = function (value, ...rest) {
      if (value && value.cmd === 'plugin:event|emit') {
        const at = performance.timeOrigin + performance.now();
        const payload = value.payload?.payload;
        const key = keyOf(payload);
        if (key !== null) probe.emitted[`${value.payload.event}#${key}`] = at;
        if (typeof payload?.type === 'string') probe.firstEmit[payload.type] ??= at;
      }
      return original.call(this, value, ...rest);
    };
  });
}

/** A page's probe records; `clear` empties them afterwards. */
export function readProbe(page, { clear = false } = {}) {
  return page.evaluate((c) => {
    const probe = window.__benchProbe ?? {};
    const copy = {};
    for (const k of ['updated', 'painted', 'received', 'sent', 'emitted', 'firstEmit']) {
      copy[k] = { ...probe[k] };
      if (c && probe[k]) probe[k] = {};
    }
    return copy;
  }, clear);
}

/** In a caption overlay: every change of the connection banner's text, with the page's time. */
export function installBannerLog(page) {
  return page.evaluate(() => {
    if (window.__bannerLog) return;
    const log = (window.__bannerLog = []);
    let last;
    const look = () => {
      const text = document.querySelector('.connection-status-banner')?.textContent ?? null;
      if (text !== last) {
        last = text;
        log.push({ at: performance.timeOrigin + performance.now(), text });
      }
    };
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

export const readBannerLog = (page) => page.evaluate(() => window.__bannerLog ?? []);

/**
 * How an engine draws, as it reports it over the debugging port (`browser` connected over CDP): its
 * compositing ("enabled" on the graphics card, "disabled_software") and its OpenGL renderer.
 */
export async function drawingPath(browser) {
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { gpu } = await cdp.send('SystemInfo.getInfo');
    return `compositing ${gpu.featureStatus.gpu_compositing}, OpenGL ${gpu.auxAttributes.glRenderer ?? 'none'}`;
  } finally {
    await cdp.detach().catch(() => {});
  }
}

/** A page's script heap after a full collection, and its DOM counters. */
export async function heapAndDom(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    const dom = await cdp.send('Memory.getDOMCounters').catch(() => ({}));
    return { heapMiB: heap.usedSize / 1048576, nodes: dom.nodes, listeners: dom.jsEventListeners };
  } finally {
    await cdp.detach().catch(() => {});
  }
}

/**
 * In a caption overlay: each time the newest finished caption changes (a new utterance done), with
 * the page's time and the caption's text.
 */
export function installCaptionLog(page) {
  return page.evaluate(() => {
    if (window.__captionLog) return;
    const log = (window.__captionLog = []);
    let last = null;
    let lastCount = 0;
    new MutationObserver(() => {
      const done = document.querySelectorAll('.speech-bubble-geometry[data-status="complete"]');
      const text = done.length ? done[done.length - 1].textContent : null;
      // The list is drawn anew when the banner gives way to it: only a new last text, or one more
      // finished bubble (the same sentence again), is a new caption.
      if (text !== null && (text !== last || done.length > lastCount)) {
        log.push({ at: performance.timeOrigin + performance.now(), text });
      }
      if (text !== null) {
        last = text;
        lastCount = done.length;
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-status'] });
  });
}

export const readCaptionLog = (page) => page.evaluate(() => window.__captionLog ?? []);

/** The machine's load average now, as "1.2 0.8 0.5" (1, 5 and 15 minutes). */
export const loadAverage = () => loadavg().map((x) => x.toFixed(1)).join(' ');

/**
 * Prints what makes the program's figures and the bare engine's comparable, for both sides
 * (`program` and `bare` map each condition's name to its value there), and answers whether every
 * condition holds alike on both: a ratio between sides that differ in one is not worth printing.
 * `within` names the conditions that are measured numbers, with the difference that still counts
 * as alike.
 */
export function comparable(program, bare, within = {}) {
  const names = [...new Set([...Object.keys(program), ...Object.keys(bare)])];
  const width = Math.max(...names.map((n) => n.length));
  const alike = (n) => (n in within ? Math.abs(program[n] - bare[n]) <= within[n] : String(program[n]) === String(bare[n]));
  const differ = names.filter((n) => !alike(n));
  console.log('  conditions (program | bare engine):');
  for (const n of names) {
    const mark = differ.includes(n) ? '  <- differs' : '';
    console.log(`    ${n.padEnd(width)}  ${program[n] ?? '-'} | ${bare[n] ?? '-'}${mark}`);
  }
  if (differ.length > 0) console.log(`  no ratio: the sides differ in ${differ.join(', ')}`);
  return differ.length === 0;
}
