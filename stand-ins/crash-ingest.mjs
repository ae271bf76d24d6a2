#!/usr/bin/env node
// crash-ingest: a local stand-in for the crash-reporting service's envelope ingestion.
//
//   node stand-ins/crash-ingest.mjs [--port N] [--dir D] [--hang] [--status CODE] [--exit-with-stdin]
//
//   --port N            listen on 127.0.0.1:N (default 0: the system picks a free port)
//   --dir D             also write each envelope to D: NNNNNN.envelope (the bytes as received,
//                       decompressed) and NNNNNN.json (the stored record below)
//   --hang              accept envelope requests and never answer them (the client's shutdown
//                       time-out is tested against this); the /envelopes routes still answer
//   --status CODE       answer envelope requests with CODE instead of 200 (e.g. 429, 500)
//   --exit-with-stdin   end when standard input closes (tests hand over a pipe, so the server
//                       goes away with the test process even if that one crashes)
//
// The first line on standard output is always "crash-ingest listening on <port>".
//
// Routes:
//   POST /api/<project id>/envelope/   store one envelope (Content-Encoding gzip, deflate and br are
//                                      decoded); answers {"id": <event id or null>}. Requests in a
//                                      proxy's absolute form ("POST http://host/api/...") are
//                                      accepted too and marked "proxied": true.
//   GET /envelopes                     JSON list of stored envelopes, oldest first:
//                                      { seq, received_at, project_id, proxied, content_type,
//                                        content_encoding, auth, user_agent, raw, raw_base64,
//                                        header, items: [{ header, payload }], parse_error }
//                                      (payload is parsed JSON where it is JSON, else text)
//   DELETE /envelopes                  forget them all
//   GET /health                        "ok"
//
// Built-in modules only. Listens on the loopback address only.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

function parseArgs(argv) {
  const options = { port: 0, dir: null, hang: false, status: 200, exitWithStdin: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--port') options.port = Number.parseInt(next(), 10);
    else if (arg === '--dir') options.dir = next();
    else if (arg === '--hang') options.hang = true;
    else if (arg === '--status') options.status = Number.parseInt(next(), 10);
    else if (arg === '--exit-with-stdin') options.exitWithStdin = true;
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) throw new Error('bad --port');
  if (!Number.isInteger(options.status) || options.status < 100 || options.status > 599) throw new Error('bad --status');
  return options;
}

// Envelope: header line, then per item a header line and a payload (exactly `length` bytes when
// the item header gives one, else up to the next newline).
function parseEnvelope(bytes) {
  let pos = 0;
  const readLine = () => {
    const newline = bytes.indexOf(0x0a, pos);
    const end = newline === -1 ? bytes.length : newline;
    const line = bytes.subarray(pos, end);
    pos = newline === -1 ? bytes.length : newline + 1;
    return line;
  };
  const header = JSON.parse(readLine().toString('utf8'));
  const items = [];
  while (pos < bytes.length) {
    const headerText = readLine().toString('utf8').trim();
    if (headerText === '') continue;
    const itemHeader = JSON.parse(headerText);
    let payloadBytes;
    if (typeof itemHeader.length === 'number') {
      if (pos + itemHeader.length > bytes.length) throw new Error('item longer than the envelope');
      payloadBytes = bytes.subarray(pos, pos + itemHeader.length);
      pos += itemHeader.length;
      if (bytes[pos] === 0x0a) pos++;
    } else {
      payloadBytes = readLine();
    }
    const payloadText = payloadBytes.toString('utf8');
    let payload = payloadText;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      // attachments and other non-JSON payloads stay text
    }
    items.push({ header: itemHeader, payload });
  }
  return { header, items };
}

