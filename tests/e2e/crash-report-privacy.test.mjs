// What crash reports may carry after a presentation: no word the presenter said, no secret in any
// encoding a page or a library may log it in, no host name; and the engine's benign ResizeObserver
// notice is no report at all. Checked where reports end up: the crash-reporting service (the
// stand-in on loopback), the crash record on disk, and the program's own output.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from './harness.mjs';
import {
  BUILT_IN,
  DATA_FOLDER,
  DEMO_ACCOUNT,
  SENTENCES,
  SOURCE,
  Stage,
  captionText,
  signIn,
  signedIn,
  startPresentation,
  startRoutingProxy,
  waitFor,
} from './stage.mjs';

// Made-up secrets of the kinds a page or a library logs.
const EPHEMERAL_KEY = 'ek_68f1c0ffee5eed1234567890abcdef01';
const NESTED_SECRET = 'nested-client-secret-7Qx2';
const API_KEY = 'sk-proj-Zq8RbT4wXy2LmN6vKp0sJd3HfG5tEa9C';
// Secrets in the disguises a scrubber must see through: each is written in only one of them.
const DISGUISED = {
  'the password behind HTML entities': 'entity-secret-5Rw',
  'the password URL-encoded five times': 'deep-encoded-secret-8Tz',
  'the e-mail address with accents': 'jörg.müller@exämple.de',
  'the password in Korean text': 'korean-secret-3Hd',
  'the nested password in a thrown error': 'open sesame 42',
  'the password after opened brackets': 'bracketed-secret-6Yv',
  'the password after no-break spaces': 'spaced-secret-4Kp',
  "the password in an address's user part": 'address-secret-9Jm',
  // Shorter than the runs the key-like rule takes.
  'a form in base64': Buffer.from('pwd=b64-2Bn').toString('base64'),
};
const D = Object.values(DISGUISED);
// The realtime service's error text: a key in it, and far longer than a log line needs.
const SERVICE_ERROR = { code: 'attack_code', message: `Invalid key password=service-secret-2Wq ${'z'.repeat(3000)}` };

let stage, ingest, ingestUrl, crashProxy;

before(async () => {
  ingest = spawn(process.execPath, [join(SOURCE, 'stand-ins/crash-ingest.mjs'), '--port', '0', '--exit-with-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    ingest.stdout.once('data', (line) => resolve(/listening on (\d+)/.exec(String(line))[1]));
    ingest.once('exit', (code) => reject(new Error(`crash-ingest ended with ${code}`)));
  });
  ingestUrl = `http://127.0.0.1:${port}`;
  stage = await Stage.start();
  // The native client sends to the built-in crash address; this proxy takes it to the stand-in.
  crashProxy = await startRoutingProxy({ [new URL(BUILT_IN.crash).host]: `127.0.0.1:${port}` });
});

after(async () => {
  try {
    await stage?.stop();
  } finally {
    // Whatever the stage's end did, the proxy and the stand-in go too, or the run never ends.
    await crashProxy?.close();
    ingest?.kill();
  }
});

const launch = () => stage.launch({ env: { http_proxy: crashProxy.url } });
const envelopes = async () => (await fetch(`${ingestUrl}/envelopes`)).json();
const crashRecords = () => {
  const dir = join(stage.root, 'cache', DATA_FOLDER, 'crash-reports');
  return existsSync(dir) ? readdirSync(dir).map((name) => readFileSync(join(dir, name), 'utf8')) : [];
};

