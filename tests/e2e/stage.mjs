// The whole program on a private stage: the stand-in services on free loopback ports, a routing proxy
// that sends the program's built-in service addresses to them, a private Secret Service, a private X
// server (window manager and compositor) and the program whose fake microphone plays the stand-in's
// spoken script. Shared by the end-to-end tests and the benchmarks.
//
//   const stage = await Stage.start();            // services, display, keyring
//   const program = await stage.launch();         // the program on the stage's data folders
//   const main = await program.window('main');
//   await signIn(main); await startPresentation(main);
//   ...; await program.stop(); await stage.stop();
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Display, ENGINE_FLAGS, Program, patient, startCompositor, startSecretService, waitFor as waitBriefly } from './harness.mjs';

const run = promisify(execFile);
export const SOURCE = process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..');
const { startAccountService, DEMO_ACCOUNT } = await import(join(SOURCE, 'stand-ins/account-service.mjs'));
const { IDENTITY, setting } = await import(join(SOURCE, 'tools/build-settings.mjs'));
const { makeSpeechWav, readScript } = await import(join(SOURCE, 'stand-ins/make-speech-wav.mjs'));
const { startSpeechService: startSpeechChild } = await import(join(SOURCE, 'web/tests/session/session-harness.mjs'));
export { DEMO_ACCOUNT, IDENTITY };

// With its overlays open the program keeps a core busy drawing them (under Xvfb every frame is
// copied through shared memory), so on a loaded machine a page can take seconds to answer the
// debugger: every wait here is patient (PARLANDO_TEST_PATIENCE scales it; 60 s by default).
export const PATIENCE_MS = patient(20000);

/** The harness's waitFor with the stage's patience as its default time limit. */
export function waitFor(check, options = {}) {
  return waitBriefly(check, { timeout: PATIENCE_MS, ...options });
}

/** The addresses the build has compiled in (README, build-time settings). */
export const BUILT_IN = {
  account: setting('PARLANDO_ACCOUNT_BASE_URL'),
  backend: setting('PARLANDO_BACKEND_BASE_URL'),
  realtime: setting('PARLANDO_REALTIME_CALLS_URL'),
  // Where crash reports go: the address without the key and project.
  crash: new URL(setting('PARLANDO_SENTRY_DSN')).origin,
  update: setting('PARLANDO_UPDATE_BASE_URL'),
};
const hostOf = (url) => new URL(url).host;
export const SETTINGS_FILE = 'settings.json';
export const DATA_FOLDER = IDENTITY.identifier;
export const SENTENCES = readScript();

/** The spoken script as a WAV file, made once per build folder (espeak-ng takes a few seconds). */
export function speechWav() {
  const dir = process.env.PARLANDO_BUILD_DIR ? join(process.env.PARLANDO_BUILD_DIR, 'stage') : join(tmpdir(), 'parlando-stage');
  mkdirSync(dir, { recursive: true });
  const wav = join(dir, 'speech.wav');
  const script = join(SOURCE, 'stand-ins/speech-script.txt');
  if (!existsSync(wav) || statSync(wav).mtimeMs < statSync(script).mtimeMs) {
    const part = `${wav}.${process.pid}`;
    makeSpeechWav(part);
    // Renamed into place, so a test running beside this one never reads half a file.
    renameSync(part, wav);
  }
  return wav;
}

/** The speech stand-in (backend + realtime peer) as a child process on free ports, as the page tests start it. */
export async function startSpeechService() {
  const service = await startSpeechChild();
  return { ...service, backendHost: hostOf(service.backendUrl), realtimeHost: hostOf(service.realtimeCallsUrl) };
}

/**
 * An HTTP proxy on a free loopback port that sends each built-in host ("127.0.0.1:8789") to where its
 * stand-in listens: plain requests (absolute addresses), CONNECT tunnels (the engine's WebSockets) and
 * upgrades. The update feed answers "no update" (204) and crash reports are taken and dropped, unless
 * `routes` maps those hosts too. `block(host)` cuts a route: open tunnels end, new ones are refused.
 */
