// A steady drawing load for the benchmarks: captions streaming into four overlays (a live bubble whose
// text grows every 200 ms, with its blinking cursor), and `stress-ng` keeping every core busy beside.
import { spawn } from 'node:child_process';
import { cpus } from 'node:os';

export const LANGUAGES = ['l0', 'l1', 'l2', 'l3'];
/** The main page and one translation overlay per language, as the bare engine is asked to show them. */
export const PAGES = ['/index.html', ...LANGUAGES.map((l) => `/overlay.html?overlay-type=translation&language=${l}`)];
export const STEP_MS = 200;

/** `stress-ng --cpu <cores>` until `stop()`. */
export function startStress() {
  const proc = spawn('stress-ng', ['--cpu', String(cpus().length), '--quiet'], { stdio: 'ignore' });
  return {
    stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM');
    },
  };
}

/**
 * Starts the animation. With the main window (the program), its relay sends a live caption to every
 * overlay: a new bubble, then a translation growing by a word every STEP_MS. Without it (the bare
 * engine, whose overlays show a copy of the program's), each overlay changes its live bubble's text
 * itself at the same pace.
 */
export async function animateOverlays(main, overlays) {
  if (main) {
    await main.evaluate((step) => {
      const relay = (m) => OverlayKit.overlayRelay.onWebSocketMessage(m);
      const bubble_id = 'bench-live';
      relay({ type: 'speech_started', bubble_id, timestamp: 1e12 });
      relay({ type: 'translation_streaming_start', bubble_id, timestamp: 1e12 });
      let n = 0;
      window.__benchAnimation = setInterval(() => {
        n = (n % 24) + 1;
        relay({ type: 'translation_streaming', bubble_id, translated_text: `the speaker goes on talking ${'word '.repeat(n)}${n}` });
      }, step);
    }, STEP_MS);
    return;
  }
  for (const page of overlays) {
    await page.evaluate((step) => {
      const bubbles = document.querySelectorAll('.speech-bubble-geometry');
      const walker = document.createTreeWalker(bubbles[bubbles.length - 1] ?? document.body, NodeFilter.SHOW_TEXT);
      let text = walker.nextNode();
      if (!text) text = document.body.appendChild(document.createTextNode(''));
      let n = 0;
      setInterval(() => {
        n = (n % 24) + 1;
        text.data = `the speaker goes on talking ${'word '.repeat(n)}${n}`;
      }, step);
    }, STEP_MS);
  }
}
