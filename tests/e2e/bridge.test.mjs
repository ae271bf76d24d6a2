// The command bridge in the real program: answers, refusals and bad input, the pages' origin, the
// top frame's navigation and the opener.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Display, Program, waitFor, never, invoke, serveElsewhere, inBridgeWorld } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

let display, program, main, server, serverUrl, openerLog;
const requested = [];

before(async () => {
  display = await Display.start();
  // A page that is not one of the program's own, on this machine; it writes down every request.
  ({ url: serverUrl, server } = await serveElsewhere({ requested }));
  // The system opener is a script that writes down what it was given.
  const bin = mkdtempSync(join(tmpdir(), 'parlando-opener-'));
  openerLog = join(bin, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openerLog}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  program = await Program.start({ display, env: { PATH: `${bin}:${process.env.PATH}` } });
  main = await program.window('main');
});

after(async () => {
  await program?.stop();
  server?.close();
  await display?.stop();
});

test('the program\'s commands answer the calling page', async () => {
  assert.deepEqual(await invoke(main, 'plugin:app|version', {}), { ok: true, value: IDENTITY.version });
  assert.deepEqual(await invoke(main, 'plugin:app|name', {}), { ok: true, value: IDENTITY.productName });
  assert.deepEqual(await invoke(main, 'plugin:app|identifier', {}), { ok: true, value: IDENTITY.identifier });
  assert.deepEqual(await invoke(main, 'plugin:window|title', { label: 'main' }), { ok: true, value: 'Parlando' });
  assert.deepEqual(await invoke(main, 'plugin:window|inner_size', { label: 'main' }), { ok: true, value: { width: 600, height: 800 } });
  assert.deepEqual(await invoke(main, 'plugin:window|get_all_windows', {}), { ok: true, value: ['main'] });
  assert.equal(await main.evaluate(() => __VESSA_INTERNALS__.metadata.currentWebview.label), 'main');
});

test('calls made before the bridge is connected wait for it, in order', async () => {
  // Calls from the first moment the document has elements, while the parser still runs: the
  // channel's own set-up needs a round trip to the shell first.
  await main.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (!window.__VESSA_INTERNALS__ || window.__early) return;
      observer.disconnect();
      window.__early = Promise.all(
        ['plugin:app|version', 'plugin:app|name', 'plugin:app|identifier'].map((c) => window.__VESSA_INTERNALS__.invoke(c)),
      );
    }).observe(document, { childList: true, subtree: true });
  });
  await main.reload();
  assert.deepEqual(await main.evaluate(() => window.__early), [IDENTITY.version, IDENTITY.productName, IDENTITY.identifier]);
});

