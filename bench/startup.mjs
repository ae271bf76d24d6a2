// Start-up time: process start to the main page's first paint, for the program and for a bare
// engine window showing the same page from memory (the floor), in the same run.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Display, freePort, waitFor, ENGINE_FLAGS } from '../tests/e2e/harness.mjs';
import { chromium } from '../tests/node_modules/playwright-core/index.mjs';
import { privateFolders } from './lib.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 10);
const build = process.env.PARLANDO_BUILD_DIR ?? join(import.meta.dirname, '../build');

// Epoch milliseconds of the page's first contentful paint, read over the debugging port.
async function firstPaint(port) {
  await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, { what: 'the debugging port' });
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
  try {
    return await waitFor(async () => {
      for (const page of browser.contexts().flatMap((c) => c.pages())) {
        const t = await page.evaluate(() => {
          const p = performance.getEntriesByName('first-contentful-paint')[0];
          return p && location.pathname === '/index.html' ? performance.timeOrigin + p.startTime : 0;
        }).catch(() => 0);
        if (t) return t;
      }
      return 0;
    }, { what: 'first paint' });
  } finally {
    await browser.close().catch(() => {});
  }
}

// Each start gets empty folders of its own, as a first start on a presenter's machine has: no
// profile or caches of an earlier run, and no single-instance lock shared with another run.
async function measure(display, argv0) {
  const port = await freePort();
  const folders = privateFolders({ name: 'startup' });
  const started = performance.timeOrigin + performance.now();
  const proc = spawn(argv0, [], {
    env: { ...folders.environment(), DISPLAY: display.name, QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_CHROMIUM_FLAGS: ENGINE_FLAGS.join(' ') },
    stdio: 'ignore',
  });
  try {
    return (await firstPaint(port)) - started;
  } finally {
    proc.kill('SIGKILL');
    await new Promise((r) => proc.on('exit', r));
    folders.remove();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const display = await Display.start();
try {
  const program = [], floor = [];
  for (let i = 0; i < RUNS; i++) {
    program.push(await measure(display, process.env.PARLANDO_BIN ?? join(build, 'app/parlando')));
    floor.push(await measure(display, join(build, 'bench/bare_window')));
  }
  const p = median(program), f = median(floor);
  console.log(`start-up to first paint, median of ${RUNS}: program ${p.toFixed(0)} ms, bare window ${f.toFixed(0)} ms, ratio ${(p / f).toFixed(2)} (goal <= 1.3)`);
} finally {
  await display.stop();
}

