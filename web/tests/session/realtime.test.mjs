// The realtime speech link in Debian's Chromium, with the spoken script as its microphone, against
// the speech stand-in's real WebRTC peer and backend.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import { heapAfterGc, makeToken, never, newSessionId, openKitPage, startKitBrowser, startSpeechService, until } from './session-harness.mjs';

let service;
let fixture;
before(async () => {
  service = await startSpeechService();
  fixture = await startKitBrowser();
});
after(async () => {
  await fixture?.close();
  service?.close();
});

// The stand-in's peer delivers a burst slowly; a few hundred frames show the page keeps up.
const FLOOD = 300;
const startOptions = (overrides = {}) => ({
  sessionId: newSessionId(),
  authToken: makeToken(),
  backendUrl: service.backendUrl,
  realtimeCallsUrl: service.realtimeCallsUrl,
  speakerLanguage: 'en',
  noiseReduction: 'near_field',
  ...overrides,
});

// Pages a test opened: a test that fails half-way must not leave its link running into the next one.
const opened = new Set();
afterEach(async () => {
  for (const page of opened) {
    if (!page.isClosed()) {
      await page.evaluate(() => Promise.all([window.sessionKit.realtime?.stopSession(), window.sessionKit.translation?.stopSession()])).catch(() => {});
      await page.close().catch(() => {});
    }
  }
  opened.clear();
});

/** A page whose realtime link has started; `entries()` reads its callback log. */
async function startedPage(overrides = {}) {
  await service.control('/control/reset', {});
  const { page, consoleLines } = await openKitPage(fixture);
  opened.add(page);
  const options = startOptions(overrides);
  const result = await page.evaluate((o) => window.sessionKit.startRealtime(o), options);
  assert.deepEqual(result, { ok: true });
  const entries = () => page.evaluate(() => window.sessionKit.log);
  return { page, consoleLines, options, entries };
}

const messages = (entries, type) => entries.filter((e) => e.kind === 'message' && e.payload.type === type);
const indexOf = (entries, predicate, from = 0) => {
  const i = entries.findIndex((e, n) => n >= from && predicate(e));
  assert.ok(i >= 0, `no entry after ${from} matching ${predicate}`);
  return i;
};
const isMessage = (type, itemId) => (e) =>
  e.kind === 'message' && e.payload.type === type && (itemId === undefined || e.payload.item_id === itemId);