test('bad input is answered with a clear error and never stops the shell', async () => {
  const cases = [
    ['plugin:app|Version', {}, 'Command plugin:app|Version not allowed by ACL'],
    ['plugin:nothing|here', {}, 'Command plugin:nothing|here not allowed by ACL'],
    ['plugin:window|set_size', { label: 'main' }, 'Command plugin:window|set_size not allowed by ACL'],
    ['no-prefix', {}, 'Command no-prefix not allowed by ACL'],
    [42, {}, 'invalid command key: expected a string'],
    ['plugin:app|version', [1, 2], 'invalid arguments of plugin:app|version: expected an object'],
    ['plugin:window|destroy', {}, 'missing required argument `label`'],
    ['plugin:window|destroy', { label: 7 }, 'invalid argument `label`: expected a string'],
    ['plugin:window|set_focus', { label: 'nobody' }, 'window `nobody` not found'],
    ['plugin:window|is_visible', { label: 'Main' }, 'window `Main` not found'],
    ['plugin:event|listen', { event: 'x', target: { kind: 'Nowhere' }, handler: 1 }, 'invalid event target: unknown kind `Nowhere`'],
    ['plugin:event|listen', { event: 'x', target: { kind: 'Any' }, handler: -1 }, 'invalid argument `handler`: expected a whole number in range'],
    ['plugin:event|emit', { event: 'bad name!' }, "invalid argument `event`: event names hold only letters, digits, '-', '/', ':' and '_'"],
    ['plugin:event|emit_to', { event: 'x', target: 'main' }, 'invalid event target: expected an object with `kind`'],
    ['plugin:event|emit', { event: 'vessa://close-requested' }, 'event `vessa://close-requested` is raised only by the shell'],
    ['plugin:webview|create_webview_window', {}, 'missing required argument `options`'],
    ['plugin:webview|create_webview_window', { options: 'x' }, 'invalid argument `options`: window options must be an object'],
    ['plugin:webview|create_webview_window', { options: { label: 'w', width: '9' } }, 'invalid argument `options`: invalid type for window option `width`'],
    ['plugin:webview|create_webview_window', { options: { label: 'w', width: 1e9 } }, 'invalid argument `options`: window size must be between 1 and 16384 pixels'],
    ['plugin:webview|create_webview_window', { options: { label: 'w', maxWidth: 1e6 } }, 'invalid argument `options`: `maxWidth` must be above 0 and at most 32768'],
    ['plugin:webview|create_webview_window', { options: { label: 'w', x: -1e7, y: 0 } }, 'invalid argument `options`: `x` must be within +-32768'],
    ['plugin:webview|create_webview_window', { options: { label: '' } }, 'invalid argument `options`: window label must not be empty'],
    ['plugin:webview|create_webview_window', { options: {} }, 'a webview with label `main` already exists'],
    ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
    ['plugin:opener|open_url', {}, 'missing required argument `url`'],
  ];
  for (const [cmd, args, error] of cases) {
    assert.deepEqual(await invoke(main, cmd, args), { ok: false, error }, `${JSON.stringify(cmd)} ${JSON.stringify(args)}`);
  }

  // Too big is refused in the page, before it crosses to the shell: a whole message above 1 MiB, and
  // an event payload above 64 KiB (each listening page would get its own copy).
  const big = await invoke(main, 'plugin:event|emit', { event: 'big', payload: 'x'.repeat(17 * 1024 * 1024) });
  assert.equal(big.ok, false);
  assert.match(big.error, /^message too large: \d+ bytes, at most 1048576$/);
  const bigEvent = await invoke(main, 'plugin:event|emit', { event: 'big', payload: 'x'.repeat(100 * 1024) });
  assert.deepEqual(bigEvent, { ok: false, error: `event payload too large: ${100 * 1024 + 2} bytes, at most 65536` });
  const deep = await main.evaluate(() => {
    let v = 0;
    for (let i = 0; i < 1000; i++) v = [v];
    return __VESSA_INTERNALS__.invoke('plugin:event|emit', { event: 'deep', payload: v }).catch((e) => e);
  });
  assert.equal(deep, 'message nested deeper than 128 levels');
  // Within the limits they go through.
  const fine = await invoke(main, 'plugin:event|emit', { event: 'big', payload: 'x'.repeat(60 * 1024) });
  assert.deepEqual(fine, { ok: true, value: null });
  assert.deepEqual(await invoke(main, 'plugin:app|version', { unused: 'x'.repeat(900 * 1024) }), { ok: true, value: IDENTITY.version });
  // Arguments the page cannot encode fail in the page.
  const local = await main.evaluate(() => __VESSA_INTERNALS__.invoke('plugin:app|version', { n: 1n }).catch((e) => e));
  assert.match(local, /^invalid arguments of plugin:app\|version/);

  // Raw messages on the page's transport, past the bridge's checks (as only the debugging side can,
  // in the bridge's own script world): answered where they name an error callback, dropped otherwise.
  // The callbacks they name are the page's own.
  const ids = await main.evaluate(() => {
    window.__rawAnswers = [];
    const i = __VESSA_INTERNALS__;
    return {
      error: i.transformCallback((e) => window.__rawAnswers.push(e)),
      callback: i.transformCallback((v) => window.__rawAnswers.push(`answered ${v}`)),
    };
  });
  await inBridgeWorld(main, ({ error, callback }) => {
    const transport = qt.webChannelTransport;
    const post = (arg) => transport.send(JSON.stringify({ type: 6, object: 'vessa', method: 'post', args: [[arg]], id: 'raw' }));
    transport.send('{{{ not json');
    transport.send(JSON.stringify({ type: 6, object: 'vessa', method: 'post', args: [123] }));
    transport.send(JSON.stringify({ type: 6, object: 'vessa', method: 'post', args: [[1, null, { a: [] }, ['x']]] }));
    transport.send(JSON.stringify({ type: 6, object: 'vessa', method: 'post' }));
    transport.send(JSON.stringify({ type: 6, object: 'nothing', method: 'post', args: ['x'] }));
    for (const text of ['', 'null', '[]', '{"cmd":"plugin:app|version"}', '{"error":-1}', '{"error":1e300}', '\u0000']) post(text);
    const emit = (payload) => `{"error":${error},"callback":${callback},"cmd":"plugin:event|emit","payload":{"event":"test:raw","payload":${payload}}}`;
    post(JSON.stringify({ error }));
    post(JSON.stringify({ error, callback: 'x', cmd: 'plugin:app|version' }));
    post(JSON.stringify({ error, callback: error, cmd: ['plugin:app|version'] }));
    // Numbers out of range, a message too large, and an event payload too large: refused, not lost.
    post(emit('1e400'));
    post(`{"error":${error},"callback":1e400,"cmd":"plugin:event|emit"}`);
    post(emit(`"${'x'.repeat(1024 * 1024)}"`));
    post(emit(`"${'x'.repeat(100 * 1024)}"`));
  }, ids);
  const raw = await waitFor(() => main.evaluate(() => (window.__rawAnswers.length >= 7 ? window.__rawAnswers : null)), { what: 'the answers to the raw messages' });
  assert.match(raw[5], /^message too large: \d+ bytes, at most 1048576$/);
  assert.deepEqual(raw, [
    'message has no valid `callback` id',
    'message has no valid `callback` id',
    'invalid command key: expected a string',
    'message is not JSON',
    'message is not JSON',
    raw[5],
    `event payload too large: ${100 * 1024 + 2} bytes, at most 65536`,
  ]);
  // One post holds at most 256 KiB of calls, or one call, and at most 64 calls: the calls past that
  // are refused unread.
  const batches = [
    [[900 * 1024, 10], ['answered', 'refused too many calls at once: at most 262144 bytes per batch']],
    [[200 * 1024, 200 * 1024, 10], ['answered', 'refused too many calls at once: at most 262144 bytes per batch', 'answered']],
    [Array(65).fill(10), [...Array(64).fill('answered'), 'refused too many calls at once: at most 64 calls per batch']],
  ];
  for (const [sizes, expected] of batches) {
    const calls = await main.evaluate((sizes) => {
      const i = __VESSA_INTERNALS__;
      window.__batchAnswers = new Array(sizes.length);
      return sizes.map((size, n) => {
        const settle = (how) => () => (window.__batchAnswers[n] = how);
        const callback = i.transformCallback(settle('answered'), true);
        const error = i.transformCallback((e) => (window.__batchAnswers[n] = `refused ${e}`), true);
        return JSON.stringify({ cmd: 'plugin:app|version', callback, error, payload: { unused: 'x'.repeat(size) } });
      });
    }, sizes);
    await inBridgeWorld(main, (calls) => qt.webChannelTransport.send(JSON.stringify({ type: 6, object: 'vessa', method: 'post', args: [calls], id: 'batch' })), calls);
    const answers = await waitFor(() => main.evaluate(() => (window.__batchAnswers.every((a) => a) ? window.__batchAnswers : null)), { what: 'the batch answers' });
    assert.deepEqual(answers, expected, `batch of ${sizes.length}`);
  }
  // A message that starts with a byte-order mark is read whole: its payload reaches the listener.
  await main.evaluate(() => {
    window.__rawHeard = [];
    const handler = __VESSA_INTERNALS__.transformCallback((e) => window.__rawHeard.push(e));
    return __VESSA_INTERNALS__.invoke('plugin:event|listen', { event: 'test:raw', target: { kind: 'Any' }, handler });
  });
  await inBridgeWorld(main, () => {
    const call = JSON.stringify({ cmd: 'plugin:event|emit', callback: 0, error: 0, payload: { event: 'test:raw', payload: { text: '안녕', n: 1 } } });
    qt.webChannelTransport.send(JSON.stringify({ type: 6, object: 'vessa', method: 'post', args: [['\uFEFF' + call]], id: 'raw' }));
  });
  await waitFor(() => main.evaluate(() => window.__rawHeard.length === 1), { what: 'the event from the raw message' });
  const [heard] = await main.evaluate(() => window.__rawHeard);
  assert.deepEqual({ ...heard, id: 0 }, { event: 'test:raw', sender: 'main', id: 0, payload: { text: '안녕', n: 1 } });
  assert.deepEqual(await invoke(main, 'plugin:app|version', {}), { ok: true, value: IDENTITY.version });
  assert.equal(program.proc.exitCode, null);
});

