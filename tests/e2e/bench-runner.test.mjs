// `make bench` (tools/bench.sh) over a folder of small benchmarks of this file's own: one that gives
// its figure, and ones that end without one as real benchmarks do when they cannot sign in, find no
// window or wait in vain. The run names those at its end and fails; the figures it got still show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SOURCE = process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..');

test('make bench names every benchmark that gave no figure and ends with a failure', async () => {
  const root = mkdtempSync(join(tmpdir(), 'parlando-bench-runner-'));
  try {
    for (const dir of ['tools', 'bench', 'web/bench', 'build']) mkdirSync(join(root, dir), { recursive: true });
    copyFileSync(join(SOURCE, 'tools/bench.sh'), join(root, 'tools/bench.sh'));
    const benchmarks = {
      'bench/figure.mjs': "console.log('figure: 12 ms');",
      'bench/no-sign-in.mjs': "throw new Error('the sign-in failed');",
      'bench/no-window.mjs': "await Promise.reject(new Error('timed out waiting for window \"main\"'));",
      'bench/lib.mjs': 'process.exit(3);', // a helper, not a benchmark: never run
      'web/bench/search.mjs': 'process.exitCode = 2;',
    };
    for (const [path, code] of Object.entries(benchmarks)) writeFileSync(join(root, path), `${code}\n`);

    const child = spawn('bash', [join(root, 'tools/bench.sh'), join(root, 'build')], { env: { PATH: process.env.PATH }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (c) => (output += c));
    child.stderr.on('data', (c) => (output += c));
    const code = await new Promise((resolve) => child.on('close', resolve));

    assert.equal(code, 1, `make bench ended with ${code}:\n${output}`);
    assert.match(output, /== figure\.mjs\nfigure: 12 ms\n/);
    const list = output.slice(output.lastIndexOf('== no figures from'));
    assert.deepEqual(list.trim().split('\n'), [
      '== no figures from 3 benchmark(s):',
      '  no-sign-in.mjs (exit 1)',
      '  no-window.mjs (exit 1)',
      '  web/search.mjs (exit 2)',
    ]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
