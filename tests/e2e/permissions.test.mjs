// What pages may ask the engine for, in the real program with the engine's fake devices: the
// microphone for the program's own pages in the main window, and nothing else for anyone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display, Program, ENGINE_FLAGS, invoke, patient, serveElsewhere } from './harness.mjs';

// Fake capture devices only: the engine's own consent stays in the shell's hands.
const env = { QTWEBENGINE_CHROMIUM_FLAGS: [...ENGINE_FLAGS, '--use-fake-device-for-media-stream'].join(' ') };
let display, server, elsewhere;

before(async () => {
  display = await Display.start();
  ({ url: elsewhere, server } = await serveElsewhere());
});

after(async () => {
  server?.close();
  await display?.stop();
});

// What a page gets for each kind of request: "granted" or the refusal's error name.
const ASK = {
  microphone: () => navigator.mediaDevices.getUserMedia({ audio: true }),
  camera: () => navigator.mediaDevices.getUserMedia({ video: true }),
  'microphone and camera': () => navigator.mediaDevices.getUserMedia({ audio: true, video: true }),
  screen: () => navigator.mediaDevices.getDisplayMedia({ video: true }),
  location: () =>
    new Promise((resolve, reject) =>
      navigator.geolocation.getCurrentPosition(resolve, (e) => reject(Object.assign(new Error(e.message), { name: `code ${e.code}` }))),
    ),
  notifications: () => Notification.requestPermission().then((answer) => (answer === 'granted' ? 'granted' : Promise.reject({ name: answer }))),
};

async function ask(frame, kinds) {
  const out = {};
  for (const name of kinds) {
    // Evaluated through the debugger as an expression: the program's pages allow no eval of their own.
    out[name] = await frame.evaluate(`Promise.race([
      (${ASK[name].toString()})().then(
        (stream) => {
          stream?.getTracks?.().forEach((t) => t.stop());
          return 'granted';
        },
        (e) => String(e?.name ?? e),
      ),
      new Promise((resolve) => setTimeout(() => resolve('no answer'), ${patient(10000)})),
    ])`);
  }
  return out;
}

const REFUSED = { camera: 'NotAllowedError', 'microphone and camera': 'NotAllowedError', screen: 'NotAllowedError', location: 'code 1', notifications: 'denied' };

test('the main window\'s own page gets the microphone and nothing else', async () => {
  const program = await Program.start({ display, env });
  try {
    const main = await program.window('main');
    assert.deepEqual(await ask(main, Object.keys(ASK)), { microphone: 'granted', ...REFUSED });
  } finally {
    await program.stop();
  }
});

test('other windows and other origins get nothing, the microphone included', async () => {
  const program = await Program.start({ display, env });
  try {
    const main = await program.window('main');
    const nothing = Object.fromEntries(Object.keys(ASK).map((k) => [k, REFUSED[k] ?? 'NotAllowedError']));

    // One of the program's own pages, in another window.
    assert.equal((await invoke(main, 'plugin:webview|create_webview_window', { options: { label: 'overlay:transcription', url: 'overlay.html', title: 'own' } })).ok, true);
    assert.deepEqual(await ask(await program.window('overlay:transcription'), Object.keys(ASK)), nothing, 'another window');

    // A page of another origin, in a window of its own.
    assert.equal((await invoke(main, 'plugin:webview|create_webview_window', { options: { label: 'overlay:elsewhere', url: elsewhere, title: 'elsewhere' } })).ok, true);
    assert.deepEqual(await ask(await program.window('overlay:elsewhere'), Object.keys(ASK)), nothing, 'another origin');

    // Another origin framed inside the main window, even where the frame is allowed to ask: the
    // pages' content policy lets no frame load, so such a page never gets to ask at all.
    await main.evaluate((src) => {
      const frame = document.createElement('iframe');
      frame.allow = 'microphone; camera; geolocation; display-capture';
      frame.src = src;
      // The frame either loads or is refused by the policy, which the page hears of.
      const done = new Promise((resolve) => {
        frame.addEventListener('load', resolve);
        document.addEventListener('securitypolicyviolation', (e) => e.violatedDirective.startsWith('frame-src') && resolve());
      });
      document.body.append(frame);
      return done;
    }, elsewhere);
    assert.equal(main.frames().some((f) => f.url() === elsewhere), false, 'a framed page of another origin');
    // The main page itself still gets it.
    assert.deepEqual(await ask(main, ['microphone']), { microphone: 'granted' });
  } finally {
    await program.stop();
  }
});