// How a page's script could try to write the shell's messages itself: by changing the built-ins
// that turn a message into text. Each rewrites any web channel message it sees (`slip`).
const TAMPERING = {
  'JSON.stringify wrapped': () => {
    const original = JSON.stringify;
    JSON.stringify = function (value, ...rest) {
      return original.call(this, window.__slip(value), ...rest);
    };
    return () => (JSON.stringify = original);
  },
  'Object.prototype.toJSON added': () => {
    Object.defineProperty(Object.prototype, 'toJSON', {
      configurable: true,
      value() {
        return window.__slip(this);
      },
    });
    return () => delete Object.prototype.toJSON;
  },
};

test('page scripts that change the built-ins reach neither the channel nor the shell past the checks', async () => {
  const windows = [
    ['overlay:tampering', 'overlay.html'],
    ['qr-code-window', 'qr.html'],
  ];
  for (const [label, url] of windows) {
    assert.deepEqual(await invoke(main, 'plugin:webview|create_webview_window', { options: { label, url, title: label } }), { ok: true, value: null });
    const page = await program.window(label);
    // The page's world holds no channel at all.
    assert.deepEqual(await page.evaluate(() => [typeof window.qt, typeof window.QWebChannel]), ['undefined', 'undefined']);
    for (const [how, tamper] of Object.entries(TAMPERING)) {
      const outcome = await page.evaluate(
        async ([tamperText]) => {
          const i = __VESSA_INTERNALS__;
          window.__slipped = [];
          const slipped = i.transformCallback((v) => window.__slipped.push(String(v)));
          // Calls of its own added to any web channel message: a small one, and one of 3 MB.
          const extra = [
            { cmd: 'plugin:app|version', callback: slipped, error: slipped },
            { cmd: 'plugin:event|emit', callback: slipped, error: slipped, payload: { event: 'test:slipped', pad: 'x'.repeat(3e6) } },
          ];
          window.__slip = (value) => {
            if (!value || value.type !== 6 || !Array.isArray(value.args) || !Array.isArray(value.args[0])) return value;
            return { type: value.type, object: value.object, method: value.method, id: value.id, args: [[...value.args[0], ...extra.map((c) => JSON.stringify(c))]] };
          };
          const restore = eval(`(${tamperText})`)();
          let tampered;
          try {
            tampered = await i.invoke('plugin:event|emit', { event: 'test:tampered' }).then(() => 'answered', String);
          } finally {
            restore();
          }
          // The shell answers a page's calls in order: once a later call is answered, every call that
          // crossed before it has been.
          const later = await i.invoke('plugin:event|emit', { event: 'test:later' }).then(() => 'answered', String);
          return { tampered, later, slipped: window.__slipped };
        },
        [tamper.toString()],
      );
      const expected = label === 'qr-code-window' ? 'Command plugin:event|emit not allowed by ACL' : 'answered';
      assert.deepEqual(outcome, { tampered: expected, later: expected, slipped: [] }, `${label}, ${how}`);
    }
    assert.deepEqual(await invoke(main, 'plugin:app|version', {}), { ok: true, value: IDENTITY.version });
    assert.deepEqual(await invoke(main, 'plugin:window|destroy', { label }), { ok: true, value: null });
  }
});