export async function startRoutingProxy(routes) {
  const table = new Map(Object.entries(routes));
  const blocked = new Set();
  const sockets = new Map(); // built-in host -> open upstream sockets
  const seen = [];
  const track = (host, socket) => {
    if (!sockets.has(host)) sockets.set(host, new Set());
    // Kept-alive upstream connections serve many requests: watch each one once.
    if (sockets.get(host).has(socket)) return;
    sockets.get(host).add(socket);
    socket.on('close', () => sockets.get(host).delete(socket));
  };
  const server = createServer((req, res) => {
    let url;
    try {
      url = new URL(req.url);
    } catch {
      return res.writeHead(400).end();
    }
    seen.push({ method: req.method, url: req.url, at: Date.now() });
    const target = table.get(url.host);
    if (blocked.has(url.host)) return req.socket.destroy();
    if (!target) {
      // Update feed: no update. Crash reports: accepted. Anything else: not on this stage.
      if (url.host === hostOf(BUILT_IN.update)) return res.writeHead(204).end();
      if (url.host === hostOf(BUILT_IN.crash)) return res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
      return res.writeHead(502).end();
    }
    const [hostname, port] = target.split(':');
    const upstream = httpRequest({ hostname, port, method: req.method, path: url.pathname + url.search, headers: { ...req.headers, host: target } }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('socket', (s) => track(url.host, s));
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  const tunnel = (host, client, head, preface) => {
    const target = table.get(host);
    if (!target || blocked.has(host)) return client.destroy();
    const [hostname, port] = target.split(':');
    const upstream = connect(Number(port), hostname, () => {
      if (preface) upstream.write(preface);
      else client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head?.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    track(host, upstream);
    track(host, client);
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
    client.on('close', () => upstream.destroy());
  };
  server.on('connect', (req, client, head) => {
    seen.push({ method: 'CONNECT', url: req.url, at: Date.now() });
    tunnel(req.url, client, head);
  });
  server.on('upgrade', (req, client, head) => {
    const url = new URL(req.url);
    seen.push({ method: 'UPGRADE', url: req.url, at: Date.now() });
    const lines = [`${req.method} ${url.pathname}${url.search} HTTP/1.1`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
    tunnel(url.host, client, head, `${lines.join('\r\n')}\r\n\r\n`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    block(host) {
      blocked.add(host);
      for (const s of sockets.get(host) ?? []) s.destroy();
    },
    unblock(host) {
      blocked.delete(host);
    },
    close() {
      server.closeAllConnections?.();
      for (const set of sockets.values()) for (const s of set) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/** Engine flags for the stage: off the network, through the proxy, and (if `wav`) the fake microphone. */
export function stageEngineFlags({ proxy, wav }) {
  const flags = [
    ...ENGINE_FLAGS,
    `--proxy-server=${proxy}`,
    // "<-loopback>" lets the proxy take loopback addresses too, which the engine would otherwise bypass.
    '--proxy-bypass-list=<-loopback>',
  ];
  if (wav) flags.push('--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`);
  return flags.join(' ');
}

/**
 * Where the overlays first open, as the window-state file keeps it: smaller than their first 800 x 600
 * and side by side, so captions stay readable in screenshots and the machine draws fewer pixels each
 * frame. Undecorated, as the overlays are made.
 */
export function overlayLayout() {
  const at = (x, y) => ({ width: 600, height: 300, x, y, prev_x: x, prev_y: y, maximized: false, visible: true, decorated: false, fullscreen: false });
  return {
    'overlay:transcription': at(20, 740),
    'overlay:translation-ko': at(20, 20),
    'overlay:translation-en': at(20, 20),
    'overlay:translation-fr': at(1300, 20),
    'overlay:translation-ja': at(1300, 20),
    'overlay:translation-de': at(1300, 380),
  };
}

export class Stage {
  /**
   * Starts the services, the display (openbox and a compositor unless `bare`) and the keyring.
   * `fakeMic` false leaves the engine's fake devices off; `layout` false lets the overlays open where
   * and as large as the program puts them by itself.
   */
  static async start({ fakeMic = true, bare = false, layout = true, width = 1920, height = 1080 } = {}) {
    const s = new Stage();
    s.root = mkdtempSync(join(tmpdir(), 'parlando-stage-'));
    s.wav = fakeMic ? speechWav() : null;
    [s.display, s.secrets, s.account, s.speech] = await Promise.all([
      Display.start({ windowManager: !bare, width, height }),
      startSecretService(s.root),
      startAccountService({ port: 0 }),
      startSpeechService(),
    ]);
    if (!bare) s.compositor = await startCompositor(s.display);
    s.proxy = await startRoutingProxy({
      [hostOf(BUILT_IN.account)]: `127.0.0.1:${s.account.port}`,
      [hostOf(BUILT_IN.backend)]: s.speech.backendHost,
      [hostOf(BUILT_IN.realtime)]: s.speech.realtimeHost,
    });
    s.dataDir = join(s.root, 'data', DATA_FOLDER);
    if (layout) {
      mkdirSync(s.dataDir, { recursive: true });
      writeFileSync(join(s.dataDir, '.window-state.json'), JSON.stringify(overlayLayout(), null, 2));
    }
    s.programs = [];
    // A test run ended from outside (a time limit) still takes its X server, keyring and programs along.
    for (const signal of ['SIGTERM', 'SIGINT']) {
      process.once(signal, () => s.stop().finally(() => process.exit(1)));
    }
    return s;
  }

  /** Starts the program on this stage's data folders; `lang` picks the locale; `env` adds to it. */
  async launch({ lang = 'en_US.UTF-8', env = {} } = {}) {
    const program = await Program.start({
      display: this.display,
      dataRoot: this.root,
      env: {
        LANG: lang,
        LANGUAGE: lang.split('.')[0],
        DBUS_SESSION_BUS_ADDRESS: this.secrets.address,
        QTWEBENGINE_CHROMIUM_FLAGS: stageEngineFlags({ proxy: this.proxy.url, wav: this.wav }),
        // The native update check and crash reports take the same proxy.
        http_proxy: this.proxy.url,
        ...env,
      },
    });
    for (const context of program.browser.contexts()) context.setDefaultTimeout(PATIENCE_MS);
    const window = program.window.bind(program);
    program.window = (label, options) => window(label, { timeout: PATIENCE_MS, ...options });
    this.programs.push(program);
    return program;
  }

  /** The stand-in's records: keyRequests, sdpRequests, registrations, streamMessages, calls, events. */
  records() {
    return this.speech.records();
  }

  /** "settings.json" as stored now (null when it is not there). */
  settings() {
    const file = join(this.dataDir, SETTINGS_FILE);
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
  }

  /** Files under the stage's folders whose bytes contain `secret` (the keyring's own files aside). */
  filesHolding(secret) {
    const found = [];
    for (const name of readdirSync(this.root, { recursive: true })) {
      const file = join(this.root, String(name));
      if (statSync(file, { throwIfNoEntry: false })?.isFile() && readFileSync(file).includes(secret)) found.push(file);
    }
    return found;
  }

  async stop() {
    for (const p of this.programs) await p.stop().catch(() => {});
    await this.proxy?.close();
    await this.account?.close();
    this.speech?.close();
    await this.compositor?.stop();
    await this.secrets?.stop();
    await this.display?.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}

// ---- Driving the main window ----------------------------------------------------------------------

/** Signs the demo account in through the sign-in page; resolves once the main screen shows. */
export async function signIn(main, { username = DEMO_ACCOUNT.username, password = DEMO_ACCOUNT.password } = {}) {
  await main.waitForSelector('form.login-form');
  await main.fill('#email', username);
  await main.fill('#password', password);
  await main.click('.login-submit');
  await signedIn(main);
}

/** Waits for the main screen of a signed-in presenter. */
export function signedIn(main) {
  return main.waitForSelector('.presentation-button');
}

/**
 * Clicks the first element matching `selector` (and `hasText`, if given) as a DOM click, which runs the
 * same handlers as the mouse. Mouse input through the debugger waits for the engine to acknowledge
 * it, and while overlays are created and painted on a loaded machine that wait can run into tens of
 * seconds.
 */
export async function press(page, selector, { hasText } = {}) {
  await page.locator(selector, hasText ? { hasText } : {}).first().dispatchEvent('click');
}

/** Presses "Start presentation" and waits for the button to read "Stop presentation". */
export async function startPresentation(main) {
  await press(main, '.presentation-button:not(.active)');
  await main.waitForSelector('.presentation-button.active');
}

/** Presses "Stop presentation" and waits for the button to read "Start presentation" again. */
export async function stopPresentation(main) {
  await press(main, '.presentation-button.active');
  await main.waitForSelector('.presentation-button:not(.active)');
}

/** Stops a presentation that an earlier step left running, so the next step starts from idle. */
export async function idle(main) {
  if (await main.$('.presentation-button.active')) await stopPresentation(main);
}

export const QR_LABEL = 'qr-code-window';
export const QR_TITLE = 'QR Code - Session Link';

/** Presses the share panel's expand control; resolves with the QR window's page once its code shows. */
export async function expandQr(program, main) {
  await press(main, '.qr-expand-button');
  const page = await program.window(QR_LABEL);
  await page.waitForSelector('img.qrcode-image');
  return page;
}

/** Adds a translation language through the language card, by (part of) its label. */
export async function addLanguage(main, label) {
  await press(main, '#translation-languages');
  await main.fill('.language-search input', label);
  await press(main, '.language-options .language-option:not(.no-result)');
}

/** Removes a chosen translation language by its chip's label. */
export async function removeLanguage(main, label) {
  await main.locator('.language-chip', { hasText: label }).locator('.language-chip-remove').dispatchEvent('click');
}

/** Labels of the program's windows now open, sorted. */
export async function windowLabels(main) {
  const value = await main.evaluate(() => window.__VESSA_INTERNALS__.invoke('plugin:window|get_all_windows', {}));
  return [...value].sort();
}

/** The overlays open now, as {label: page}, found by their window labels. */
export async function overlays(program) {
  const out = {};
  for (const page of program.pages()) {
    const label = await page.evaluate(() => globalThis.__VESSA_INTERNALS__?.metadata?.currentWindow?.label ?? null).catch(() => null);
    if (label?.startsWith('overlay:')) out[label] = page;
  }
  return out;
}

/** Presses an overlay's own close control "✕" (its window goes while the click is answered). */
export async function closeOverlay(page) {
  await page.evaluate(() => document.querySelector('.overlay-close-button').click()).catch(() => {});
}

/** The caption text an overlay shows now (its list, not its header). */
export function captionText(page) {
  return page.evaluate(() => document.querySelector('.overlay-body')?.innerText ?? '');
}

/** Waits until an overlay's captions contain `text`. */
export function waitForCaption(page, text, { timeout = PATIENCE_MS } = {}) {
  return waitFor(async () => (await captionText(page)).includes(text), { timeout, what: `the caption "${text}"` });
}

// ---- What the X server shows ------------------------------------------------------------------------

/** Every visible X window with a title: [{id, title, width, height}]. */
export async function xWindows(display) {
  const env = { ...process.env, DISPLAY: display.name };
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.'], { env }).catch(() => ({ stdout: '' }));
  const out = [];
  for (const id of stdout.split('\n').filter(Boolean)) {
    const title = (await run('xdotool', ['getwindowname', id], { env }).catch(() => ({ stdout: '' }))).stdout.replace(/\n$/, '');
    const info = (await run('xwininfo', ['-id', id], { env }).catch(() => ({ stdout: '' }))).stdout;
    const num = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)?.[1]);
    if (title) out.push({ id, title, width: num('Width'), height: num('Height') });
  }
  return out;
}

/** Titles of the visible X windows, sorted. */
export async function xTitles(display) {
  return (await xWindows(display)).map((w) => w.title).sort();
}

/** Saves the whole screen to `<PARLANDO_SCREENSHOTS>/<name>.png` when that folder is set. */
export async function screenshot(display, name) {
  const dir = process.env.PARLANDO_SCREENSHOTS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  await run('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display.name } });
  return file;
}

// ---- Presenting in many languages ------------------------------------------------------------------

/** Target languages for presentations in many languages, in the order they are taken. */
export const MANY_LANGUAGES = ['ko', 'ja', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'pl'];

/**
 * Starts a stage whose backend offers every code of `languages` (the stand-in's own list lacks some),
 * with them stored as the presenter's choice (speaker `speaker`, speaker captions on), launches the
 * program with `env` and signs in. Answers {stage, program, main}.
 */
export async function manyLanguageStage(languages, { speaker = 'en', env = {} } = {}) {
  const stage = await Stage.start();
  try {
    const record = (code) => ({ code, native_name: code, english_name: `Language ${code}`, korean_name: code, is_priority: false });
    const own = ['en', 'ko', 'ja', 'de', 'fr'];
    await stage.speech.control('/control/settings', { languages: [...own, ...languages.filter((c) => !own.includes(c)).map(record)] });
    mkdirSync(stage.dataDir, { recursive: true });
    const settings = { quorin_selected_languages: languages, quorin_speaker_language: speaker, quorin_show_transcription_overlay: true };
    writeFileSync(join(stage.dataDir, SETTINGS_FILE), JSON.stringify(settings, null, 2));
    const program = await stage.launch({ env });
    const main = await program.window('main');
    await signIn(main);
    return { stage, program, main };
  } catch (error) {
    await stage.stop().catch(() => {});
    throw error;
  }
}

/**
 * In an overlay: the page's time at which each finished caption first showed, as [{text, at}] in
 * that order (read with `readCaptionsSeen`). A caption drawn again (after a reconnect) is not new.
 */
export function watchCaptionsSeen(page) {
  return page.evaluate(() => {
    if (window.__captionsSeen) return;
    const seen = (window.__captionsSeen = []);
    const known = new Set();
    const look = () => {
      for (const bubble of document.querySelectorAll('.speech-bubble-geometry[data-status="complete"]')) {
        const text = bubble.textContent ?? '';
        const key = `${bubble.getAttribute('data-timestamp')}|${text}`;
        if (known.has(key)) continue;
        known.add(key);
        seen.push({ text, at: performance.timeOrigin + performance.now() });
      }
    };
    look();
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-status'] });
  });
}

export const readCaptionsSeen = (page) => page.evaluate(() => window.__captionsSeen ?? []);

/**
 * Delays from the stand-in sending each utterance's captions to each overlay showing them. `utterances`
 * are the stand-in's records of the call (each with `transcriptSentAt`, in the order heard; the n-th
 * speaks sentence n of the script, round and round), `seen` maps overlay labels to what
 * `readCaptionsSeen` answered, and `offset` is the stand-in's clock minus the pages'. Answers, per
 * utterance sent from `from` to `until` (stand-in clock), {sentAt, delays: {label: ms or null when not
 * shown}}.
 */
export function captionDelays(utterances, seen, { offset = 0, from = -Infinity, until = Infinity } = {}) {
  // The n-th utterance heard speaks sentence n, whether or not its captions have gone out yet.
  const sent = utterances.map((u, n) => ({ ...u, sentence: SENTENCES[n % SENTENCES.length] })).filter((u) => typeof u.transcriptSentAt === 'number');
  const out = sent.map((u) => ({ sentAt: u.transcriptSentAt, delays: {} }));
  for (const [label, log] of Object.entries(seen)) {
    const language = /^overlay:translation-(.+)$/.exec(label)?.[1];
    const textOf = (sentence) => (language ? `[${language}] ${sentence}` : sentence);
    // The k-th showing of a text is the k-th utterance that spoke it.
    const showings = new Map();
    for (const { text, at } of log) {
      if (!showings.has(text)) showings.set(text, []);
      showings.get(text).push(at + offset);
    }
    const used = new Map();
    sent.forEach((u, i) => {
      const text = textOf(u.sentence);
      const k = used.get(text) ?? 0;
      used.set(text, k + 1);
      const at = showings.get(text)?.[k];
      out[i].delays[label] = at === undefined ? null : at - u.transcriptSentAt;
    });
  }
  return out.filter((u) => u.sentAt >= from && u.sentAt < until);
}

/** Gaps in seconds between the call's keep-alives (registrations after the first) at the backend. */
export function keepAliveGaps(records, sessionId) {
  const times = records.registrations.filter((r) => r.method === 'POST' && r.sessionId === sessionId).map((r) => r.at);
  return times.slice(1).map((t, i) => (t - times[i]) / 1000);
}
