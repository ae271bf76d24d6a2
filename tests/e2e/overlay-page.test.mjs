// The caption overlay page in the real program, fed by the main window's relay: the announcement and
// its answer, captions and statuses in the right overlays, bad payloads, the header's controls, and
// moving the window by its header.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, never, invoke, xWindow, xdotool, recordBridgeCalls, bridgeCalls, drag, pointerSeen, pointTo } from './harness.mjs';
import { startProgramWithOverlayKit, overlayView, waitForView } from './overlay-kit.mjs';

let display, program, main;

before(async () => {
  ({ display, program, main } = await startProgramWithOverlayKit());
  await recordBridgeCalls(main);
});

after(async () => {
  await program?.stop();
  await display?.stop();
});

/**
 * Waits until `page` has sent `cmd` over its bridge (after the first `from` calls) and the shell has
 * handled it: the shell answers a page's calls in order, so a later call's answer says so.
 */
async function handled(page, from, cmd) {
  await waitFor(async () => (await bridgeCalls(page)).slice(from).includes(cmd), { what: `${cmd} to be sent` });
  await invoke(page, 'plugin:app|version', {});
}

// Runs a relay callback in the main window, as the live session would.
const relay = (callback, payload) => main.evaluate(([c, p]) => OverlayKit.overlayRelay[c](p), [callback, payload]);

test('invalid addresses show only "Invalid query parameters"; a speaker-caption address ignores its language', async () => {
  const cases = [
    ['overlay:q1', 'overlay.html', 'Invalid query parameters'],
    ['overlay:q2', 'overlay.html?overlay-type=translation', 'Invalid query parameters'],
    ['overlay:q3', 'overlay.html?overlay-type=translation&language=', 'Invalid query parameters'],
    ['overlay:q4', 'overlay.html?overlay-type=subtitles&language=ko', 'Invalid query parameters'],
    ['overlay:q5', 'overlay.html?overlay-type=transcription&language=ko', 'Speaker Transcription'],
  ];
  await main.evaluate((list) => list.forEach(([label, url]) => new OverlayKit.shell.WebviewWindow(label, { url, decorations: false, transparent: true })), cases);
  for (const [label, , text] of cases) {
    const page = await program.window(label);
    await waitFor(() => page.evaluate((t) => document.body.innerText.startsWith(t), text), { what: `"${text}" in ${label}` });
    if (text === 'Invalid query parameters') {
      assert.equal(await page.evaluate(() => document.getElementById('root').innerHTML), text);
    }
    await invoke(main, 'plugin:window|destroy', { label });
  }
});

test('overlays wait for the answer to their announcement, and every overlay takes the answer', async () => {
  await main.evaluate(() => {
    window.manager.updateLanguages([{ code: 'ko', name: 'Korean' }]);
    window.manager.setShowTranscriptionOverlay(true);
  });
  const ko = await program.window('overlay:translation-ko');
  const speaker = await program.window('overlay:transcription');
  // Nobody answers yet.
  for (const page of [ko, speaker]) await waitForView(page, (v) => v.banner === 'Disconnected from server' && v.panel && v.header === 'visible');
  await never(async () => (await overlayView(ko)).banner !== 'Disconnected from server' && (await overlayView(ko)).banner, {
    within: 500,
    what: 'a status without an answer',
  });

  const from = (await bridgeCalls(main)).length;
  await main.evaluate(() => {
    window.streamStatus = { state: 'connected', error: 'old', reconnectCountdown: 0 };
    window.peerState = 'connected';
    window.stopAnswering = OverlayKit.answerOverlayAnnouncements({
      queryConnectionStatus: () => window.streamStatus,
      queryConnectionState: () => window.peerState,
    });
  });
  // The answers start once the shell has registered the listener; then the new overlay announces itself.
  await handled(main, from, 'plugin:event|listen');
  await main.evaluate(() => window.manager.updateLanguages([{ code: 'ko', name: 'Korean' }, { code: 'ja', name: 'Japanese' }]));
  const ja = await program.window('overlay:translation-ja');
  await waitForView(ko, (v) => v.empty === 'Waiting for translations...' && v.banner === null);
  await waitForView(ja, (v) => v.empty === 'Waiting for translations...');
  await waitForView(speaker, (v) => v.empty === 'Waiting for speech...');
});

