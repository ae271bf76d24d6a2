#!/usr/bin/env node
// Stand-in update feed: answers the program's update check and serves the signed archive.
//
//   node stand-ins/update-feed.mjs [--port N] --dir DIR [--mode MODE] [--delay MS] [--rate BYTES_PER_S]
//
// The port defaults to that of the update address the default build points at
// (config/build-settings.json).
//
// DIR holds update.json — {"version", "notes", "pub_date", "file"} and optionally "url" and
// "signature" to serve instead of the real ones — the archive named by "file" and its
// "<file>.minisig". The feed path is /parlando/<target>/<arch>/<current_version>; the answer offers
// the archive under the platform key "<target>-<arch>". The offer is made whatever the current version
// is: deciding whether it is newer is the program's job.
//
// Modes, for tests:
//   update          the offer (default)
//   none            204, no update
//   hang            the feed request is never answered
//   slow            the offer, after --delay ms (default 5000)
//   bad-shape       200 with JSON that is not a feed answer
//   lying-length    the archive announced longer than it is, then the connection closes
//   redirect-loop   the feed request redirects to itself, for ever
//   endless         the archive's answer has no length and never ends (zeros until the client hangs up)
//
// --rate slows the archive's download down to that many bytes a second, so a test can watch the
// progress screen.
// It also works as an HTTP proxy for plain http (absolute request URLs), so a test can point the
// program's http_proxy at it whatever address the program has built in.
// GET /__requests lists the paths asked so far. The first line on stdout is
// "update-feed listening on <port>".
import { createServer } from 'node:http';
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { defaultPort } from '../tools/build-settings.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: String(defaultPort('PARLANDO_UPDATE_BASE_URL')) },
    dir: { type: 'string' },
    mode: { type: 'string', default: 'update' },
    delay: { type: 'string', default: '5000' },
    rate: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
  },
});
const MODES = ['update', 'none', 'hang', 'slow', 'bad-shape', 'lying-length', 'redirect-loop', 'endless'];
if (!MODES.includes(values.mode)) {
  console.error(`update-feed: unknown mode "${values.mode}" (one of ${MODES.join(', ')})`);
  process.exit(2);
}
if (!values.dir) {
  console.error('update-feed: --dir is required');
  process.exit(2);
}
const dir = resolve(values.dir);
const requests = [];
const held = new Set(); // requests of the hang mode, kept open

function offer(host, target, arch) {
  const release = JSON.parse(readFileSync(join(dir, 'update.json'), 'utf8'));
  const signature = release.signature ?? readFileSync(join(dir, `${release.file}.minisig`), 'utf8');
  return {
    version: release.version,
    notes: release.notes ?? '',
    pub_date: release.pub_date ?? new Date().toISOString(),
    platforms: {
      [`${target}-${arch}`]: { url: release.url ?? `http://${host}/files/${encodeURIComponent(release.file)}`, signature },
    },
  };
}

function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

function serveFeed(req, res, url, target, arch) {
  switch (values.mode) {
    case 'none':
      res.writeHead(204);
      return res.end();
    case 'hang':
      held.add(res);
      res.on('close', () => held.delete(res));
      return;
    case 'bad-shape':
      return sendJson(res, 200, { version: 18, platforms: ['linux-x86_64'] });
    case 'redirect-loop':
      res.writeHead(302, { location: url.pathname });
      return res.end();
    case 'slow':
      return setTimeout(() => sendJson(res, 200, offer(req.headers.host, target, arch)), Number(values.delay));
    default:
      return sendJson(res, 200, offer(req.headers.host, target, arch));
  }
}

function serveFile(res, name) {
  const path = join(dir, basename(name));
  if (basename(name) !== name || !existsSync(path)) {
    res.writeHead(404);
    return res.end();
  }
  const size = statSync(path).size;
  if (values.mode === 'endless') {
    res.writeHead(200, { 'content-type': 'application/gzip' });
    const zeros = Buffer.alloc(256 * 1024);
    const more = () => {
      while (!res.destroyed && res.write(zeros));
    };
    res.on('drain', more);
    return more();
  }
  if (values.mode === 'lying-length') {
    // Promise more than there is, send half, and hang up.
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': size + 4096 });
    const half = Math.max(1, Math.floor(size / 2));
    return createReadStream(path, { start: 0, end: half - 1 })
      .on('end', () => res.socket?.destroy())
      .pipe(res, { end: false });
  }
  res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': size });
  const rate = Number(values.rate);
  const stream = createReadStream(path, { highWaterMark: rate > 0 ? 64 * 1024 : 256 * 1024 });
  if (!(rate > 0)) return stream.pipe(res);
  stream.on('data', (chunk) => {
    stream.pause();
    res.write(chunk);
    setTimeout(() => stream.resume(), (chunk.length / rate) * 1000);
  });
  stream.on('end', () => res.end());
  res.on('close', () => stream.destroy());
}

const server = createServer((req, res) => {
  const url = new URL(req.url, `http://${req.headers.host ?? '127.0.0.1'}`);
  if (url.pathname === '/__requests') return sendJson(res, 200, requests);
  requests.push(url.pathname);
  const feed = /^\/parlando\/([^/]+)\/([^/]+)\/([^/]+)$/.exec(url.pathname);
  if (req.method === 'GET' && feed) return serveFeed(req, res, url, decodeURIComponent(feed[1]), decodeURIComponent(feed[2]));
  const file = /^\/files\/([^/]+)$/.exec(url.pathname);
  if (req.method === 'GET' && file) return serveFile(res, decodeURIComponent(file[1]));
  res.writeHead(404);
  res.end();
});

server.listen(Number(values.port), values.host, () => {
  console.log(`update-feed listening on ${server.address().port}`);
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    for (const res of held) res.socket?.destroy();
    server.close(() => process.exit(0));
    server.closeAllConnections?.();
  });
}