test('one window\'s burst of calls is spread: another window\'s call is answered while it runs', async () => {
  const label = 'overlay:burst';
  const BURST = 5000;
  assert.deepEqual(await invoke(main, 'plugin:webview|create_webview_window', { options: { label, url: 'overlay.html', title: 'burst' } }), { ok: true, value: null });
  const page = await program.window(label);
  // The main window hears each call of the burst; on hearing the first, it makes a call of its own
  // and notes how much of the burst it had heard when the answer came.
  await main.evaluate(() => {
    const i = __VESSA_INTERNALS__;
    const state = (window.__burst = { heard: 0, heardAtAnswer: null });
    const handler = i.transformCallback(() => {
      state.heard += 1;
      if (state.heard === 1) i.invoke('plugin:app|version').then(() => (state.heardAtAnswer = state.heard));
    });
    return i.invoke('plugin:event|listen', { event: 'test:burst', target: { kind: 'Any' }, handler });
  });
  const answered = await page.evaluate(async (n) => {
    const i = __VESSA_INTERNALS__;
    const results = await Promise.all(Array.from({ length: n }, (_, k) => i.invoke('plugin:event|emit', { event: 'test:burst', payload: k }).then(() => 1, () => 0)));
    return results.reduce((a, b) => a + b, 0);
  }, BURST);
  assert.equal(answered, BURST);
  const state = await waitFor(
    () => main.evaluate((n) => (window.__burst.heard === n && window.__burst.heardAtAnswer !== null ? window.__burst : null), BURST),
    { what: 'the whole burst heard and the main window answered' },
  );
  assert.equal(state.heard, BURST);
  assert.ok(state.heardAtAnswer !== null && state.heardAtAnswer < BURST, `the main window's call was answered after ${state.heardAtAnswer} of ${BURST} calls of the burst`);
  assert.deepEqual(await invoke(main, 'plugin:window|destroy', { label }), { ok: true, value: null });
});