function decode(body, encoding) {
  switch ((encoding || 'identity').toLowerCase()) {
    case 'gzip':
    case 'x-gzip':
      return zlib.gunzipSync(body);
    case 'deflate':
      try {
        return zlib.inflateSync(body);
      } catch {
        return zlib.inflateRawSync(body);
      }
    case 'br':
      return zlib.brotliDecompressSync(body);
    case 'identity':
      return body;
    default:
      throw new Error(`unsupported content encoding ${encoding}`);
  }
}

function authOf(req, url) {
  if (req.headers['x-sentry-auth']) return req.headers['x-sentry-auth'];
  // The browser SDK puts the key in the query instead of a header.
  const key = url.searchParams.get('sentry_key');
  if (!key) return null;
  return `Sentry sentry_version=${url.searchParams.get('sentry_version') ?? ''}, sentry_key=${key}, sentry_client=${url.searchParams.get('sentry_client') ?? ''}`;
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const envelopes = [];
  let seq = 0;
  if (options.dir) fs.mkdirSync(options.dir, { recursive: true });

  const send = (res, status, body, type = 'application/json') => {
    res.writeHead(status, {
      'Content-Type': type,
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Expose-Headers': 'Retry-After, X-Sentry-Rate-Limits',
    });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

  const server = http.createServer((req, res) => {
    const proxied = /^[a-z]+:\/\//i.test(req.url);
    const url = new URL(req.url, 'http://127.0.0.1');
    const ingest = url.pathname.match(/^\/api\/(\d+)\/envelope\/?$/);

    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Methods': 'POST, GET, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': 'Content-Type, Content-Encoding, X-Sentry-Auth',
      });
      res.end();
      return;
    }
    if (req.method === 'GET' && url.pathname === '/health') return send(res, 200, 'ok', 'text/plain');
    if (req.method === 'GET' && url.pathname === '/envelopes') return send(res, 200, envelopes);
    if (req.method === 'DELETE' && url.pathname === '/envelopes') {
      envelopes.length = 0;
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
      res.end();
      return;
    }
    if (req.method !== 'POST' || !ingest) return send(res, 404, { detail: 'not found' });

    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      // Hang mode: the request has been read, the answer never comes.
      if (options.hang) return;
      let bytes;
      try {
        bytes = decode(Buffer.concat(chunks), req.headers['content-encoding']);
      } catch (error) {
        return send(res, 400, { detail: String(error.message) });
      }
      const record = {
        seq: ++seq,
        received_at: new Date().toISOString(),
        project_id: ingest[1],
        proxied,
        content_type: req.headers['content-type'] ?? null,
        content_encoding: req.headers['content-encoding'] ?? null,
        auth: authOf(req, url),
        user_agent: req.headers['user-agent'] ?? null,
        raw: bytes.toString('utf8'),
        raw_base64: bytes.toString('base64'),
        header: null,
        items: [],
        parse_error: null,
      };
      try {
        const parsed = parseEnvelope(bytes);
        record.header = parsed.header;
        record.items = parsed.items;
      } catch (error) {
        record.parse_error = String(error.message);
      }
      envelopes.push(record);
      if (options.dir) {
        const stem = path.join(options.dir, String(record.seq).padStart(6, '0'));
        fs.writeFileSync(`${stem}.envelope`, bytes);
        fs.writeFileSync(`${stem}.json`, JSON.stringify(record, null, 2));
      }
      if (options.status !== 200) {
        res.setHeader('Retry-After', '60');
        return send(res, options.status, { detail: `answering ${options.status} as asked` });
      }
      send(res, 200, { id: record.header?.event_id ?? null });
    });
  });

  // Never time requests out on our side: hang mode must hang for as long as the client waits.
  server.requestTimeout = 0;
  server.headersTimeout = 0;
  server.listen(options.port, '127.0.0.1', () => {
    process.stdout.write(`crash-ingest listening on ${server.address().port}\n`);
  });

  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
}

try {
  main();
} catch (error) {
  process.stderr.write(`crash-ingest: ${error.message}\n`);
  process.exit(2);
}
