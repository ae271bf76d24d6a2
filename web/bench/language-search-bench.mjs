// Language search cost: time from a key press in the translation list's search box to the filtered
// list painted, with the built-in table and with 10,000 records from a local backend: in Debian's
// Chromium, and in the program's own engine when the program is built. Prints p50/p99 per list;
// never fails. Goal: p99 under one frame (16 ms).
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { percentile } from '../../bench/lib.mjs';
import { startFixture } from '../tests/kit/harness.mjs';

const FIXTURE = fileURLToPath(new URL('../tests/settings/fixture/', import.meta.url));

const SAMPLES = 300;
const WARM_UP = 30;
// Typed and taken back in turn, so the list grows and shrinks as a presenter's search does.
const WORDS = ['ko', 'india', 'deu', 'lang 12', 'a', 'zz'];

function bigList(count) {
  const scripts = ['Lingua', 'Язык', 'भाषा', 'ภาษา', '言語', 'Γλώσσα'];
  return Array.from({ length: count }, (_, i) => ({
    code: `l${i}`,
    native_name: `${scripts[i % scripts.length]} ${i}`,
    english_name: `Lang ${i}`,
    korean_name: `언어 ${i}`,
    country_english_name: `Country ${i % 200}`,
    country_korean_name: `나라 ${i % 200}`,
    is_priority: i % 50 === 0,
    supports_transcription: i % 7 !== 0,
  }));
}

let answer = { languages: [] };
const backend = createServer((_req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
  res.end(JSON.stringify(answer));
});
await new Promise((resolve) => backend.listen(0, '127.0.0.1', resolve));
const backendUrl = `http://127.0.0.1:${backend.address().port}`;

const fixture = await startFixture(FIXTURE, {
  extraArgs: ['--disable-gpu-vsync', '--disable-frame-rate-limit', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  production: true,
});

/** Installs the page-side clock: each key press starts a sample, the first task after the next paint ends it. */
function instrument() {
  window.samples = [];
  document.addEventListener(
    'keydown',
    () => {
      const start = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.samples.push(performance.now() - start);
        channel.port2.postMessage(0);
      });
    },
    true,
  );
}

const ms = (value) => value.toFixed(2).padStart(7);

const LISTS = [
  ['built-in (58)', null, 'http://127.0.0.1:9'],
  ['backend (10,000)', bigList(10_000), backendUrl],
];

/** Types into the open translation list of `page` and prints the figures for `name`. */
async function measure(page, name) {
  await page.waitForSelector('#translation-languages');
  await page.waitForTimeout(500); // the list has arrived
  await page.click('#translation-languages');
  await page.evaluate(instrument);
  let pressed = 0;
  outer: for (;;) {
    for (const word of WORDS) {
      for (const key of [...word, ...Array(word.length).fill('Backspace')]) {
        await page.keyboard.press(key === ' ' ? 'Space' : key);
        await page.waitForFunction((n) => window.samples.length >= n, ++pressed);
        if (pressed >= WARM_UP + SAMPLES) break outer;
      }
    }
  }
  const samples = (await page.evaluate(() => window.samples)).slice(WARM_UP);
  console.log(`${name.padEnd(17)} | ${ms(percentile(samples, 50))} ${ms(percentile(samples, 99))}`);
}

console.log(`Chromium ${fixture.browser.version()}; ${SAMPLES} key presses per list after ${WARM_UP} warm-up presses`);
console.log('list              | key->painted p50   p99');
try {
  for (const [name, list, base] of LISTS) {
    if (list) answer = { languages: list };
    const page = await fixture.browser.newPage({ viewport: { width: 900, height: 700 } });
    await page.goto(`${fixture.url}?backend=${encodeURIComponent(base)}`);
    await measure(page, name);
    await page.close();
  }
} finally {
  await fixture.close();
}

// The same cards inside the program's main window (its engine is older than Debian's Chromium).
const harness = join(import.meta.dirname, '../../tests/e2e/harness.mjs');
const { PROGRAM, Display, Program, ENGINE_FLAGS } = await import(harness);
if (existsSync(PROGRAM)) {
  const out = await build({
    root: FIXTURE,
    configFile: false,
    logLevel: 'silent',
    plugins: [react()],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: { write: false, target: 'chrome102', lib: { entry: join(FIXTURE, 'main.tsx'), formats: ['iife'], name: 'Cards', fileName: 'cards' } },
  });
  const files = (Array.isArray(out) ? out[0] : out).output;
  const script = files.find((f) => f.fileName.endsWith('.js')).code;
  const style = files.filter((f) => f.fileName.endsWith('.css')).map((f) => String(f.source)).join('\n');
  const display = await Display.start();
  try {
    for (const [name, list, base] of LISTS) {
      if (list) answer = { languages: list };
      const program = await Program.start({
        display,
        env: { QTWEBENGINE_CHROMIUM_FLAGS: [...ENGINE_FLAGS, '--disable-gpu-vsync', '--disable-frame-rate-limit'].join(' ') },
      });
      try {
        const page = await program.window('main');
        if (name === LISTS[0][0]) console.log(`program engine: ${await page.evaluate(() => navigator.userAgent.match(/Chrome\/[\d.]+/)?.[0])}`);
        // The cards take the page's place: a root of their own, the page's own hidden.
        await page.evaluate(
          ([code, css, backend]) => {
            window.__BACKEND_BASE_URL__ = backend;
            window.__ACCOUNT_BASE_URL__ = backend;
            window.__REALTIME_CALLS_URL__ = backend;
            const own = document.getElementById('root');
            own.id = 'program-root';
            own.style.display = 'none';
            const root = document.createElement('div');
            root.id = 'root';
            document.body.prepend(root);
            const sheet = document.createElement('style');
            sheet.textContent = css;
            document.head.append(sheet);
            (0, eval)(code);
          },
          [script, style, base],
        );
        await measure(page, name);
      } finally {
        await program.stop();
      }
    }
  } finally {
    await display.stop();
  }
}
await new Promise((resolve) => backend.close(resolve));