test('relayed events become bubbles and banners in the right overlays', async () => {
  const [ko, ja, speaker] = await Promise.all(['overlay:translation-ko', 'overlay:translation-ja', 'overlay:transcription'].map((l) => program.window(l)));
  // The speaker's words come from the realtime feed.
  await relay('onRealtimeMessage', { type: 'input_audio_buffer.speech_started', item_id: 'i1' });
  await waitForView(speaker, (v) => v.bubbles.length === 1 && v.bubbles[0][0] === 'listening');
  await relay('onSpeechTimeoutProgress', { remainingMs: 2500, totalMs: 10000 });
  await waitFor(() => speaker.evaluate(() => document.querySelector('.speech-bubble-geometry [style*="width: 75%"]') !== null), { what: 'the progress fill' });
  await relay('onRealtimeMessage', { type: 'input_audio_buffer.committed', item_id: 'i1' });
  await relay('onRealtimeMessage', { type: 'conversation.item.added', item: { id: 'i1' } });
  await relay('onRealtimeMessage', { type: 'conversation.item.input_audio_transcription.delta', item_id: 'i1', delta: 'Hel' });
  await relay('onRealtimeMessage', { type: 'conversation.item.input_audio_transcription.delta', item_id: 'i1', delta: 'lo' });
  await waitForView(speaker, (v) => v.bubbles[0][0] === 'streaming' && v.bubbles[0][1] === 'Hello');
  await relay('onRealtimeMessage', { type: 'conversation.item.input_audio_transcription.completed', item_id: 'i1', transcript: 'Hello there.' });
  await waitForView(speaker, (v) => JSON.stringify(v.bubbles) === JSON.stringify([['complete', 'Hello there.']]));

  // Translations: every translation overlay opens the bubble, each fills it in its language.
  await relay('onWebSocketMessage', { type: 'speech_started', bubble_id: 'b1', timestamp: 1000 });
  await waitForView(ko, (v) => v.bubbles.length === 1 && v.bubbles[0][0] === 'listening');
  await waitForView(ja, (v) => v.bubbles.length === 1);
  await relay('onWebSocketMessage', { type: 'translation_streaming', bubble_id: 'b1', translated_text: '안녕', language: 'ko' });
  await relay('onWebSocketMessage', { type: 'translation_complete', bubble_id: 'b1', translated_text: '안녕하세요', language: 'ko', timestamp: 1000 });
  await relay('onWebSocketMessage', { type: 'translation_complete', bubble_id: 'b1', translated_text: 'こんにちは', language: 'ja', timestamp: 1000 });
  await waitForView(ko, (v) => JSON.stringify(v.bubbles) === JSON.stringify([['complete', '안녕하세요']]));
  await waitForView(ja, (v) => JSON.stringify(v.bubbles) === JSON.stringify([['complete', 'こんにちは']]));
  assert.equal((await overlayView(speaker)).bubbles.length, 1, 'the speaker overlay ignores the stream');

  // Statuses: the stream's reach the translation overlays, the link's the speaker's.
  await relay('onConnectionStatus', { state: 'error', error: 'Network lost', reconnectCountdown: 2 });
  await waitForView(ko, (v) => v.banner === 'Network lost - Retrying in 2 seconds...' && v.bubbles.length === 0);
  await waitForView(ja, (v) => v.banner === 'Network lost - Retrying in 2 seconds...');
  await relay('onConnectionStatus', { state: 'disconnected', reconnectCountdown: 1 });
  await waitForView(ko, (v) => v.banner === 'Reconnecting in 1 second...');
  await relay('onConnectionState', 'failed');
  await waitForView(speaker, (v) => v.banner === 'Connection error');
  await relay('onConnectionState', 'new');
  await waitForView(speaker, (v) => v.banner === 'Connecting to server...');
  await relay('onConnectionState', 'connected');
  await relay('onConnectionStatus', { state: 'connected' });
  await waitForView(speaker, (v) => v.banner === null && v.bubbles.length === 1);
  await waitForView(ko, (v) => v.banner === null && JSON.stringify(v.bubbles) === JSON.stringify([['complete', '안녕하세요']]));

  // The caption views bring their own animations into the page.
  const keyframes = await ko.evaluate(() =>
    [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules].filter((r) => r instanceof CSSKeyframesRule).map((r) => r.name)),
  );
  for (const name of ['fadeIn', 'bounce', 'wave', 'blink']) assert.ok(keyframes.includes(name), `${name} in ${keyframes}`);
});