describe('realtime speech link', () => {
  it('starts in protocol order and delivers the first sentence, with its translations in two languages', async () => {
    await service.control('/control/reset', {});
    const { page, consoleLines } = await openKitPage(fixture);
    opened.add(page);
    const options = startOptions();
    // As the main screen does: both managers side by side.
    const [result] = await Promise.all([
      page.evaluate((o) => window.sessionKit.startRealtime(o), options),
      page.evaluate((o) => window.sessionKit.startTranslation({ ...o, languages: ['ko', 'de'] }), options),
    ]);
    assert.deepEqual(result, { ok: true });

    // The stand-in saw key request, offer, registration in this order, each with its credentials.
    const records = await service.records();
    const [key] = records.keyRequests;
    const [offer] = records.sdpRequests;
    const [registration] = records.registrations;
    assert.deepEqual(key.body, { speaker_language: 'en', input_audio_noise_reduction: 'near_field' });
    assert.equal(key.tokenGood, true);
    assert.equal(offer.contentType, 'application/sdp');
    assert.match(offer.sdp, /m=audio[\s\S]*m=application/, 'the offer carries audio and the data channel');
    assert.ok(offer.key.startsWith('ek_'));
    assert.equal(registration.method, 'POST');
    assert.equal(registration.callId, offer.callId);
    assert.equal(registration.sessionId, options.sessionId);
    assert.deepEqual(registration.body, { ephemeral_key: offer.key });
    assert.ok(key.at <= offer.at && offer.at <= registration.at);

    // The device is reported before the start completes, the connection follows on its own.
    let entries = await page.evaluate(() => window.sessionKit.log);
    assert.ok(indexOf(entries, (e) => e.kind === 'device') < indexOf(entries, (e) => e.kind === 'started'));
    assert.ok(entries.find((e) => e.kind === 'device').payload.deviceLabel.length > 0);

    // The service's transcription of the first sentence reaches the owner.
    const completed = await until(async () => {
      entries = await page.evaluate(() => window.sessionKit.log);
      return messages(entries, 'conversation.item.input_audio_transcription.completed')[0];
    }, 20000, 'the first transcription');
    assert.equal(completed.payload.transcript, fixture.sentences[0]);
    const item = completed.payload.item_id;
    const order = [
      'input_audio_buffer.speech_started',
      'input_audio_buffer.speech_stopped',
      'input_audio_buffer.committed',
      'conversation.item.added',
      'conversation.item.input_audio_transcription.delta',
      'conversation.item.input_audio_transcription.completed',
    ];
    // The link's states and the channel's events come from different sources: only their own orders hold.
    assert.ok(entries.some((e) => e.kind === 'state' && e.payload === 'connected'));
    let at = indexOf(entries, isMessage('session.created'));
    for (const type of order) at = indexOf(entries, (e) => isMessage(type)(e) && (e.payload.item_id ?? e.payload.item?.id) === item, at);
    const deltas = messages(entries, 'conversation.item.input_audio_transcription.delta').filter((e) => e.payload.item_id === item);
    assert.equal(deltas.map((e) => e.payload.delta).join(''), fixture.sentences[0]);
    // The stand-in's peer sent every record under a number of its own: the page dropped none as a
    // replay, so no event waited for the peer's retransmission (a second) on its way here.
    const call = (await service.records()).calls.find((c) => c.callId === offer.callId);
    assert.equal(call.recordsRepeated, 0, 'records the page drops as replays');
    // No speech timer was set: the commit still reports a cleared progress, before the event.
    const committed = indexOf(entries, isMessage('input_audio_buffer.committed', item));
    assert.deepEqual([entries[committed - 1].kind, entries[committed - 1].payload], ['progress', null]);

    // The translation stream delivered the same utterance in both languages.
    await until(async () => {
      entries = await page.evaluate(() => window.sessionKit.log);
      return entries.filter((e) => e.kind === 'ws' && e.payload.type === 'translation_complete' && e.payload.bubble_id === item).length === 2;
    }, 20000, 'both translations');
    const stream = entries.filter((e) => e.kind === 'ws' && e.payload.bubble_id === item).map((e) => e.payload);
    assert.deepEqual(stream.slice(0, 2).map((m) => m.type), ['speech_started', 'transcribing']);
    for (const language of ['ko', 'de']) {
      const mine = stream.filter((m) => m.language === language);
      assert.equal(mine[0].type, 'translation_streaming_start');
      assert.equal(mine.at(-1).type, 'translation_complete');
      assert.equal(mine.at(-1).translated_text, `[${language}] ${fixture.sentences[0]}`);
    }
    assert.ok(!consoleLines.some((line) => line.includes(options.authToken)), 'the token is never logged');

    // A speaker-language change keeps the model the service reported; "auto" leaves the language out.
    await page.evaluate(() => window.sessionKit.realtime.updateSpeakerLanguage('auto'));
    const update = await until(async () => (await service.records()).events.find((e) => e.event.type === 'session.update'));
    assert.deepEqual(update.event, {
      type: 'session.update',
      session: { type: 'transcription', audio: { input: { transcription: { model: 'gpt-4o-transcribe', prompt: '' } } } },
    });

    // The registration is renewed every 5 s until stop; stop ends it and reports no state.
    await until(async () => (await service.records()).registrations.filter((r) => r.method === 'POST').length >= 2, 20000, 'a keep-alive');
    // Counted in the task that stops: the service goes on speaking, and what arrives before the stop
    // is the link's to report.
    const before = await page.evaluate(() => {
      const count = window.sessionKit.log.length;
      window.sessionKit.realtime.stopSession();
      return count;
    });
    const deleted = await until(async () => (await service.records()).registrations.find((r) => r.method === 'DELETE'));
    assert.equal(deleted.callId, offer.callId);
    // Only the link's own callbacks count: the translation stream runs on and goes on delivering.
    const afterStop = (await page.evaluate(() => window.sessionKit.log)).slice(before).filter((e) => e.kind !== 'ws' && e.kind !== 'status');
    assert.deepEqual(afterStop.map((e) => [e.kind, e.payload]), [['progress', null]]);
    await page.close();
  });

  it('forces a commit at the maximum speech time, then fakes the start of the speech that goes on', async () => {
    const { page, entries } = await startedPage();
    await page.evaluate(() => window.sessionKit.realtime.setSpeechTimeoutMs(1200));
    let log;
    await until(async () => {
      log = await entries();
      return log.some((e) => isMessage('input_audio_buffer.speech_started', 'item_id_fake')(e));
    }, 20000, 'the synthetic speech start');
    const started = indexOf(log, isMessage('input_audio_buffer.speech_started'));
    const item = log[started].payload.item_id;
    assert.deepEqual(log[started - 1].payload, { remainingMs: 1200, totalMs: 1200 }, 'progress comes before its event');
    // Progress comes while the timer runs. How many ticks fit before the commit depends on how late a
    // busy machine runs the page's timers; the 500 ms period is counted on a fake clock in the unit
    // tests. The first tick is due before the commit, so at least that one is here, and the time left
    // only goes down.
    const ticks = log.slice(started, indexOf(log, isMessage('input_audio_buffer.committed', item))).filter((e) => e.kind === 'progress');
    const remaining = ticks.slice(0, -1).map((tick) => tick.payload.remainingMs);
    assert.ok(remaining.length >= 1, 'progress while the timer runs');
    assert.ok(remaining.every((ms, i) => ms >= 0 && ms < 1200 && (i === 0 || ms <= remaining[i - 1])), String(remaining));
    // null and the commit, the added item, then 10 ms later the synthetic start and a new timer.
    const committed = indexOf(log, isMessage('input_audio_buffer.committed', item), started);
    assert.deepEqual(log[committed - 1].payload, null);
    const added = indexOf(log, (e) => isMessage('conversation.item.added')(e) && e.payload.item.id === item, committed);
    const fake = indexOf(log, isMessage('input_audio_buffer.speech_started', 'item_id_fake'), added);
    assert.deepEqual(log[fake].payload, {
      type: 'input_audio_buffer.speech_started',
      item_id: 'item_id_fake',
      event_id: 'event_id_fake',
      audio_start_ms: 0,
    });
    assert.deepEqual(log[fake + 1].payload, { remainingMs: 1200, totalMs: 1200 });
    // (Whether the service heard the speech end before the forced commit reached it is the service's
    // timing on a busy machine, not the page's: either way the page forced the commit.)
    const records = await service.records();
    assert.ok(records.events.some((e) => e.event.type === 'input_audio_buffer.commit'));
    await page.evaluate(() => window.sessionKit.realtime.stopSession());
    await page.close();
  });

  it('answers an empty forced commit with the synthetic speech stop and no synthetic start', async () => {
    const { page, entries, options } = await startedPage();
    await page.evaluate(() => window.sessionKit.realtime.setSpeechTimeoutMs(300));
    await until(async () => (await entries()).some(isMessage('session.created')));
    await service.control('/control/call/deaf', { sessionId: options.sessionId, deaf: true });
    // The service "hears" a start although nothing is in its buffer.
    await service.control('/control/call/send', {
      sessionId: options.sessionId,
      frames: [JSON.stringify({ type: 'input_audio_buffer.speech_started', item_id: 'item_x', audio_start_ms: 0 })],
    });
    let log;
    await until(async () => {
      log = await entries();
      return log.some(isMessage('error'));
    }, 20000, 'the refused commit');
    const error = indexOf(log, isMessage('error'));
    assert.equal(log[error].payload.error.code, 'input_audio_buffer_commit_empty');
    assert.deepEqual(log[error - 1].payload, {
      type: 'input_audio_buffer.speech_stopped',
      item_id: 'item_id_fake',
      event_id: 'event_id_fake',
      audio_end_ms: 0,
    });
    // The next added item brings no synthetic start.
    const count = log.length;
    await service.control('/control/call/send', {
      sessionId: options.sessionId,
      frames: [JSON.stringify({ type: 'conversation.item.added', item: { id: 'item_y' } })],
    });
    await until(async () => (await entries()).some((e) => isMessage('conversation.item.added')(e) && e.payload.item.id === 'item_y'));
    // A synthetic start would follow the added item 10 ms later, on a timer: one that runs after it has had its turn.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 10)));
    assert.equal((await entries()).slice(count).filter(isMessage('input_audio_buffer.speech_started', 'item_id_fake')).length, 0);
    await page.evaluate(() => window.sessionKit.realtime.stopSession());
    await page.close();
  });

  it('reconnects with a new key and a new call when the service ends the session', async () => {
    const { page, entries, options } = await startedPage({ speakerLanguage: 'ko', noiseReduction: 'off' });
    await until(async () => (await entries()).some(isMessage('session.created')));
    const first = (await service.records()).sdpRequests[0].callId;
    await service.control('/control/call/expire', { sessionId: options.sessionId });
    const records = await until(async () => {
      const r = await service.records();
      return r.registrations.some((x) => x.method === 'POST' && x.callId !== first) && r;
    }, 20000, 'the new call');
    assert.equal(records.keyRequests.length, 2);
    // The second key request carries what the service last reported; its null noise reduction is left out.
    assert.deepEqual(records.keyRequests[1].body, {
      speaker_language: 'ko',
      turn_detection: { type: 'server_vad', threshold: 0.5, prefix_padding_ms: 300, silence_duration_ms: 500 },
    });
    assert.notEqual(records.sdpRequests[1].key, records.sdpRequests[0].key);
    const regs = records.registrations.map((r) => [r.method, r.callId === first ? 'old' : 'new']);
    assert.deepEqual(regs.slice(regs.findIndex(([m]) => m === 'DELETE')), [['DELETE', 'old'], ['POST', 'new']]);
    await until(async () => (await entries()).filter(isMessage('session.created')).length === 2, 20000, 'the new session');
    assert.equal(await page.evaluate(() => window.sessionKit.realtime.queryConnectionState()), 'connected');
    await page.evaluate(() => window.sessionKit.realtime.stopSession());
    await page.close();
  });

  it('after a silent peer fails, retries with growing waits; stop mid-attempt leaves nothing registered', async () => {
    const { page, entries, options, consoleLines } = await startedPage();
    await until(async () => (await entries()).some(isMessage('session.created')));
    await service.control('/control/settings', { keyStatus: 503 });
    await service.control('/control/call/silence', { sessionId: options.sessionId });
    await until(async () => (await entries()).some((e) => e.kind === 'state' && e.payload === 'failed'), 40000, '"failed"');
    await until(async () => consoleLines.some((l) => l.startsWith('Failed to reconnect, retrying after 1000ms')), 20000, 'the second wait');
    const waits = consoleLines.filter((l) => l.startsWith('Failed to reconnect')).map((l) => /after (\d+)ms/.exec(l)?.[1] ?? 'at once');
    assert.deepEqual(waits.slice(0, 3), ['at once', '500', '1000']);
    const states = (await entries()).filter((e) => e.kind === 'state').map((e) => e.payload);
    assert.ok(states.indexOf('disconnected') < states.indexOf('failed'), 'disconnected alone began nothing');

    // The next attempt gets its key but waits long for its answer; stop while it is in flight.
    await service.control('/control/settings', { keyStatus: null, sdpDelayMs: 4000 });
    const offers = (await service.records()).sdpRequests.length;
    await until(async () => (await service.records()).sdpRequests.length > offers, 20000, 'the attempt in flight');
    const registeredBeforeStop = (await service.records()).registrations.length;
    await page.evaluate(() => window.sessionKit.realtime.stopSession());
    // The stand-in answers the attempt after stop; from then on the page has its call id in hand.
    const late = await until(async () => (await service.records()).sdpRequests[offers].callId && (await service.records()).sdpRequests[offers], 20000, 'the late answer');
    // Nothing is registered or kept alive for a keep-alive period and the longest wait this run had.
    await never(
      async () => (await service.records()).registrations.slice(registeredBeforeStop).find((r) => r.sessionId === options.sessionId),
      5500,
      'a registration after stop',
    );
    const records = await service.records();
    assert.equal(records.registrations.filter((r) => r.callId === late.callId).length, 0);
    const posts = new Set(records.registrations.filter((r) => r.method === 'POST').map((r) => r.callId));
    const deletes = new Set(records.registrations.filter((r) => r.method === 'DELETE').map((r) => r.callId));
    assert.deepEqual([...posts].filter((id) => !deletes.has(id)), [], 'every registration was ended');
    const keys = records.keyRequests.length;
    await never(async () => (await service.records()).keyRequests.length > keys, 1000, 'an attempt after stop');
    await page.close();
  });

  it('drops data channel frames that are not JSON objects, forwards every object, and keeps up with a burst', async () => {
    const { page, entries, options } = await startedPage();
    await until(async () => (await entries()).some(isMessage('session.created')));
    await service.control('/control/call/deaf', { sessionId: options.sessionId, deaf: true });
    const before = (await entries()).length;
    const typed = JSON.stringify({ type: 'conversation.item.done', item: { id: 'item_z' } });
    await service.control('/control/call/send', {
      sessionId: options.sessionId,
      frames: ['not json', '[1]', 'null', '"text"', '{"no":"type"}', '{"type":7}', typed],
    });
    await until(async () => (await entries()).some((e) => e.kind === 'message' && e.payload.item?.id === 'item_z'), 20000, 'the typed event');
    const forwarded = (await entries()).slice(before).filter((e) => e.kind === 'message');
    // An object without a text type is still the service's event.
    assert.deepEqual(
      forwarded.filter((e) => typeof e.payload.type !== 'string' || e.payload.item?.id === 'item_z').map((e) => e.payload),
      [{ no: 'type' }, { type: 7 }, { type: 'conversation.item.done', item: { id: 'item_z' } }],
    );

    await page.evaluate(() => window.sessionKit.keep(false));
    const count = () => page.evaluate(() => window.sessionKit.counts.message ?? 0);
    const start = await count();
    const base = await heapAfterGc(page);
    const big = JSON.stringify({ type: 'conversation.item.done', padding: 'x'.repeat(64 * 1024) });
    await service.control('/control/call/send', { sessionId: options.sessionId, frames: [big, ...Array(FLOOD).fill(typed)] });
    await until(async () => (await count()) >= start + 1 + FLOOD, 20000, 'every frame of the burst').catch(async (e) => {
      console.log('burst', start, await count());
      throw e;
    });
    const grown = (await heapAfterGc(page)) - base;
    assert.ok(grown < 4 * 1024 * 1024, `heap grew by ${grown} bytes`);
    assert.equal(await page.evaluate(() => window.sessionKit.realtime.queryConnectionState()), 'connected');
    await page.evaluate(() => window.sessionKit.realtime.stopSession());
    await page.close();
  });

  it('falls back to the default device for a device id that does not exist', async () => {
    const { page, entries } = await startedPage({ deviceId: 'no-such-microphone' });
    const log = await entries();
    assert.deepEqual(log.find((e) => e.kind === 'stale').payload, 'no-such-microphone');
    const device = log.find((e) => e.kind === 'device').payload;
    assert.notEqual(device.deviceId, 'no-such-microphone');
    assert.ok(device.deviceLabel.length > 0);
    // A switch to a device that is not there fails; from the default device there is nothing to go back to.
    const failed = await page.evaluate(() => window.sessionKit.call(() => window.sessionKit.realtime.setAudioDevice('gone-too')));
    assert.equal(failed.ok, false);
    const devices = await page.evaluate(async () => (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput').map((d) => d.deviceId));
    const other = devices.find((id) => id !== 'default' && id !== device.deviceId) ?? devices[0];
    const switched = await page.evaluate((id) => window.sessionKit.call(() => window.sessionKit.realtime.setAudioDevice(id)), other);
    assert.equal(switched.ok, true, switched.error);
    assert.equal((await entries()).filter((e) => e.kind === 'device').at(-1).payload.deviceId, other);
    // From an explicitly chosen device, a failed switch goes back to it once and still fails.
    const again = await page.evaluate(() => window.sessionKit.call(() => window.sessionKit.realtime.setAudioDevice('gone-again')));
    assert.equal(again.ok, false);
    assert.equal((await entries()).filter((e) => e.kind === 'device').at(-1).payload.deviceId, other);
    await page.evaluate(() => window.sessionKit.realtime.stopSession());
    await page.close();
  });

  it('fails the start with the text of each failure and leaves nothing running', async () => {
    const { page } = await openKitPage(fixture);
    const cases = [
      [{ keyStatus: 503 }, {}, 'Failed to create session: 503'],
      [{}, { authToken: makeToken(-60) }, 'Failed to create session: 401'],
      [{ keyOmitValue: true }, {}, 'Cannot exchange offers without ephemeral key'],
      [{ sdpStatus: 500 }, {}, 'OpenAI SDP request failed with status 500: The call could not be created.'],
      [{ sdpStatus: 500, sdpJson: false }, {}, 'OpenAI SDP request failed with status 500'],
      [{ sdpStatus: 500, sdpContentType: 'application/json; charset=utf-8' }, {}, 'OpenAI SDP request failed with status 500'],
      [{ omitLocation: true }, {}, 'Failed to retrieve call ID from response'],
      [{ location: '/v1/realtime/calls/' }, {}, 'Failed to retrieve call ID from response'],
      [{ location: '/v1/realtime/calls/..' }, {}, 'Failed to retrieve call ID from response'],
      [{ location: `/v1/realtime/calls/${'key={"'.repeat(2730)}` }, {}, 'Failed to retrieve call ID from response'],
      [{ sdpGarbage: true }, {}, /./],
    ];
    for (const [settings, overrides, expected] of cases) {
      await service.control('/control/reset', {});
      await service.control('/control/settings', settings);
      const result = await page.evaluate((o) => window.sessionKit.startRealtime(o), startOptions(overrides));
      assert.equal(result.ok, false, JSON.stringify(settings));
      if (typeof expected === 'string') assert.equal(result.error, expected);
      else assert.match(result.error, expected);
      assert.equal(await page.evaluate(() => window.sessionKit.realtime.queryConnectionState()), 'closed');
      const active = await page.evaluate(() => window.sessionKit.call(() => window.sessionKit.realtime.setNoiseReduction('off')));
      assert.deepEqual(active, { ok: false, error: 'No active recording' });
      assert.deepEqual((await service.records()).registrations, [], 'nothing registered');
    }
    const idle = await page.evaluate(() => window.sessionKit.call(() => window.sessionKit.newRealtime().setAudioDevice('x')));
    assert.deepEqual(idle, { ok: false, error: 'No active recording' });
    await page.close();
  });
});
