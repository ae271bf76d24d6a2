// Store round trips from a page of the real program: one `set` (which answers without waiting for
// the disk) and one explicit save of a 1,000-key store (which answers once the file is written).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Display, Program } from '../tests/e2e/harness.mjs';

const SETS = Number(process.env.BENCH_SETS ?? 1000);
const SAVES = Number(process.env.BENCH_SAVES ?? 50);

const display = await Display.start();
const root = mkdtempSync(join(tmpdir(), 'parlando-bench-store-'));
const program = await Program.start({ display, dataRoot: root });
try {
  const main = await program.window('main');
  const figures = await main.evaluate(
    async ([sets, saves]) => {
      const inv = __VESSA_INTERNALS__.invoke;
      const rid = await inv('plugin:store|load', { path: 'bench.json' });
      const timed = async (fn) => {
        const t = performance.now();
        await fn();
        return performance.now() - t;
      };
      const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
      const value = { language: 'ko', opacity: 0.85, list: ['en', 'ja', 'zh'] };
      const setTimes = [];
      for (let i = 0; i < sets; i++) setTimes.push(await timed(() => inv('plugin:store|set', { rid, key: `key-${i}`, value })));
      const saveTimes = [];
      for (let i = 0; i < saves; i++) saveTimes.push(await timed(() => inv('plugin:store|save', { rid })));
      const length = await inv('plugin:store|length', { rid });
      return { set: [pct(setTimes, 50), pct(setTimes, 99)], save: [pct(saveTimes, 50), pct(saveTimes, 99)], length };
    },
    [SETS, SAVES],
  );
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`store set round trip (${SETS}): p50 ${ms(figures.set[0])}, p99 ${ms(figures.set[1])}`);
  console.log(`store save of ${figures.length} keys (${SAVES}): p50 ${ms(figures.save[0])}, p99 ${ms(figures.save[1])}`);
} finally {
  await program.stop();
  await display.stop();
  rmSync(root, { recursive: true, force: true });
}
