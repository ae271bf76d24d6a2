// Update download throughput for an archive of 50 MB from the stand-in feed on loopback, each of the
// updater's parts (build/bench/update_fetch) beside the tool doing the same work, timed alike from
// outside, process start included on both sides:
//   download and verify in one streamed pass   vs  curl … | minisign -V on the same stream
//   the transfer alone, written to a file      vs  curl -o file
//   the signature check alone, of the file     vs  minisign -V
// with the updater's own time of the work (without its process's start) beside; and its peak memory
// for 50 MB and 200 MB, which should not grow with the archive.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { IDENTITY, NEXT_VERSION } from '../tools/build-settings.mjs';
import { privateFolders } from './lib.mjs';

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
// Both sides run with folders of their own: no configuration of the person's (a ~/.curlrc, say) takes
// part, and nothing is left in their folders.
const folders = privateFolders({ name: 'update-bench' });
const quiet = { env: { ...folders.environment(), NO_PROXY: '127.0.0.1' }, stdio: ['ignore', 'pipe', 'inherit'] };
/** Runs a command (a shell pipeline when `args` is null); answers its time and what it printed. */
function timed(cmd, args) {
  const start = process.hrtime.bigint();
  const out = args === null ? execFileSync('/bin/sh', ['-c', cmd], quiet) : execFileSync(cmd, args, quiet);
  return { seconds: seconds(start), out: out.toString() };
}
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

const feed = spawn(process.execPath, [join(root, 'stand-ins/update-feed.mjs'), '--port', '0', '--dir', feedDir], { env: folders.environment(), stdio: ['ignore', 'pipe', 'inherit'] });
try {
  const line = await new Promise((resolve) => createInterface({ input: feed.stdout }).once('line', resolve));
  const base = `http://127.0.0.1:${/listening on (\d+)/.exec(line)[1]}/files`;

  const pubFile = join(keyDir, 'minisign.pub');
  const path50 = makeArchive('a50.tar.gz', 50);
  writeFileSync(join(feedDir, 'update.json'), JSON.stringify({ version: offered, file: 'a50.tar.gz' }));
  const url = `${base}/a50.tar.gz`;
  const sig = `${path50}.minisig`;
  const out = join(work, 'transfer.out');
  // Each runs the same tool on the same archive; `ours` also answers the updater's own time.
  const pairs = {
    whole: {
      ours: () => timed(fetcher, [url, sig, pubkey, install, installed, offered]),
      // The updater keeps the archive it checked: the stream goes to a file on its way too.
      tool: () => timed(`curl -s --noproxy 127.0.0.1 '${url}' | tee '${out}' | minisign -V -q -p '${pubFile}' -m /dev/stdin -x '${sig}'`, null),
    },
    transfer: {
      ours: () => timed(fetcher, ['transfer', url, out]),
      tool: () => timed('curl', ['-s', '--noproxy', '127.0.0.1', '-o', out, url]),
    },
    verify: {
      ours: () => timed(fetcher, ['verify', path50, sig, pubkey]),
      tool: () => timed('minisign', ['-V', '-q', '-p', pubFile, '-m', path50, '-x', sig]),
    },
  };
  const runs = Object.fromEntries(Object.keys(pairs).map((k) => [k, { ours: [], own: [], tool: [] }]));
  let rss50 = 0;
  // In turns, so that both sides of a pair see the same machine.
  for (let i = 0; i < RUNS; i++) {
    for (const [name, pair] of Object.entries(pairs)) {
      const r = pair.ours();
      const own = JSON.parse(r.out);
      runs[name].ours.push(r.seconds);
      runs[name].own.push(own.seconds);
      if (name === 'whole') rss50 = Math.max(rss50, own.max_rss_kb);
      runs[name].tool.push(pair.tool().seconds);
    }
  }
  rmSync(out, { force: true });

  makeArchive('a200.tar.gz', 200);
  const r200 = JSON.parse(timed(fetcher, [`${base}/a200.tar.gz`, join(feedDir, 'a200.tar.gz.minisig'), pubkey, install, installed, offered]).out);

  const mb = 50;
  const ms = (x) => `${(x * 1000).toFixed(0).padStart(5)} ms ${(mb / x).toFixed(0).padStart(5)} MB/s`;
  console.log(`update archive of ${mb} MB, median of ${RUNS} (load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}); every time from outside, process start included:`);
  const rows = [
    ['whole', 'download + verify, one streamed pass', 'curl | tee file | minisign -V on the stream'],
    ['transfer', 'transfer alone, to a file', 'curl -o file'],
    ['verify', 'signature check alone, of the file', 'minisign -V'],
  ];
  for (const [name, ours, tool] of rows) {
    const [o, own, t] = [median(runs[name].ours), median(runs[name].own), median(runs[name].tool)];
    console.log(`  ${name.padEnd(8)} updater ${ours.padEnd(38)} ${ms(o)}  (its own time of the work ${(own * 1000).toFixed(0)} ms)`);
    console.log(`  ${''.padEnd(8)} ${tool.padEnd(46)} ${ms(t)}  updater / tool ${(o / t).toFixed(2)}x`);
  }
  console.log('  goal: download + verify at most 1.2x curl | minisign -V');
  console.log(`peak memory of the updater: ${(rss50 / 1024).toFixed(1)} MiB for 50 MB, ${(r200.max_rss_kb / 1024).toFixed(1)} MiB for 200 MB`);
} finally {
  feed.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
  folders.remove();
}