test('payloads of the wrong shape and events for unknown bubbles change nothing and break nothing', async () => {
  const [ko, speaker] = await Promise.all(['overlay:translation-ko', 'overlay:transcription'].map((l) => program.window(l)));
  const before = { ko: await overlayView(ko), speaker: await overlayView(speaker) };
  for (const [callback, payload] of [
    ['onWebSocketMessage', 42],
    ['onWebSocketMessage', null],
    ['onWebSocketMessage', [1, 2]],
    ['onWebSocketMessage', { type: 'translation_complete', translated_text: 'no id' }],
    ['onWebSocketMessage', { type: 'translation_complete', bubble_id: 7, translated_text: 'bad id' }],
    ['onWebSocketMessage', { type: 'transcription_error', bubble_id: 'nope', error: 'x', language: 'ko' }],
    ['onRealtimeMessage', 'text'],
    ['onRealtimeMessage', { type: 'conversation.item.input_audio_transcription.delta', item_id: 'ghost', delta: 'boo' }],
    ['onRealtimeMessage', { type: 'conversation.item.added', item: null }],
    ['onRealtimeMessage', { type: 'input_audio_buffer.speech_stopped' }],
    ['onSpeechTimeoutProgress', { remainingMs: 'soon' }],
    ['onSpeechTimeoutProgress', 5],
    ['onConnectionStatus', 'connected'],
    ['onConnectionStatus', null],
    ['onConnectionState', 17],
  ]) {
    await relay(callback, payload);
  }
  // An unknown peer state has no state at all: the banner says so (the last payload of the list).
  await waitForView(speaker, (v) => v.banner === 'Unknown connection state');
  await relay('onConnectionState', 'connected');
  await waitForView(speaker, (v) => JSON.stringify(v) === JSON.stringify(before.speaker));
  // Still listening: a good message after the bad ones works. The relay delivers in order, so once it
  // shows, the bad ones have been handled too, and they changed nothing else.
  await relay('onWebSocketMessage', { type: 'translation_complete', bubble_id: 'b2', translated_text: '좋아요', language: 'ko', timestamp: 2000 });
  const koNow = await waitForView(ko, (v) => v.bubbles.length === before.ko.bubbles.length + 1);
  const { body: _body, ...rest } = koNow;
  const { body: _before, ...restBefore } = before.ko;
  assert.deepEqual(rest, { ...restBefore, bubbles: [...before.ko.bubbles, ['complete', '좋아요']] });
});