/** Where in `text` (named `where`) something of `forbidden` ({what: string}) shows, as it is or JSON-escaped. */
function leaks(where, text, forbidden) {
  const escaped = (value) => value.replace(/[^\x00-\x7f]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  return Object.entries(forbidden)
    .filter(([, value]) => text.includes(value) || text.includes(escaped(value)))
    .map(([what]) => `${what} in ${where}`);
}

test('a crash after a presentation reports no speech, no secret and no host name; the ResizeObserver notice is no report', async () => {
  let program = await launch();
  let main = await program.window('main');
  await signIn(main);
  await startPresentation(main);
  const speaker = await program.window('overlay:transcription');
  // The recorder logs every realtime event, transcripts included. Captions relayed before the overlay
  // listens never reach it, and on a busy machine the first sentence can be over by then: any
  // sentence of the script shows that speech came through.
  await waitFor(async () => {
    const shown = await captionText(speaker);
    return SENTENCES.some((sentence) => shown.includes(sentence));
  }, { what: 'a caption of the script' });
  const token = (await invoke(main, 'plugin:credentials|read', { key: 'sign-in-token' })).value;
  assert.match(token, /^eyJ/);

  // Lines a page or a library may log: the token URL-encoded, keys, a nested client secret, a form;
  // and, as errors (which the program writes to its output), disguised secrets.
  await main.evaluate(
    ({ token, email, password, ek, nested, apiKey, disguised: [entity, deep, unicodeEmail, korean, nestedPassword, bracketed, spaced, address, form64] }) => {
      // Texts made to defeat the rules rather than to hide in an encoding.
      const defeating = `x password=${'[{"'.repeat(30)} password=${bracketed} password\u00a0=\u00a0${spaced} http://ann:${address}@127.0.0.1/x ${form64}`;
      const encodeTimes = (text, times) => (times === 0 ? text : encodeTimes(encodeURIComponent(text), times - 1));
      const hex = [...new TextEncoder().encode(token)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
      console.error('session ' + hex + ' closed; ' + defeating);
      console.error('&#112;&#97;&#115;&#115;&#119;&#111;&#114;&#100;&#61;' + entity + ' sent');
      console.error('q=' + encodeTimes('password=' + deep, 5));
      console.error('signed in as ' + unicodeEmail);
      console.error('로그인 실패 비밀번호는 ' + korean + ' 입니다');
      const form = { email, password };
      console.error('GET /api/session?id%3D1%26token%3D' + encodeURIComponent(token) + ' 401');
      console.log(encodeURIComponent(JSON.stringify({ url: 'ws://x/ws?token=' + token })));
      console.log('Ephemeral key ' + ek + ' issued');
      console.log('key response', { client_secret: { value: nested, expires_at: 1 } });
      console.log(JSON.stringify({ session: { client_secret: { value: nested } } }));
      console.warn('calling the service with ' + apiKey);
      console.log('Login form', form);
      console.log(JSON.stringify(form));
      // A page error carrying the same texts travels as the page's own envelope.
      setTimeout(() => {
        throw new Error(
          `page-report-marker ${JSON.stringify({ client_secret: { value: nested } })} token%3D${token} ${email} ${ek} ${apiKey} ` +
            `{password: {value: '${nestedPassword}'}} 비밀번호는 ${korean} ${unicodeEmail} q=${encodeTimes('password=' + deep, 5)} ` +
            `&#112;&#97;&#115;&#115;&#119;&#111;&#114;&#100;&#61;${entity} session ${hex} ${defeating}`,
        );
      });
    },
    { token, email: DEMO_ACCOUNT.username, password: DEMO_ACCOUNT.password, ek: EPHEMERAL_KEY, nested: NESTED_SECRET, apiKey: API_KEY, disguised: D },
  );
  // The realtime service reports an error; the recorder logs it.
  const call = (await stage.records()).calls.at(-1);
  await stage.speech.control('/control/call/send', { callId: call.callId, frames: [JSON.stringify({ type: 'error', error: SERVICE_ERROR })] });
  await waitFor(() => program.output.includes('Invalid key'), { what: "the service error's log line" });

  // The engine's ResizeObserver notice in an overlay, then a marker error from the same page: its
  // report comes after any report of the notice.
  const noticed = await speaker.evaluate(async () => {
    const seen = new Promise((resolve) =>
      window.addEventListener('error', (e) => e.message.includes('ResizeObserver') && resolve(e.message)),
    );
    const box = document.createElement('div');
    document.body.append(box);
    let n = 0;
    new ResizeObserver(() => (box.style.width = `${(n += 1) % 2 ? 10 : 20}px`)).observe(box);
    const message = await seen;
    box.remove();
    setTimeout(() => {
      throw new Error('overlay-report-marker');
    });
    return message;
  });
  assert.match(noticed, /ResizeObserver loop limit exceeded/);
  await waitFor(async () => {
    const raw = (await envelopes()).map((e) => e.raw).join('\n');
    return raw.includes('overlay-report-marker') && raw.includes('page-report-marker');
  }, { what: 'both page reports at the service' });

  // The translation stream fails to connect: the engine writes its address, token included, to the
  // main page's console.
  const engineLog = await main.context().newCDPSession(main);
  const notices = [];
  engineLog.on('Log.entryAdded', ({ entry }) => notices.push(entry.text));
  await engineLog.send('Log.enable');
  stage.proxy.block(new URL(BUILT_IN.backend).host);
  await waitFor(() => notices.some((text) => text.startsWith('WebSocket connection to') && text.includes(`token=${token}`)), {
    what: "the engine's notice of the failed stream",
  });

  // The crash keeps the last 100 breadcrumbs, and the presentation goes on logging while the steps
  // above take their time (the longer, the busier the machine): the lines whose form is checked below
  // are logged last.
  await main.evaluate((form) => {
    console.log('CrashCheck: Logged last: 42');
    console.log('Login form', form);
  }, { email: DEMO_ACCOUNT.username, password: DEMO_ACCOUNT.password });
  // Every breadcrumb the pages sent has reached the native client once a later command is answered.
  await invoke(main, 'plugin:app|version', {});
  await invoke(speaker, 'plugin:event|emit', { event: 'crash-test-settled', payload: null });
  program.proc.kill('SIGSEGV');
  assert.equal((await program.exited).signal, 'SIGSEGV');
  const [record] = crashRecords();
  assert.ok(record, 'a crash record on disk');
  const firstOutput = program.output;

  // The next start sends the record.
  program = await launch();
  main = await program.window('main');
  await signedIn(main);
  const fatal = await waitFor(async () => (await envelopes()).find((e) => e.items.some((i) => i.payload?.level === 'fatal')), {
    what: 'the crash report at the service',
  });
  const crashEvent = fatal.items.find((i) => i.header.type === 'event').payload;
  const reports = (await envelopes()).map((e) => e.raw).join('\n');

  const [, payload, signature] = token.split('.');
  const hexToken = Buffer.from(token).toString('hex');
  const attacks = {
    ...DISGUISED,
    'the token in hex': hexToken.slice(0, 64),
    "the service error's secret": 'service-secret-2Wq',
    "the service error's whole text": 'z'.repeat(250),
  };
  const forbidden = {
    ...attacks,
    'the sign-in token': token,
    "the token's claims": payload,
    "the token's signature": signature,
    'the ephemeral key': EPHEMERAL_KEY,
    'the nested client secret': NESTED_SECRET,
    'the API key': API_KEY,
    "the user's e-mail": DEMO_ACCOUNT.username,
    'the password': DEMO_ACCOUNT.password,
    'the host name': '"server_name"',
    'the ResizeObserver notice': 'ResizeObserver',
    ...Object.fromEntries(SENTENCES.map((s, i) => [`sentence ${i + 1} of the speech`, s.slice(0, 24)])),
  };
  const found = [
    ...leaks('the reports at the service', reports, forbidden),
    ...leaks('the crash record', record, forbidden),
    ...leaks('the output', firstOutput + program.output, { 'the sign-in token': token, "the token's signature": signature, ...attacks }),
  ];
  console.log(`crash record: ${record.length} bytes, ${crashEvent.breadcrumbs?.values.length ?? 0} breadcrumbs`);
  assert.deepEqual(found, []);
  assert.match(firstOutput, /AudioRecorder: service error attack_code: Invalid key password=\[Filtered\] z+…/);

  // What stays: the console lines' level, logger and lead text.
  const crumbs = crashEvent.breadcrumbs.values.filter((b) => b.category === 'console');
  assert.ok(crumbs.some((b) => b.message === 'CrashCheck: Logged last' && b.level === 'log'), JSON.stringify(crumbs.slice(-5)));
  assert.ok(crumbs.some((b) => b.message === 'Login form'));
  for (const crumb of crumbs) assert.deepEqual(crumb.data ?? {}, { logger: 'console' });
  await program.stop();
});
