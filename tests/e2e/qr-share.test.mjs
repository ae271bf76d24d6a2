// The share panel and the QR window in the real program under a window manager: the panel fetches
// the session's link from a backend on loopback, copies it, and opens the QR window, which shows the
// link whole and outlives the main window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { Display, ENGINE_FLAGS, Program, activeXWindow, consoleMessages, invoke, never, waitFor, xWindow, xdotool } from './harness.mjs';
import { setting } from '../../tools/build-settings.mjs';

const run = promisify(execFile);
const web = join(process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..'), 'web');
const TOKEN = 'header.payload.signature';
const TITLE = 'QR Code - Session Link';
const LABEL = 'qr-code-window';
const linkFor = (id) => `https://view.example.test/live/${id}?lang=ko&to=en+fr&note=a%20b#start`;
const LONG_SESSION = 'session-long';
const LONG_LINK = `https://view.example.test/live/${'x'.repeat(5000)}?a=1&b=2#end`;

let display, program, main, backend, backendUrl;
const requests = [];

/** The share panel's code and styles built into one script that defines `window.SharePanelTest`. */
async function panelBundle() {
  const { build } = await import(pathToFileURL(join(web, 'node_modules/vite/dist/node/index.js')).href);
  const { default: react } = await import(pathToFileURL(join(web, 'node_modules/@vitejs/plugin-react/dist/index.js')).href);
  const out = await build({
    root: web,
    configFile: false,
    logLevel: 'silent',
    plugins: [react()],
    define: { 'process.env.NODE_ENV': '"production"' },
    build: {
      write: false,
      target: 'chrome102',
      minify: false,
      lib: { entry: join(web, 'tests/qr/fixture/sharePanelMount.tsx'), formats: ['iife'], name: 'SharePanelTest', fileName: 'panel' },
    },
  });
  const files = (Array.isArray(out) ? out[0] : out).output;
  return {
    script: files.find((f) => f.type === 'chunk').code,
    styles: files.filter((f) => f.fileName.endsWith('.css')).map((f) => String(f.source)).join('\n'),
  };
}

before(async () => {
  // The backend's share-link endpoint, with what a page on another origin needs to call it.
  backend = createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Authorization' };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    requests.push({ url: new URL(req.url, 'http://proxy.invalid').pathname, authorization: req.headers.authorization });
    // Reached as the engine's proxy: the request names the whole address.
    const id = /^\/api\/session\/([^/]+)\/link$/.exec(new URL(req.url, 'http://proxy.invalid').pathname)?.[1];
    if (!id || req.headers.authorization !== `Bearer ${TOKEN}`) return res.writeHead(401, cors).end('{}');
    const link = decodeURIComponent(id) === LONG_SESSION ? LONG_LINK : linkFor(decodeURIComponent(id));
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ link }));
  });
  await new Promise((resolve) => backend.listen(0, '127.0.0.1', resolve));
  // The page may reach only the backend address built into the program, so the engine is pointed at
  // this server as its proxy ("<-loopback>" lets loopback addresses go through it too).
  backendUrl = setting('PARLANDO_BACKEND_BASE_URL');
  const proxy = `--proxy-server=http://127.0.0.1:${backend.address().port}`;

  const [bundle] = await Promise.all([
    panelBundle(),
    (async () => {
      display = await Display.start({ windowManager: true });
      program = await Program.start({
        display,
        env: { QTWEBENGINE_CHROMIUM_FLAGS: [...ENGINE_FLAGS, proxy, '--proxy-bypass-list=<-loopback>'].join(' ') },
      });
      main = await program.window('main');
    })(),
  ]);
  // Evaluated through the debugger: the page's own policy allows no eval.
  await main.evaluate(bundle.script);
  await main.evaluate(({ styles }) => {
    const sheet = document.createElement('style');
    sheet.textContent = styles;
    document.head.append(sheet);
  }, bundle);
});

after(async () => {
  await program?.stop();
  await display?.stop();
  backend?.close();
});