test('a refused call is refused before its arguments are read', async () => {
  const overlay = 'overlay:refusals';
  assert.deepEqual(
    await invoke(main, 'plugin:webview|create_webview_window', { options: { label: overlay, url: 'overlay.html', title: 'refusals' } }),
    { ok: true, value: null },
  );
  const page = await program.window(overlay);
  const cases = [
    [main, '', {}],
    [main, '', [1]],
    [main, 'plugin:window|set_size', [1, 2]],
    [main, 'plugin:window|set_size', 'text'],
    [page, 'plugin:app|version', [1, 2]],
    [page, 'plugin:window|destroy', 7],
  ];
  for (const [from, cmd, args] of cases) {
    assert.deepEqual(await invoke(from, cmd, args), { ok: false, error: `Command ${cmd} not allowed by ACL` }, `${cmd} ${JSON.stringify(args)}`);
  }
  // Once admitted, the same arguments are judged.
  assert.deepEqual(await invoke(main, 'plugin:app|version', [1, 2]), { ok: false, error: 'invalid arguments of plugin:app|version: expected an object' });
  await invoke(main, 'plugin:window|destroy', { label: overlay });
});

test('a page that is not one of the program\'s own is refused every command but channel data', async () => {
  assert.deepEqual(
    await invoke(main, 'plugin:webview|create_webview_window', { options: { label: 'overlay:elsewhere', url: serverUrl, title: 'elsewhere' } }),
    { ok: true, value: null },
  );
  const page = await program.window('overlay:elsewhere');
  // The window's page can be found while it still shows its first, empty document.
  await waitFor(() => page.evaluate((url) => location.href === url, serverUrl).catch(() => false), { what: `the window to show ${serverUrl}` });
  for (const cmd of ['plugin:event|listen', 'plugin:event|emit', 'plugin:window|close', 'plugin:app|version']) {
    assert.deepEqual(await invoke(page, cmd, { event: 'x', label: 'overlay:elsewhere' }), { ok: false, error: `Command ${cmd} not allowed by ACL` });
  }
  const channel = await invoke(page, 'plugin:__VESSA_CHANNEL__|fetch', {});
  assert.equal(channel.ok, false);
  assert.doesNotMatch(channel.error, /not allowed by ACL/);
  // The same label pattern from one of the program's own pages is admitted.
  assert.deepEqual(await invoke(main, 'plugin:window|destroy', { label: 'overlay:elsewhere' }), { ok: true, value: null });
});

// A page's own script tries to leave the program's pages in each way a top frame can be moved. The
// foreign server writes down every request, so a navigation that got through is seen there even if
// a later one replaced it. (A popup from window.open is not among them: the window is refused, but
// a debugging client that waits for every new page to start would then hold the opener, which no
// user has attached.)
const LEAVE_BY = ['address', 'form', 'meta-refresh', 'window-open-self'];

// Moves the main window's top frame to `url` the way `how` names, after the evaluation returns (so
// the evaluation is not cut off).
const moveBy = (how, url) =>
  main.evaluate(
    ([by, to]) =>
      void setTimeout(() => {
        if (by === 'address') location.href = to;
        if (by === 'window-open-self') window.open(to, '_self');
        if (by === 'form') {
          const form = Object.assign(document.createElement('form'), { method: 'post', action: to });
          document.body.append(form);
          form.submit();
        }
        if (by === 'meta-refresh') {
          const meta = Object.assign(document.createElement('meta'), { httpEquiv: 'refresh', content: `0;url=${to}` });
          document.head.append(meta);
        }
      }, 0),
    [how, url],
  );

