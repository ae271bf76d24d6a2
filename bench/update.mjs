// Update download throughput: the updater's download with its signature check (build/bench/update_fetch)
// against the floors — curl downloading the same file and minisign verifying it — for an archive of
// 50 MB from the stand-in feed on loopback; and its peak memory for 50 MB and 200 MB, which should
// not grow with the archive.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { IDENTITY, NEXT_VERSION } from '../tools/build-settings.mjs';

const root = process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '..');
const build = process.env.PARLANDO_BUILD_DIR ?? join(root, 'build');
const fetcher = join(build, 'bench/update_fetch');
const keyDir = join(root, 'tests/fixtures/update-key');
const pubkey = readFileSync(join(keyDir, 'minisign.pub.b64'), 'utf8').trim();
// Loopback transfers on a shared machine vary a lot from one run to the next: a few more runs keep
// the median steady.
const RUNS = 9;

const work = mkdtempSync(join(tmpdir(), 'parlando-update-bench-'));
const feedDir = join(work, 'feed');
const install = join(work, 'opt/parlando');
mkdirSync(feedDir);
mkdirSync(install, { recursive: true });
// An installation made by packaging, and archives signed for their release, as the updater demands.
writeFileSync(join(install, '.parlando-installation'), '');
// The installation is the built version; the archives offer the same one patch newer.
const installed = IDENTITY.version;
const offered = NEXT_VERSION;
const release = `parlando ${offered} linux-${execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim()}`;

function makeArchive(name, megabytes) {
  const path = join(feedDir, name);
  const fd = openSync(path, 'w');
  for (let i = 0; i < megabytes; i++) writeSync(fd, randomBytes(1 << 20)); // incompressible, like a packed archive
  closeSync(fd);
  execFileSync('minisign', ['-S', '-q', '-s', join(keyDir, 'minisign.key'), '-m', path, '-t', release]);
  return path;
}

const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
function timed(cmd, args) {
  const start = process.hrtime.bigint();
  execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  return seconds(start);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

const feed = spawn(process.execPath, [join(root, 'stand-ins/update-feed.mjs'), '--port', '0', '--dir', feedDir], { stdio: ['ignore', 'pipe', 'inherit'] });
try {
  const line = await new Promise((resolve) => createInterface({ input: feed.stdout }).once('line', resolve));
  const base = `http://127.0.0.1:${/listening on (\d+)/.exec(line)[1]}/files`;

  const ours = (name) => {
    const out = execFileSync(fetcher, [`${base}/${name}`, join(feedDir, `${name}.minisig`), pubkey, install, installed, offered], { env: { ...process.env, NO_PROXY: '127.0.0.1' } });
    return JSON.parse(out.toString());
  };

  const path50 = makeArchive('a50.tar.gz', 50);
  writeFileSync(join(feedDir, 'update.json'), JSON.stringify({ version: offered, file: 'a50.tar.gz' }));
  const curlOut = join(work, 'curl.out');
  const runs = { ours: [], curl: [], minisign: [] };
  let rss50 = 0;
  for (let i = 0; i < RUNS; i++) {
    const r = ours('a50.tar.gz');
    runs.ours.push(r.seconds);
    rss50 = Math.max(rss50, r.max_rss_kb);
    runs.curl.push(timed('curl', ['-s', '--noproxy', '127.0.0.1', '-o', curlOut, `${base}/a50.tar.gz`]));
    runs.minisign.push(timed('minisign', ['-V', '-q', '-p', join(keyDir, 'minisign.pub'), '-m', path50]));
  }
  rmSync(curlOut, { force: true });

  makeArchive('a200.tar.gz', 200);
  const r200 = ours('a200.tar.gz');

  const mb = 50;
  const [o, c, m] = [median(runs.ours), median(runs.curl), median(runs.minisign)];
  console.log(`download + verify, ${mb} MB, median of ${RUNS} (load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}):`);
  console.log(`  updater (download, write, verify):  ${(o * 1000).toFixed(0)} ms  ${(mb / o).toFixed(0)} MB/s`);
  console.log(`  curl -o file:                       ${(c * 1000).toFixed(0)} ms  ${(mb / c).toFixed(0)} MB/s`);
  console.log(`  minisign -V:                        ${(m * 1000).toFixed(0)} ms  ${(mb / m).toFixed(0)} MB/s`);
  console.log(`  updater / (curl + minisign):        ${(o / (c + m)).toFixed(2)}x  (goal: at most 1.2x)`);
  console.log(`peak memory of the updater: ${(rss50 / 1024).toFixed(1)} MiB for 50 MB, ${(r200.max_rss_kb / 1024).toFixed(1)} MiB for 200 MB`);
} finally {
  feed.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
}
