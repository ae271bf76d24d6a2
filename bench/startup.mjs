// Start-up time: process start to the main page's first paint, for the program and for a bare
// engine window showing the same page from memory (the floor), in turns in the same run. Both draw
// on the same path: the bare engine is put on the one the program chose for itself on this machine
// (software where there is no graphics card), and each start reports the path it took.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Display, freePort, waitFor, ENGINE_FLAGS } from '../tests/e2e/harness.mjs';
import { chromium } from '../tests/node_modules/playwright-core/index.mjs';
import { comparable, drawingPath, loadAverage, privateFolders } from './lib.mjs';
import { sameDrawingPath } from './lib/bare.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 10);
const build = process.env.PARLANDO_BUILD_DIR ?? join(import.meta.dirname, '../build');

// Epoch milliseconds of the page's first contentful paint, read over the debugging port, with the
// drawing path the engine took and the size of the page's window.
async function firstPaint(port) {
  await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, { what: 'the debugging port' });
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
  try {
    const paint = await waitFor(async () => {
      for (const page of browser.contexts().flatMap((c) => c.pages())) {
        const t = await page.evaluate(() => {
          const p = performance.getEntriesByName('first-contentful-paint')[0];
          return p && location.pathname === '/index.html' ? { at: performance.timeOrigin + p.startTime, size: `${innerWidth} x ${innerHeight}` } : null;
        }).catch(() => null);
        if (t) return t;
      }
      return null;
    }, { what: 'first paint' });
    return { ...paint, drawing: await drawingPath(browser) };
  } finally {
    await browser.close().catch(() => {});
  }
}

// Each start gets empty folders of its own, as a first start on a presenter's machine has: no
// profile or caches of an earlier run, and no single-instance lock shared with another run.
async function measure(display, argv0, env = {}) {
  const port = await freePort();
  const folders = privateFolders({ name: 'startup' });
  const started = performance.timeOrigin + performance.now();
  const proc = spawn(argv0, [], {
    env: { ...folders.environment(), DISPLAY: display.name, QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_CHROMIUM_FLAGS: ENGINE_FLAGS.join(' '), ...env },
    stdio: 'ignore',
  });
  try {
    const paint = await firstPaint(port);
    return { ...paint, ms: paint.at - started };
  } finally {
    proc.kill('SIGKILL');
    await new Promise((r) => proc.on('exit', r));
    folders.remove();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// What both sides' starts had, as one text per condition ("a; b" where the starts differed).
const seen = (runs, key) => [...new Set(runs.map((r) => r[key]))].join('; ');
const display = await Display.start();
try {
  const program = [], floor = [];
  const loadBefore = loadAverage();
  for (let i = 0; i < RUNS; i++) {
    program.push(await measure(display, process.env.PARLANDO_BIN ?? join(build, 'app/parlando')));
    floor.push(await measure(display, join(build, 'bench/bare_window'), sameDrawingPath(program[0].drawing)));
  }
  const p = median(program.map((r) => r.ms)), f = median(floor.map((r) => r.ms));
  console.log(`start-up to first paint, median of ${RUNS} each, in turns (load average ${loadBefore} before, ${loadAverage()} after): program ${p.toFixed(0)} ms, bare window ${f.toFixed(0)} ms`);
  const conditions = (runs) => ({ 'drawing path': seen(runs, 'drawing'), 'main page window': seen(runs, 'size'), folders: 'empty, its own', 'interleaved': 'yes' });
  if (comparable(conditions(program), conditions(floor))) console.log(`  program / bare: ${(p / f).toFixed(2)} (goal <= 1.3)`);
} finally {
  await display.stop();
}
