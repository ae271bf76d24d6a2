// Captions from the main window to four caption overlays in the real program: the time from the
// main window's emit of a caption event to the updated bubble painted in the last of the four
// overlays, with 500 and with 5,000 captions in each; and the memory of the program with its main
// window, four overlays and the QR window beside a bare engine showing the same pages.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Display, Program, freePort, waitFor, sleep, ENGINE_FLAGS } from '../tests/e2e/harness.mjs';
import { withOverlayKit, makeManager } from '../tests/e2e/overlay-kit.mjs';
import { chromium } from '../tests/node_modules/playwright-core/index.mjs';
import { ms, percentile, pssTree } from './lib.mjs';

const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 200);
const SIZES = (process.env.BENCH_CAPTIONS ?? '500,5000').split(',').map(Number);
const build = process.env.PARLANDO_BUILD_DIR ?? join(import.meta.dirname, '../build');
const LANGUAGES = ['l0', 'l1', 'l2', 'l3'];


// In an overlay: the time a bubble showing `text` has been painted, for each text it is asked for.
function watchPaints(page) {
  return page.evaluate(() => {
    window.__painted = new Map();
    window.__updated = new Map();
    window.__waitingFor = null;
    const afterPaint = (text) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.__painted.set(text, performance.timeOrigin + performance.now());
        channel.port2.postMessage(null);
      });
    new MutationObserver(() => {
      const text = window.__waitingFor;
      if (text === null || window.__painted.has(text)) return;
      const bubble = [...document.querySelectorAll('.speech-bubble-geometry[data-status="streaming"]')].at(-1);
      if (bubble && bubble.textContent === text) {
        window.__painted.set(text, 0);
        window.__updated.set(text, performance.timeOrigin + performance.now());
        afterPaint(text);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

async function relayTimes(main, overlays, from, captions) {
  // Fill every overlay up to `captions` finished captions, one relayed message each.
  await main.evaluate(async ([start, n]) => {
    for (let i = start; i < n; i++) {
      OverlayKit.overlayRelay.onWebSocketMessage({ type: 'translation_complete', bubble_id: `fill-${i}`, translated_text: `Caption number ${i} of the presentation.`, timestamp: i, is_audible: true });
      if (i % 200 === 0) await new Promise((r) => setTimeout(r, 0));
    }
  }, [from, captions]);
  for (const page of overlays) {
    await waitFor(() => page.evaluate((n) => document.querySelectorAll('.speech-bubble-geometry[data-status="complete"]').length >= n, captions), { timeout: 300000, what: `${captions} captions` });
  }
  await sleep(1000);
  const times = [];
  const domTimes = [];
  for (let i = 0; i < SAMPLES; i++) {
    const text = `streamed text ${captions}-${i}`;
    await Promise.all(overlays.map((p) => p.evaluate((t) => (window.__waitingFor = t), text)));
    const sentAt = await main.evaluate(
      ([n, t]) => {
        const at = performance.timeOrigin + performance.now();
        // A bubble first seen here gets the local time, so it is the last one in the list.
        OverlayKit.overlayRelay.onWebSocketMessage({ type: 'translation_streaming', bubble_id: `live-${n}`, translated_text: t });
        return at;
      },
      [captions, text],
    );
    const painted = await Promise.all(
      overlays.map((p) => waitFor(() => p.evaluate((t) => window.__painted.get(t) || 0, text), { interval: 5, what: 'the paint' })),
    );
    times.push(Math.max(...painted) - sentAt);
    const updated = await Promise.all(overlays.map((p) => p.evaluate((t) => window.__updated.get(t), text)));
    domTimes.push(Math.max(...updated) - sentAt);
  }
  return { times, domTimes };
}

// The bare engine's floor: the same six pages in one plain engine process, served from memory.
async function barePss(display) {
  const pages = ['/index.html', ...LANGUAGES.map((l) => `/overlay.html?overlay-type=translation&language=${l}`), '/qr.html'];
  const port = await freePort();
  const proc = spawn(join(build, 'bench/bare_window'), pages, {
    env: { ...process.env, DISPLAY: display.name, QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: ENGINE_FLAGS.join(' '), XDG_RUNTIME_DIR: '/tmp', HOME: '/tmp/parlando-bench-home' },
    stdio: 'ignore',
  });
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, { what: 'the debugging port' });
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
    await waitFor(async () => {
      const all = browser.contexts().flatMap((c) => c.pages());
      if (all.length < pages.length) return false;
      const ready = await Promise.all(all.map((p) => p.evaluate(() => document.readyState === 'complete' && document.getElementById('root')?.childElementCount > 0).catch(() => false)));
      return ready.every(Boolean);
    }, { what: 'the bare pages' });
    await browser.close().catch(() => {});
    await sleep(3000);
    return pssTree(proc.pid);
  } finally {
    proc.kill('SIGKILL');
    await new Promise((r) => proc.on('exit', r));
  }
}

const display = await Display.start({ windowManager: true });
try {
  const program = await Program.start({ display });
  try {
    const main = await withOverlayKit(await program.window('main'));
    await makeManager(main);
    await main.evaluate(() => {
      OverlayKit.answerOverlayAnnouncements({ queryConnectionStatus: () => ({ state: 'connected' }), queryConnectionState: () => 'connected' });
    });
    await main.evaluate((codes) => window.manager.updateLanguages(codes.map((code) => ({ code, name: code }))), LANGUAGES);
    const overlays = await Promise.all(LANGUAGES.map((l) => program.window(`overlay:translation-${l}`)));
    for (const page of overlays) await waitFor(() => page.evaluate(() => document.querySelector('.overlay-empty') !== null), { what: 'a connected overlay' });
    await main.evaluate(() => new OverlayKit.shell.WebviewWindow('qr-code-window', { url: 'qr.html', title: 'QR' }));
    await program.window('qr-code-window');
    await sleep(3000);
    const program6 = pssTree(program.pid);
    const floor = await barePss(display);
    console.log(`memory, main + 4 overlays + QR window: program ${program6.mib.toFixed(0)} MiB PSS in ${program6.processes} processes, bare engine with the same pages ${floor.mib.toFixed(0)} MiB in ${floor.processes}, ratio ${(program6.mib / floor.mib).toFixed(2)}`);

    for (const page of overlays) await watchPaints(page);
    // BENCH_PANEL=off: transparency mode with the pointer outside, so only the bubbles are drawn.
    if (process.env.BENCH_PANEL === 'off') {
      for (const page of overlays) await page.evaluate(() => document.querySelector('.overlay-transparency-button').click());
    }
    let filled = 0;
    for (const captions of SIZES) {
      const { times, domTimes } = await relayTimes(main, overlays, filled, captions);
      filled = captions;
      const goal = captions <= 500 ? 16 : 33;
      console.log(`caption relay to 4 overlays with ${captions} captions each, ${SAMPLES} events: emit to last bubble painted p50 ${ms(percentile(times, 50))}, p99 ${ms(percentile(times, 99))} (goal p99 <= ${goal} ms); to the bubble updated in the page p50 ${ms(percentile(domTimes, 50))}, p99 ${ms(percentile(domTimes, 99))}`);
    }
  } finally {
    await program.stop();
  }
} finally {
  await display.stop();
}
