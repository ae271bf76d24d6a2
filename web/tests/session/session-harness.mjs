// The speech stand-in as a child process on free loopback ports, a Chromium whose fake microphone
// plays the spoken sentence script, and a page that drives the session kit.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { makeSpeechWav } from '../../../stand-ins/make-speech-wav.mjs';
import { PATIENCE, startFixture, waitInPage } from '../kit/harness.mjs';

export { waitInPage };
const standIn = fileURLToPath(new URL('../../../stand-ins/speech-service.mjs', import.meta.url));

/** Starts the stand-in; `control(path, body)` drives its test switches, `records()` reads them. */
export async function startSpeechService() {
  const child = spawn(process.execPath, [standIn, '--backend-port', '0', '--realtime-port', '0', '--exit-with-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`speech-service exited with ${code}`)));
  });
  const [, backendUrl, realtimeCallsUrl] = /backend (\S+) realtime (\S+)/.exec(line);
  // A connection of its own for every call: a kept-alive one that the stand-in closes after its idle
  // time can be taken up again in the same moment on a busy machine, and the call then fails.
  const control = (path, body) =>
    new Promise((resolve, reject) => {
      const data = body === undefined ? undefined : JSON.stringify(body);
      const headers = data === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) };
      const call = request(backendUrl + path, { method: data === undefined ? 'GET' : 'POST', headers, agent: false }, (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => {
          try {
            resolve(JSON.parse(text));
          } catch (error) {
            reject(error);
          }
        });
        response.on('error', reject);
      });
      call.on('error', reject);
      call.end(data);
    });
  return {
    backendUrl,
    realtimeCallsUrl,
    control,
    records: () => control('/control/records'),
    close() {
      child.kill();
    },
  };
}

/** A sign-in token the stand-in accepts (or, with a negative lifetime, refuses as expired). */
export function makeToken(lifetimeSeconds = 3600) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ sub: 'presenter', exp: Math.floor(Date.now() / 1000) + lifetimeSeconds })}.c2lnbmF0dXJl`;
}

let sessionCounter = 0;
export const newSessionId = () => `session-${Math.floor(Date.now() / 1000)}${++sessionCounter}`;

/** Chromium with the fake microphone playing the spoken script, serving the kit's test page. */
export async function startKitBrowser({ production = false, extraArgs = [] } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'session-kit-'));
  const wav = join(scratch, 'speech.wav');
  const sentences = makeSpeechWav(wav);
  const fixture = await startFixture(fileURLToPath(new URL('./fixture/', import.meta.url)), {
    extraArgs: [
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav}`,
      '--autoplay-policy=no-user-gesture-required',
      ...extraArgs,
    ],
    production,
  });
  return {
    ...fixture,
    sentences,
    async close() {
      await fixture.close();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

/** A fresh page with `window.sessionKit`; `consoleLines` collects what the kit logs. */
export async function openKitPage(fixture) {
  const page = await fixture.browser.newPage();
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  await page.goto(fixture.url);
  await waitInPage(page, () => window.sessionKit !== undefined, undefined, 20000);
  return { page, consoleLines };
}

/** Polls `check()` (async, in Node) until it returns something truthy; `timeoutMs` as on an idle machine. */
export async function until(check, timeoutMs = 20000, what = String(check)) {
  const deadline = Date.now() + timeoutMs * PATIENCE;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Checks for `withinMs` that `happened()` stays falsy (something that must not happen after a stop),
 * failing as soon as it answers something. An absence can be shown only over a window like this.
 */
export async function never(happened, withinMs, what = String(happened)) {
  const end = Date.now() + withinMs;
  for (;;) {
    const value = await happened();
    if (value) throw new Error(`${what}: ${JSON.stringify(value)}`);
    if (Date.now() >= end) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** The page's JavaScript heap in bytes after a full garbage collection. */
export async function heapAfterGc(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return usedSize;
}
