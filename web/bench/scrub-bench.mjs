// What the crash-report scrubber costs on texts built to be slow for it: runs shaped like a token
// without its dot ("eyJ-", the shape a long call id takes in the address the main window registers),
// opened objects after a key, nested brackets before a second key, and runs of near-addresses, at
// 16 Ki, 64 Ki, 256 Ki and 1 Mi characters, each as a text and as an object's member (as breadcrumbs
// carry it). Run in Node's V8 on the bundled module. Prints the median and slowest of the runs, with
// the load average; never fails.
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const RUNS = 5;
const SIZES = [16 * 1024, 64 * 1024, 256 * 1024, 1024 * 1024];
const SHAPES = { 'eyJ-': (n) => 'eyJ-'.repeat(n / 4), 'key={"': (n) => 'key={"'.repeat(n / 6), 'x password=[{"': (n) => `x password=${'[{"'.repeat(n / 3)}`, 'a@a.': (n) => 'a@a.'.repeat(n / 4) };

const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

const entry = fileURLToPath(new URL('../src/frame/scrubSecrets.ts', import.meta.url));
const out = await build({
  configFile: false,
  logLevel: 'silent',
  build: { write: false, target: 'node20', minify: false, lib: { entry, formats: ['es'], fileName: 'scrub' } },
});
const code = (Array.isArray(out) ? out[0] : out).output.find((f) => f.fileName.endsWith('.js')).code;
const { scrubText, scrubValue } = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);

function measure(run) {
  // The first run also compiles: not counted.
  run();
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t = performance.now();
    run();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return `median ${times[RUNS >> 1].toFixed(2)} ms, slowest ${times[RUNS - 1].toFixed(2)} ms`;
}

console.log(`load average ${load()}; ${RUNS} runs each`);
for (const [name, make] of Object.entries(SHAPES)) {
  for (const size of SIZES) {
    const text = make(size);
    console.log(`  ${name} x ${size / 1024} Ki characters: as a text ${measure(() => scrubText(text))}; as a member ${measure(() => scrubValue({ data: { url: text } }))}`);
  }
}
console.log(`load average ${load()}`);
