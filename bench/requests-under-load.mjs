// The pages' requests while every core is busy: the program presenting with four caption overlays
// (speaker captions and three translations) and `stress-ng --cpu $(nproc)` beside it. The GUI thread
// is also the engine's UI thread, which every page request and WebSocket handshake passes, so time it
// spends drawing shows up here as late requests. Measured at the stand-in: the gaps between the
// call's keep-alives (sent every 5 s), the delay from the page's `new WebSocket` after a dropped
// stream (1006) to the handshake reaching the backend, the browser process's memory against its
// figure before the load, and CPU of the GUI thread, the browser process and the whole program.
// The bare engine, with the same pages in the same windows (its overlays showing what the program's
// showed, with text changing), runs the same keep-alive loop and reconnects in the same load. BENCH_MINUTES sets each run's length (3), BENCH_DROP_S the time
// between stream drops (30); BENCH_PROGRAM_ENV (JSON) adds to the program's environment.
import { createServer } from 'node:http';
import { cpus, loadavg } from 'node:os';
import { readFileSync } from 'node:fs';
import { WebSocketServer } from '../stand-ins/node_modules/ws/wrapper.mjs';
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { presentation, alive } from './presentation.mjs';
import { clockOffset } from './lib.mjs';
import { BUILT_IN, startRoutingProxy } from '../tests/e2e/stage.mjs';
import { cpuAccount, cores } from './lib/cpu.mjs';
import { startStress, animateOverlays, PAGES } from './lib/animation.mjs';
import { startBare } from './lib/bare.mjs';

const MINUTES = Number(process.env.BENCH_MINUTES ?? 3);
const DROP_S = Number(process.env.BENCH_DROP_S ?? 30);
const KEEPALIVE_MS = 5000;
const LANGUAGES = ['ko', 'fr', 'de'];

const rssMiB = (pid) => Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? NaN) / 1024;
const fixed = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : 'n/a');
const gaps = (times) => times.slice(1).map((t, i) => (t - times[i]) / 1000);

// In a page: the page's time of every `new WebSocket(url)` whose address contains `part`.
function watchSocketCalls(page, part) {
  return page.evaluate((needle) => {
    if (window.__benchSocketCalls) return;
    const calls = (window.__benchSocketCalls = []);
    const Original = window.WebSocket;
    window.WebSocket = new Proxy(Original, {
      construct(target, args) {
        if (String(args[0]).includes(needle)) calls.push(performance.timeOrigin + performance.now());
        return Reflect.construct(target, args);
      },
    });
  }, part);
}

// Memory and reconnects while the load runs; `drop()` cuts the stream and answers the handshake delay
// in ms (NaN when it never came back within the drop period).
async function loadRun({ pid, drop }) {
  const idle = rssMiB(pid);
  const account = cpuAccount(pid);
  const stress = startStress();
  account.start();
  let peak = idle;
  const delays = [];
  const end = Date.now() + MINUTES * 60000;
  let nextDrop = Date.now() + DROP_S * 1000;
  try {
    while (Date.now() < end) {
      await sleep(1000);
      peak = Math.max(peak, rssMiB(pid));
      if (Date.now() >= nextDrop && Date.now() + DROP_S * 500 < end) {
        delays.push(await drop());
        nextDrop = Date.now() + DROP_S * 1000;
      }
    }
  } finally {
    stress.stop();
  }
  return { cpu: account.stop(), idle, peak, last: rssMiB(pid), delays };
}

function report(name, r, arrivals) {
  const g = gaps(arrivals);
  const bad = g.filter((x) => Math.abs(x - KEEPALIVE_MS / 1000) > 1);
  console.log(`${name}:`);
  console.log(`  keep-alives at the backend: ${arrivals.length}, gaps min ${fixed(Math.min(...g), 2)} s, largest ${fixed(Math.max(...g), 2)} s, ${bad.length} outside 5 s ± 1 s (goal: none)`);
  console.log(`  stream reconnect, page's call to handshake at the backend: ${r.delays.map((d) => `${fixed(d, 0)} ms`).join(', ') || 'none measured'} (goal <= 1000 ms)`);
  console.log(`  browser process RSS: before the load ${fixed(r.idle, 0)} MiB, peak ${fixed(r.peak, 0)} (${fixed(r.peak / r.idle, 2)}x, goal <= 1.2x), at the end ${fixed(r.last, 0)}`);
  console.log(`  CPU: GUI thread ${cores(r.cpu.gui)} cores, browser process ${cores(r.cpu.browser)}, all processes ${cores(r.cpu.tree)}, per overlay ${cores(r.cpu.tree / 4)}`);
}