test('a script in the speaker overlay cannot forge captions or statuses for others, nor window news for the main window', async () => {
  const [ko, speaker] = await Promise.all(['overlay:translation-ko', 'overlay:transcription'].map((l) => program.window(l)));
  const before = await overlayView(ko);
  assert.equal(before.banner, null);
  await main.evaluate(() => {
    window.__heard = [];
    const qr = new OverlayKit.shell.WindowHandle('qr-code-window');
    window.__stopForged = [
      qr.listen('vessa://created', () => window.__heard.push('created')),
      qr.listen('vessa://error', (e) => window.__heard.push(`error ${e.payload}`)),
      OverlayKit.shell.listen('test:done', () => window.__heard.push('done')),
    ];
    return Promise.all(window.__stopForged.map((stop) => stop.registered));
  });
  // Emitted by the speaker overlay's page as any script there could: each call is accepted.
  const forged = [
    ['plugin:event|emit', { event: 'kelvara:websocket-message', payload: { type: 'translation_complete', bubble_id: 'b3', translated_text: 'FORGED BY THE SPEAKER OVERLAY', language: 'ko', timestamp: 3000 } }],
    ['plugin:event|emit', { event: 'kelvara:connection-status', payload: { state: 'disconnected' } }],
    ['plugin:event|emit', { event: 'kelvara:peer-connection-state', payload: 'failed' }],
    ['plugin:event|emit', { event: 'kelvara:speech-timeout-progress', payload: { remainingMs: 1, totalMs: 2 } }],
    ['plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'qr-code-window' }, event: 'vessa://created' }],
    ['plugin:event|emit_to', { target: { kind: 'WebviewWindow', label: 'qr-code-window' }, event: 'vessa://error', payload: 'FORGED' }],
    ['plugin:event|emit', { event: 'test:done' }],
  ];
  for (const [cmd, args] of forged) assert.deepEqual(await invoke(speaker, cmd, args), { ok: true, value: null }, cmd);
  // The main window's real caption comes after the forgeries: once it shows, they have been handled.
  await relay('onWebSocketMessage', { type: 'translation_complete', bubble_id: 'b3', translated_text: '진짜', language: 'ko', timestamp: 3000 });
  const after = await waitForView(ko, (v) => v.bubbles.length === before.bubbles.length + 1);
  assert.deepEqual(after.bubbles.at(-1), ['complete', '진짜']);
  assert.equal(after.banner, null);
  assert.ok(!(await ko.evaluate(() => document.body.innerText)).includes('FORGED'));
  const speakerNow = await overlayView(speaker);
  assert.equal(speakerNow.banner, null, 'the speaker overlay does not take its own forged state');
  await waitFor(() => main.evaluate(() => window.__heard.includes('done')), { what: 'the last event from the speaker overlay' });
  assert.deepEqual(await main.evaluate(() => window.__heard), ['done']);
  await main.evaluate(() => window.__stopForged.forEach((stop) => stop()));
});

// Screen position of an element of an overlay page: the window's X position plus the element's box.
async function screenPoint(page, title, selector, dx = 0.5) {
  const win = await xWindow(display, title);
  const box = await page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, selector);
  return { x: Math.round(win.x + box.x + box.width * dx), y: Math.round(win.y + box.y + box.height / 2), win };
}

test('the caption size goes from 100 down to 50 and up to 200 in steps of 5', async () => {
  const ko = await program.window('overlay:translation-ko');
  const size = () => ko.evaluate(() => getComputedStyle([...document.querySelectorAll('.speech-bubble-geometry div div')].at(-1)).fontSize);
  assert.equal(await size(), '16px');
  for (let i = 0; i < 10; i++) await ko.click('text=\u2212');
  assert.equal(await size(), '8px');
  await ko.click('text=\u2212');
  assert.equal(await size(), '8px');
  for (let i = 0; i < 30; i++) await ko.click('text=+');
  assert.equal(await size(), '32px');
  await ko.click('text=+');
  assert.equal(await size(), '32px');
});

