// Shared by the caption benchmarks in the real program: a program with its main window driving caption
// overlays, timing of one event from the main window's emit (and from its arrival in an overlay) to
// the changed bubble painted, and the engine's own account of where an overlay's time went.
import { Display, Program, waitFor, sleep, ENGINE_FLAGS, startCompositor } from '../../tests/e2e/harness.mjs';
import { withOverlayKit, makeManager } from '../../tests/e2e/overlay-kit.mjs';
import { percentile } from '../lib.mjs';

export { percentile };
export const fixed = (x, digits = 1) => (x === undefined ? '-' : x.toFixed(digits));
/** "p50 / p95 / p99" of a list of milliseconds. */
export const spread = (xs) => [50, 95, 99].map((p) => fixed(percentile(xs, p))).join(' / ');

/**
 * The program on a display with a window manager, its main window with the overlay kit answering
 * every overlay with "connected", and one translation overlay per language code, all connected.
 * `engineFlags` go to the engine after the usual ones; `compositor` adds a compositing manager to the
 * display, as a presenter's desktop has (translucent windows are then really blended); `env` is added
 * to the program's environment.
 */
export async function startWithOverlays(languages, { engineFlags = [], compositor = false, env: extraEnv = {} } = {}) {
  const display = await Display.start({ windowManager: true });
  const composite = compositor ? await startCompositor(display) : null;
  const env = engineFlags.length > 0 ? { QTWEBENGINE_CHROMIUM_FLAGS: [...ENGINE_FLAGS, ...engineFlags].join(' ') } : {};
  Object.assign(env, extraEnv);
  const program = await Program.start({ display, env });
  const main = await withOverlayKit(await program.window('main'));
  await makeManager(main);
  await main.evaluate(() => {
    OverlayKit.answerOverlayAnnouncements({ queryConnectionStatus: () => ({ state: 'connected' }), queryConnectionState: () => 'connected' });
  });
  await main.evaluate((codes) => window.manager.updateLanguages(codes.map((code) => ({ code, name: code }))), languages);
  const overlays = await Promise.all(languages.map((l) => program.window(`overlay:translation-${l}`)));
  for (const page of overlays) await waitFor(() => page.evaluate(() => document.querySelector('.overlay-empty') !== null), { what: 'a connected overlay' });
  return {
    display,
    program,
    main,
    overlays,
    async stop() {
      await program.stop();
      await composite?.stop();
      await display.stop();
    },
  };
}

/**
 * In an overlay: notes when the shell's next message reaches the page once it is armed, and when the
 * caption list has changed and the frame holding that change has been painted (a task queued from the
 * next animation frame runs after that frame's style, layout and paint).
 */
