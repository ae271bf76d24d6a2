#!/usr/bin/env node
// Stand-in account service: the sign-in exchange of the main window.
//
//   node stand-ins/account-service.mjs [--port N] [--mode MODE]
//
// The port also comes from PARLANDO_ACCOUNT_PORT; by default it is the port of the account address
// the default build points at (config/build-settings.json); 0 lets the system pick one. It listens on 127.0.0.1
// only. POST /transcription-sessions with {"username", "password"}: the demo account
// (demo@parlando.test / parlando-demo) gets {"jwt"} whose "exp" is a day ahead; any other pair a 401
// with code "invalid-username-or-password".
//
// Modes, for tests (--mode, or POST /__mode with {"mode"} while it runs):
//   normal        as above (default)
//   forbidden     403 {"code": "account-locked", "message": "This account is locked"}
//   forbidden-bare 403 {"code": "account-locked"}, no message
//   server-error  500
//   not-json      200 with a body that is not JSON
//   no-jwt        200 {} (no token)
//   expired       200 with a token whose "exp" has already passed
//   garbage-token 200 with a token that is not a JSON Web Token
//   hang          the request is never answered
//
// GET /__requests lists the sign-in bodies received. It also works as an HTTP proxy for plain http
// (absolute request URLs), so a program with another address built in can be pointed at it. The first
// line on stdout is "account-service listening on <port>".
import { createHmac, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { defaultPort } from '../tools/build-settings.mjs';

export const DEMO_ACCOUNT = { username: 'demo@parlando.test', password: 'parlando-demo' };
export const MODES = ['normal', 'forbidden', 'forbidden-bare', 'server-error', 'not-json', 'no-jwt', 'expired', 'garbage-token', 'hang'];

const base64url = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');

/** A signed token; the secret is made per run, so nothing here is a fixed key. */
function makeJwt(secret, payload) {
  const head = `${base64url({ alg: 'HS256', typ: 'JWT' })}.${base64url(payload)}`;
  return `${head}.${createHmac('sha256', secret).update(head).digest('base64url')}`;
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'POST, GET, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type',
};

/** Starts the service; resolves with { port, requests, setMode(mode), close() }. */
export function startAccountService({ port = defaultPort('PARLANDO_ACCOUNT_BASE_URL'), mode = 'normal' } = {}) {
  if (!MODES.includes(mode)) throw new Error(`unknown mode ${mode}`);
  const secret = randomBytes(32);
  const requests = [];
  const hanging = new Set();
  let current = mode;

  const send = (res, status, body, type = 'application/json') => {
    res.writeHead(status, { ...CORS, 'Content-Type': type });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

  function signIn(body, res) {
    const now = Math.floor(Date.now() / 1000);
    const token = (exp) => makeJwt(secret, { sub: body.username, iat: now, exp });
    switch (current) {
      case 'forbidden':
        return send(res, 403, { code: 'account-locked', message: 'This account is locked' });
      case 'forbidden-bare':
        return send(res, 403, { code: 'account-locked' });
      case 'server-error':
        return send(res, 500, { message: 'boom' });
      case 'not-json':
        return send(res, 200, '<html><b>not json</b></html>', 'text/html');
      case 'no-jwt':
        return send(res, 200, {});
      case 'expired':
        return send(res, 200, { jwt: token(now - 3600) });
      case 'garbage-token':
        return send(res, 200, { jwt: `garbage-${randomBytes(6).toString('hex')}` });
      case 'hang':
        hanging.add(res);
        return;
    }
    if (body.username === DEMO_ACCOUNT.username && body.password === DEMO_ACCOUNT.password) {
      return send(res, 200, { jwt: token(now + 86400) });
    }
    return send(res, 401, { code: 'invalid-username-or-password', message: 'Invalid username or password' });
  }

  const server = createServer((req, res) => {
    // A proxied request carries the absolute address; only its path matters here.
    const path = new URL(req.url, 'http://localhost').pathname;
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (text += chunk));
    req.on('end', () => {
      if (req.method === 'OPTIONS') {
        res.writeHead(204, CORS);
        return res.end();
      }
      if (req.method === 'GET' && path === '/__requests') return send(res, 200, requests);
      if (req.method === 'POST' && path === '/__mode') {
        const next = JSON.parse(text || '{}').mode;
        if (!MODES.includes(next)) return send(res, 400, { message: `unknown mode ${next}` });
        current = next;
        return send(res, 200, { mode: current });
      }
      if (req.method === 'POST' && path === '/transcription-sessions') {
        let body;
        try {
          body = JSON.parse(text);
        } catch {
          return send(res, 400, { code: 'bad-request', message: 'The body is not JSON' });
        }
        requests.push({ ...body, contentType: req.headers['content-type'] ?? null });
        return signIn(body && typeof body === 'object' ? body : {}, res);
      }
      send(res, 404, { message: 'not found' });
    });
  });

  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(port, '127.0.0.1', () =>
      resolve({
        port: server.address().port,
        requests,
        setMode(next) {
          if (!MODES.includes(next)) throw new Error(`unknown mode ${next}`);
          current = next;
        },
        close() {
          for (const res of hanging) res.destroy();
          server.closeAllConnections?.();
          return new Promise((done) => server.close(() => done()));
        },
      }),
    );
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: process.env.PARLANDO_ACCOUNT_PORT ?? String(defaultPort('PARLANDO_ACCOUNT_BASE_URL')) },
      mode: { type: 'string', default: 'normal' },
    },
  });
  const service = await startAccountService({ port: Number(values.port), mode: values.mode });
  process.stdout.write(`account-service listening on ${service.port}\n`);
}