test('the header and its title move the window; its buttons and a double click do not', async () => {
  const title = 'Translation - Japanese';
  const ja = await program.window('overlay:translation-ja');
  await invoke(main, 'plugin:window|set_focus', { label: 'overlay:translation-ja' }).catch(() => {});
  const where = async () => {
    const w = await xWindow(display, title);
    return { x: w.x, y: w.y, width: w.width, height: w.height };
  };
  const start = await where();
  // Pressing a button and dragging: nothing moves.
  for (const button of ['.overlay-transparency-button', '.overlay-close-button', '.overlay-icon-button']) {
    const from = await screenPoint(ja, title, button);
    await drag(display, ja, from.win, from, 150, 90, 'page');
    assert.deepEqual(await where(), start, button);
  }

  // The header's free area (between the title and the controls).
  const free = await ja.evaluate(() => {
    const t = document.querySelector('.overlay-title').getBoundingClientRect();
    const c = document.querySelector('.overlay-controls').getBoundingClientRect();
    return (t.right + c.left) / 2;
  });
  const header = await screenPoint(ja, title, '.overlay-header', 0);
  await drag(display, ja, header.win, { x: Math.round(header.win.x + free), y: header.y }, 150, 90, 'move');
  const moved = await waitFor(async () => {
    const w = await where();
    return w.x > start.x + 50 && w.y > start.y + 30 ? w : null;
  }, { what: 'the window to follow the header' });

  const titleAt = await screenPoint(ja, title, '.overlay-title');
  await drag(display, ja, titleAt.win, titleAt, -100, 60, 'move');
  const movedAgain = await waitFor(async () => {
    const w = await where();
    return w.x < moved.x - 30 && w.y > moved.y + 20 ? w : null;
  }, { what: 'the window to follow the title' });

  const again = await screenPoint(ja, title, '.overlay-title');
  await pointTo(display, ja, again.win, again);
  const { doubles } = await pointerSeen(ja);
  await xdotool(display, 'click', '--repeat', 2, '--delay', 80, 1);
  // The double click reaches the page, and what it asks of the shell has been handled.
  await waitFor(async () => (await pointerSeen(ja)).doubles > doubles, { what: 'the double click' });
  await invoke(ja, 'plugin:app|version', {});
  const after = await where();
  assert.deepEqual([after.width, after.height], [movedAgain.width, movedAgain.height]);
  assert.deepEqual(await invoke(main, 'plugin:window|is_maximized', { label: 'overlay:translation-ja' }), { ok: true, value: false });
});