export async function instrumentOverlay(page) {
  return page.evaluate(() => {
    const clock = () => performance.timeOrigin + performance.now();
    window.__samples = [];
    window.__armed = false;
    let pending = null;
    // Called first thing by whatever brings the change into the page.
    window.__noteArrival = () => {
      if (!window.__armed) return;
      window.__armed = false;
      pending = { arrived: clock() };
    };
    // The shell's messages reach the page's script world as this event: its capturing listener runs
    // before the bridge's own, a listener added now after it.
    window.addEventListener('vessa:bridge-deliver', () => window.__noteArrival(), true);
    window.addEventListener('vessa:bridge-deliver', () => {
      if (pending && pending.handled === undefined) pending.handled = clock();
    });
    new MutationObserver(() => {
      if (!pending || pending.changed !== undefined) return;
      const sample = pending;
      sample.changed = clock();
      requestAnimationFrame(() => {
        sample.frame = clock();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          sample.painted = clock();
          pending = null;
          if (window.__resolve) window.__resolve(sample);
          else window.__samples.push(sample);
          window.__resolve = null;
        };
        channel.port2.postMessage(null);
      });
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

/** Time of the live utterance `u`; captions filled in after utterance u - 1 fit in between. */
const utteranceTime = (u) => 1e12 + (u + 1) * 100000;

/**
 * Fills every overlay with finished captions `from`..`to` - 1, relayed by the main window. Given
 * `afterUtterance` (the next live utterance), they follow the live utterances sent so far, as a
 * presentation's captions do; without it they come first.
 */
export async function fill(main, overlays, from, to, afterUtterance) {
  const base = afterUtterance === undefined ? 0 : utteranceTime(afterUtterance - 1) + 1 - from;
  await main.evaluate(async ([start, n, t0]) => {
    for (let i = start; i < n; i++) {
      OverlayKit.overlayRelay.onWebSocketMessage({ type: 'translation_complete', bubble_id: `fill-${i}`, translated_text: `Caption number ${i} of the presentation, a sentence of a usual length.`, timestamp: t0 + i, is_audible: true });
      if (i % 200 === 0) await new Promise((r) => setTimeout(r, 0));
    }
  }, [from, to, base]);
  // The list draws only what is near its view, which follows the newest caption.
  for (const page of overlays) {
    await waitFor(
      () =>
        page.evaluate((n) => {
          const bubbles = document.querySelectorAll('.speech-bubble-geometry[data-status="complete"]');
          return bubbles.length > 0 && bubbles[bubbles.length - 1].textContent.startsWith(`Caption number ${n - 1} `);
        }, to),
      { timeout: 600000, interval: 500, what: `${to} captions` },
    );
  }
  await sleep(1000); // fade-ins and jumps are over
}

/**
 * The translation-stream messages of one utterance `u` as an overlay sees them in a presentation:
 * a new bubble, then its stages and a growing translation.
 */
export function utterance(u) {
  const bubble_id = `live-${u}`;
  const words = 'the speaker goes on talking about the next slide of the talk'.split(' ');
  const messages = [
    { type: 'speech_started', bubble_id, timestamp: utteranceTime(u) },
    { type: 'transcribing', bubble_id, duration: 2 },
    { type: 'translation_streaming_start', bubble_id, timestamp: utteranceTime(u) },
  ];
  for (let k = 1; k <= 6; k++) messages.push({ type: 'translation_streaming', bubble_id, translated_text: words.slice(0, 2 * k).join(' ') });
  messages.push({ type: 'translation_complete', bubble_id, translated_text: words.join(' ') + '.', timestamp: utteranceTime(u), duration: 2, is_audible: true });
  return messages;
}

/**
 * Runs `send(arg)` in the main window (it answers the time it sent the change) and waits until every
 * overlay has painted the change. Answers {emitted, arrived, handled, changed, painted} (each the
 * latest over the overlays, ms on the machine's clock) and the overlays' own samples.
 */
export async function timeOne(main, overlays, send, arg) {
  await Promise.all(overlays.map((p) => p.evaluate(() => (window.__armed = true))));
  const painted = Promise.all(
    overlays.map((p) =>
      p.evaluate(() => (window.__samples.length > 0 ? window.__samples.pop() : new Promise((resolve) => (window.__resolve = resolve)))),
    ),
  );
  const emitted = await main.evaluate(send, arg);
  const perOverlay = await painted;
  const latest = (key) => Math.max(...perOverlay.map((s) => s[key] ?? s.arrived));
  return { emitted, arrived: latest('arrived'), handled: latest('handled'), changed: latest('changed'), frame: latest('frame'), painted: latest('painted'), perOverlay };
}

/** Relays one translation-stream message from the main window; answers when it was sent. */
export function relayMessage(message) {
  const at = performance.timeOrigin + performance.now();
  OverlayKit.overlayRelay.onWebSocketMessage(message);
  return at;
}

/**
 * Relays `count` messages of live utterances (from `firstUtterance` on) one at a time, each after the
 * last one has been painted in every overlay.
 */
export async function timeMessages(main, overlays, count, firstUtterance) {
  const results = [];
  let u = firstUtterance;
  let queue = [];
  for (let i = 0; i < count; i++) {
    if (queue.length === 0) queue = utterance(u++);
    const message = queue.shift();
    results.push({ type: message.type, ...(await timeOne(main, overlays, relayMessage, message)) });
  }
  return { results, nextUtterance: u };
}

/** Engine counters of a page (cumulative script, style, layout and task seconds). */
export async function engineMetrics(session) {
  const { metrics } = await session.send('Performance.getMetrics');
  return Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
}