async function programRun() {
  const env = JSON.parse(process.env.BENCH_PROGRAM_ENV ?? '{}');
  const run = await presentation({ languages: LANGUAGES, env });
  try {
    const { stage, program, main } = run;
    await sleep(5000); // overlays drawn, captions flowing
    await watchSocketCalls(main, '/ws/');
    const { offset } = await clockOffset(main, BUILT_IN.backend, 50); // stand-in clock minus page clock
    const backendHost = new URL(BUILT_IN.backend).host;
    const startedAt = Date.now();
    const drop = async () => {
      const calls = await main.evaluate(() => window.__benchSocketCalls.length);
      const seen = stage.proxy.seen.length;
      await stage.speech.control('/control/stream/drop', { sessionId: run.sessionId });
      try {
        const call = await waitFor(async () => (await main.evaluate(() => window.__benchSocketCalls))[calls], { timeout: DROP_S * 500, interval: 200, what: 'the reconnect' });
        const handshake = await waitFor(
          () => stage.proxy.seen.slice(seen).find((s) => (s.method === 'CONNECT' && s.url === backendHost) || (s.method === 'UPGRADE' && s.url.includes('/ws/'))),
          { timeout: DROP_S * 500, interval: 50, what: 'the handshake' },
        );
        return handshake.at - (call + offset);
      } catch {
        return NaN;
      }
    };
    const result = await loadRun({ pid: program.pid, drop });
    if (!alive(program)) console.log('  the program ended during the run');
    const records = await stage.records();
    const arrivals = records.registrations.filter((r) => r.method === 'POST' && r.sessionId === run.sessionId && r.at >= startedAt).map((r) => r.at);
    // What the windows showed, for the bare engine to show the same.
    const overlay = Object.values(run.pages)[0];
    const snapshots = { '/index.html': await main.evaluate(() => document.documentElement.innerHTML), '/overlay.html': await overlay.evaluate(() => document.documentElement.innerHTML) };
    return { result, arrivals, snapshots };
  } finally {
    await run.stop();
  }
}

// The bare engine: its main page posts a keep-alive every 5 s and keeps a WebSocket open to the
// backend's built-in address, which a routing proxy (as on the program's stage) sends to a small
// stand-in here; the pages' security policy allows no other address.
async function bareRun(snapshots) {
  const arrivals = [];
  const server = createServer((req, res) => {
    if (req.method === 'POST') arrivals.push(Date.now());
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'POST' }).end('{}');
  });
  const handshakes = [];
  const wss = new WebSocketServer({ server });
  wss.on('connection', () => handshakes.push(Date.now()));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const proxy = await startRoutingProxy({ [new URL(BUILT_IN.backend).host]: `127.0.0.1:${server.address().port}` });
  const url = BUILT_IN.backend;
  const bare = await startBare(PAGES, { snapshots, engineFlags: [`--proxy-server=${proxy.url}`, '--proxy-bypass-list=<-loopback>'] });
  try {
    const main = bare.pages.find((p) => new URL(p.url()).pathname === '/index.html');
    await main.evaluate(([base, every]) => {
      setInterval(() => fetch(`${base}/keepalive`, { method: 'POST', body: '{}' }).catch(() => {}), every);
      window.__benchSocketCalls = [];
      const open = () => {
        window.__benchSocketCalls.push(performance.timeOrigin + performance.now());
        const socket = new WebSocket(base.replace('http', 'ws'));
        socket.onclose = () => setTimeout(open, 1000);
      };
      open();
    }, [url, KEEPALIVE_MS]);
    await animateOverlays(null, bare.pages.filter((p) => new URL(p.url()).pathname === '/overlay.html'));
    await sleep(2000);
    const startedAt = Date.now();
    const drop = async () => {
      const [calls, seen] = [await main.evaluate(() => window.__benchSocketCalls.length), handshakes.length];
      for (const client of wss.clients) client.terminate();
      try {
        const call = await waitFor(async () => (await main.evaluate(() => window.__benchSocketCalls))[calls], { timeout: DROP_S * 500, interval: 200, what: 'the reconnect' });
        const at = await waitFor(() => handshakes[seen], { timeout: DROP_S * 500, interval: 50, what: 'the handshake' });
        // Page and bench share the machine's clock here: no stand-in process to line up with.
        return at - call;
      } catch {
        return NaN;
      }
    };
    const result = await loadRun({ pid: bare.pid, drop });
    return { result, arrivals: arrivals.filter((t) => t >= startedAt) };
  } finally {
    await bare.stop();
    await proxy.close();
    for (const client of wss.clients) client.terminate();
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
}

console.log(`load average at the start: ${loadavg().map((x) => x.toFixed(1)).join(' ')}; ${cpus().length} cores; ${MINUTES} min under stress-ng per run, a stream drop every ${DROP_S} s`);
const program = await programRun();
report('program, presenting with 4 overlays', program.result, program.arrivals);
if (process.env.BENCH_BARE !== '0') {
  const bare = await bareRun(program.snapshots);
  report('bare engine, same pages and windows, the same requests', bare.result, bare.arrivals);
}