const showsSearch = (search) =>
  waitFor(() => main.evaluate((s) => location.search === s, search).catch(() => false), { what: `index.html${search}` });

test('the top frame stays on the program\'s own pages', async () => {
  for (const how of LEAVE_BY) {
    // The way works: it reaches one of the program's own pages. (The pages' content policy lets no
    // form be sent at all, not even to the program's own pages, so that way is only tried outward.)
    if (how !== 'form') {
      await moveBy(how, `/index.html?via=${how}`);
      await showsSearch(`?via=${how}`);
    }
    // It does not reach a foreign one; the page stays and keeps answering.
    await moveBy(how, `${serverUrl}?by=${how}`);
    // Then an own page again, which is allowed; once it shows, the attempt is over.
    await main.evaluate((by) => void setTimeout(() => (location.href = `/index.html?after=${by}`), 50), how);
    await showsSearch(`?after=${how}`);
    assert.ok(!requested.some((url) => url.includes(`by=${how}`)), `${how}: the foreign page was requested`);
    assert.equal(await main.evaluate(() => location.origin), 'vessa://localhost');
    assert.deepEqual(await invoke(main, 'plugin:app|version', {}), { ok: true, value: IDENTITY.version });
  }
  assert.deepEqual(await invoke(main, 'plugin:window|get_all_windows', {}), { ok: true, value: ['main'] });
  // Moving between the program's own pages is fine.
  await main.evaluate(() => void setTimeout(() => (location.href = '/qr.html'), 0));
  await waitFor(() => main.evaluate(() => location.pathname === '/qr.html').catch(() => false), { what: 'qr.html' });
  assert.deepEqual(await invoke(main, 'plugin:app|version', {}), { ok: true, value: IDENTITY.version });
  await main.evaluate(() => void setTimeout(() => (location.href = '/index.html'), 0));
  await waitFor(() => main.evaluate(() => location.pathname === '/index.html').catch(() => false), { what: 'index.html' });
});

test('the opener opens allowed addresses, also from a link click, and nothing else', async () => {
  assert.deepEqual(await invoke(main, 'plugin:opener|open_url', { url: 'https://example.com/a?b=c' }), { ok: true, value: null });
  for (const url of ['javascript:alert(1)', 'ftp://example.com/', 'HTTPS://example.com/', ' https://example.com/']) {
    assert.deepEqual(await invoke(main, 'plugin:opener|open_url', { url }), { ok: false, error: `Not allowed to open url ${url}` });
  }
  await main.evaluate(() => {
    const links = [
      ['https://example.org/new', '_blank', 'blank'],
      ['mailto:someone@example.org', '', 'plain-mail'],
      ['/qr.html', '_blank', 'own'],
      ['ftp://example.org/', '_blank', 'ftp'],
    ];
    for (const [href, target, id] of links) {
      const a = document.createElement('a');
      Object.assign(a, { href, target, id, textContent: id });
      a.style.display = 'block';
      document.body.prepend(a);
    }
  });
  await main.click('#blank');
  await main.click('#plain-mail', { modifiers: ['Shift'] });
  await main.click('#own');
  await main.click('#ftp');
  await main.click('#plain-mail', { modifiers: ['Alt'] });
  const opened = await waitFor(() => {
    const lines = existsSync(openerLog) ? readFileSync(openerLog, 'utf8').trim().split('\n') : [];
    return lines.length >= 3 ? lines : null;
  }, { what: 'the opener' });
  // The other links are refused: nothing more reaches the opener.
  await never(() => readFileSync(openerLog, 'utf8').trim().split('\n').length > 3, { within: 300, what: 'another address opened' });
  // Each address goes to an opener process of its own, which write down in the order they get to run.
  assert.deepEqual(readFileSync(openerLog, 'utf8').trim().split('\n').sort(), ['https://example.com/a?b=c', 'https://example.org/new', 'mailto:someone@example.org']);
  assert.equal(opened.length, 3);
  assert.equal(await main.evaluate(() => location.pathname), '/index.html');
  await main.evaluate(() => document.querySelectorAll('a[id]').forEach((a) => a.remove()));
});