test('10,000 captions in this engine: only those near the view are drawn, the oldest is reached without a jump or seam, and the list holds still while scrolled up', async () => {
  const ja = await program.window('overlay:translation-ja');
  const COUNT = 10_000;
  // Captions of one to three lines, so that bubbles differ in height and those never drawn are guessed.
  await main.evaluate(async (count) => {
    for (let i = 0; i < count; i++) {
      const text = `Caption ${i}` + ' and some more words'.repeat((i * 7) % 9);
      OverlayKit.overlayRelay.onWebSocketMessage({ type: 'translation_complete', bubble_id: `long-${i}`, translated_text: text, language: 'ja', timestamp: 5000 + i, is_audible: true });
      if (i % 200 === 199) await new Promise((r) => setTimeout(r, 0));
    }
  }, COUNT);
  // Each caption is its own relayed event; on a busy machine the overlay takes a while for them all.
  await waitFor(async () => (await overlayView(ja)).bubbles.at(-1)?.[1].startsWith(`Caption ${COUNT - 1}`), { timeout: 300000, interval: 500, what: 'the newest caption' });

  // Scrolls the list as a reader would and answers once the engine has dispatched the scroll event.
  const scrollTo = (top) =>
    ja.evaluate(
      (y) =>
        new Promise((resolve) => {
          const box = document.querySelector('.scroll-y-parent');
          box.addEventListener('scroll', resolve, { once: true });
          box.scrollTo(0, y);
        }),
      top,
    );
  // The drawn captions where the reader sees them (px from the box's top), fade-ins over.
  const column = () =>
    ja.evaluate(() => {
      for (const a of document.getAnimations()) if (a.animationName === 'fadeIn') a.finish();
      const box = document.querySelector('.scroll-y-parent');
      const edge = box.getBoundingClientRect().top;
      const bubbles = [...box.querySelectorAll('.speech-bubble-geometry')].map((b) => {
        const r = b.getBoundingClientRect();
        return { time: Number(b.getAttribute('data-timestamp')), top: r.top - edge, bottom: r.bottom - edge };
      });
      return { bubbles, scrollTop: box.scrollTop, scrollHeight: box.scrollHeight, clientHeight: box.clientHeight };
    });
  // Drawn captions of the long list follow each other 8 px apart and cover the view.
  const assertColumn = ({ bubbles, clientHeight }, where) => {
    const long = bubbles.filter((b) => b.time >= 5000);
    for (let i = 1; i < long.length; i++) {
      assert.equal(long[i].time, long[i - 1].time + 1, `${where}: no caption left out`);
      assert.ok(Math.abs(long[i].top - long[i - 1].bottom - 8) < 0.6, `${where}: 8 px below caption ${long[i - 1].time - 5000}, not ${long[i].top - long[i - 1].bottom}`);
    }
    assert.ok(bubbles[0].top <= 16 && bubbles.at(-1).bottom >= clientHeight - 16, `${where}: the view is covered`);
  };

  const atEnd = await column();
  assert.ok(atEnd.bubbles.length < 100, `${atEnd.bubbles.length} bubbles drawn of ${COUNT}`);

  // Half-way up by the scroll bar, into captions never drawn; then up in small steps.
  await scrollTo(atEnd.scrollHeight / 2);
  await waitFor(() => ja.evaluate(() => !!document.querySelector('button[aria-label="Scroll to bottom"]')), { what: 'the scroll-to-bottom button' });
  for (let step = 0; step < 25; step++) {
    const before = await column();
    const mark = before.bubbles.find((b) => b.top >= 0);
    await scrollTo(before.scrollTop - 150);
    const after = await column();
    const same = after.bubbles.find((b) => b.time === mark.time);
    assert.ok(same && Math.abs(same.top - mark.top - 150) <= 1, `step ${step}: caption ${mark.time - 5000} moved ${same ? same.top - mark.top : 'out'} for a scroll of 150`);
    assertColumn(after, `step ${step}`);
  }
  // A new caption while scrolled up does not move the view.
  const { scrollTop: held, scrollHeight } = await column();
  await relay('onWebSocketMessage', { type: 'translation_complete', bubble_id: 'long-new', translated_text: 'The newest caption', language: 'ja', timestamp: 5000 + COUNT, is_audible: true });
  await waitFor(() => ja.evaluate((h) => document.querySelector('.scroll-y-parent').scrollHeight > h, scrollHeight), { what: 'the new caption in the list' });
  assert.equal((await column()).scrollTop, held);

  // The oldest caption stands at the top, where one plain column puts it; pages below join it.
  await scrollTo(0);
  const top = await column();
  assert.equal(Math.round(top.bubbles[0].top), 16);
  assertColumn(top, 'at the top');
  assert.ok(top.bubbles.some((b) => b.time === 5000), 'the first long caption is drawn');
  for (let page = 0; page < 5; page++) {
    const { scrollTop, clientHeight } = await column();
    await scrollTo(scrollTop + clientHeight);
    assertColumn(await column(), `page ${page}`);
  }

  // Back at the live end by the button; the newest caption is in view.
  await ja.click('button[aria-label="Scroll to bottom"]');
  await waitFor(() => ja.evaluate(() => {
    const box = document.querySelector('.scroll-y-parent');
    const last = [...document.querySelectorAll('.speech-bubble-geometry')].at(-1).getBoundingClientRect();
    return box.scrollTop > 0 && last.bottom <= box.getBoundingClientRect().bottom && document.elementFromPoint(last.left + 10, last.top + last.height / 2)?.closest('.speech-bubble-geometry')?.textContent === 'The newest caption';
  }), { what: 'the newest caption in view' });
  assert.ok((await column()).bubbles.length < 100);
});