const mount = (sessionId) => main.evaluate(([url, token, id]) => window.SharePanelTest.mount({ backendUrl: url, token, sessionId: id }), [backendUrl, TOKEN, sessionId]);
const windows = async () => (await invoke(main, 'plugin:window|get_all_windows', {})).value;
const qrWindows = async () => (await windows()).filter((l) => l === LABEL);
const expand = () => main.click('.qr-expand-button');
const clipboard = async () => (await run('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: display.name } })).stdout;

/**
 * The QR window's X window once it is 800 x 800 and `placed` holds for it: the window manager places
 * a new window, and the program replaces it once its page starts, after the window first shows.
 */
async function qrShown(placed = () => true) {
  let last;
  try {
    return await waitFor(async () => {
      last = await xWindow(display, TITLE);
      return last.width === 800 && last.height === 800 && placed(last) && last;
    }, { what: 'the QR window at 800 x 800' });
  } catch (e) {
    e.message += `; last: ${JSON.stringify(last)}`;
    throw e;
  }
}

/** What the QR window shows: its address's content, its title, and the code read back by a decoder. */
async function qrContent() {
  const qr = await program.window(LABEL);
  if (!(await qr.evaluate(() => Boolean(window.jsQR)))) await qr.evaluate(readFileSync(join(web, 'node_modules/jsqr/dist/jsQR.js'), 'utf8'));
  await waitFor(() => qr.evaluate(() => document.querySelector('img.qrcode-image')?.complete), { what: 'the QR image' });
  return qr.evaluate(async () => {
    const img = document.querySelector('img.qrcode-image');
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [img.naturalWidth, img.naturalHeight];
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
    const jsQR = window.jsQR.default ?? window.jsQR;
    return {
      content: new URLSearchParams(location.search).get('content'),
      title: document.title,
      size: [img.naturalWidth, img.naturalHeight],
      decoded: jsQR(pixels.data, pixels.width, pixels.height)?.data ?? null,
    };
  });
}

/** Closes the QR window as a user does: through the window manager, which sends the close request. */
async function closeByUser() {
  // The X window is replaced once its page starts: look it up only after that.
  await (await program.window(LABEL)).waitForSelector('.qr-window');
  const { id } = await xWindow(display, TITLE);
  await xdotool(display, 'windowactivate', '--sync', id);
  await waitFor(async () => (await activeXWindow(display)) === id, { what: 'the QR window in front' });
  await xdotool(display, 'key', 'alt+F4');
}

test('the panel fetches the session link with the sign-in token and copies it whole', async () => {
  const sessionId = await mount();
  assert.match(sessionId, /^session-\d+$/);
  assert.ok(Math.abs(Number(sessionId.slice(8)) - Date.now() / 1000) < 600);
  const link = linkFor(sessionId);
  await waitFor(() => main.evaluate(() => document.querySelector('.share-panel__link-text')?.getAttribute('title')), { what: 'the link' });
  assert.deepEqual(requests, [{ url: `/api/session/${sessionId}/link`, authorization: `Bearer ${TOKEN}` }]);
  assert.deepEqual(
    await main.$eval('.share-panel__link-text', (el) => [el.textContent, el.title]),
    [`${link.slice('https://'.length, 'https://'.length + 32)}…`, link],
  );
  await waitFor(() => main.evaluate(() => document.querySelector('.share-panel__qr img.qrcode-image')), { what: 'the small code' });

  await main.click('.share-panel__button');
  await waitFor(() => main.evaluate(() => document.querySelector('.toast-message')?.textContent), { what: 'the toast' });
  assert.equal(await main.textContent('.toast-message'), 'Link copied to clipboard');
  assert.match(await main.getAttribute('.share-panel__button', 'class'), /\bsuccess\b/);
  await waitFor(async () => (await clipboard()) === link, { what: 'the link on the clipboard' });
});

test('expand opens one QR window of 800 x 800 with the link whole; a second click brings it to the front', async () => {
  const link = linkFor(await main.evaluate(() => document.querySelector('.share-panel__link-text').title.match(/session-\d+/)[0]));
  await expand();
  assert.deepEqual(await qrContent(), { content: link, title: 'QR Code', size: [600, 600], decoded: link });
  // Centred on the 1920 x 1080 screen (the frame adds a little); looked up once its page has started.
  const shown = await qrShown((w) => Math.abs(w.x + 400 - 960) < 40 && Math.abs(w.y + 400 - 540) < 60);
  const qrLog = await consoleMessages(await program.window(LABEL));
  assert.deepEqual(qrLog.filter((t) => /not allowed|error/i.test(t)), []);

  // Put the main window in front, then expand again: the same window comes back to the front.
  assert.deepEqual(await invoke(main, 'plugin:window|set_focus', { label: 'main' }), { ok: true, value: null });
  await waitFor(async () => (await activeXWindow(display)) !== shown.id, { what: 'the main window in front' });
  await expand();
  await waitFor(async () => (await activeXWindow(display)) === shown.id, { what: 'the QR window in front' });
  assert.deepEqual(await qrWindows(), [LABEL]);
  assert.equal((await display.windowsNamed(TITLE)).length, 1);
});

test('a QR window the user closes is gone; the next click opens a new one', async () => {
  await closeByUser();
  await waitFor(async () => (await qrWindows()).length === 0, { what: 'the QR window to close' });
  await waitFor(async () => (await display.windowsNamed(TITLE)).length === 0, { what: 'its X window to go' });
  await expand();
  await qrShown();
  assert.deepEqual(await qrWindows(), [LABEL]);
  await closeByUser();
  await waitFor(async () => (await qrWindows()).length === 0, { what: 'the new QR window to close' });
});

test('a link of 5,000 characters: cut in the panel, copied whole, and too long for a code', async () => {
  await mount(LONG_SESSION);
  await waitFor(() => main.evaluate(() => document.querySelector('.share-panel__link-text')?.title), { what: 'the long link' });
  assert.equal(await main.textContent('.share-panel__link-text'), `${'view.example.test/live/xxxxxxxxx'}…`);
  // The code is tried and given up on: the page says so, and keeps its placeholder.
  await waitFor(async () => (await consoleMessages(main)).some((m) => m.startsWith('Error generating QR code')), { what: 'the code to be given up' });
  assert.equal(await main.$('.share-panel__qr img'), null);
  assert.equal(await main.textContent('.share-panel__qr .qrcode-placeholder'), 'Preparing share link...');
  await main.click('.share-panel__button');
  await waitFor(async () => (await clipboard()) === LONG_LINK, { what: 'the long link on the clipboard' });
  await expand();
  const qr = await program.window(LABEL);
  assert.equal(await qr.evaluate(() => new URLSearchParams(location.search).get('content')), LONG_LINK);
  await waitFor(async () => (await consoleMessages(qr)).some((m) => m.startsWith('Error generating QR code')), { what: 'the window\'s code to be given up' });
  assert.equal(await qr.textContent('.qrcode-placeholder'), 'Preparing share link...');
});

test('the QR window stays when the main window goes, and closing it then ends the program with 0', async () => {
  assert.deepEqual(await qrWindows(), [LABEL]);
  // The page goes with its window, so it cannot wait for the answer.
  await main.evaluate(() => {
    setTimeout(() => window.__VESSA_INTERNALS__.invoke('plugin:window|destroy', { label: 'main' }), 50);
  });
  await waitFor(async () => (await display.windowsNamed('Parlando')).length === 0, { what: 'the main window to go' });
  // Once the QR window's call is answered the program has handled the main window's end; it goes on.
  // (The QR window may list no windows: its refusal is the answer.)
  const qr = await program.window(LABEL);
  assert.deepEqual(await invoke(qr, 'plugin:window|get_all_windows', {}), {
    ok: false,
    error: 'Command plugin:window|get_all_windows not allowed by ACL',
  });
  await never(() => program.proc.exitCode !== null || program.proc.signalCode !== null, { within: 300, what: 'the end of the program' });
  assert.equal(program.proc.exitCode, null);
  assert.equal((await display.windowsNamed(TITLE)).length, 1);
  await closeByUser();
  const { code, signal } = await program.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
});
