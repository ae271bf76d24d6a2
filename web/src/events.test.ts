import { afterEach, describe, expect, it } from 'vitest';
import { listenKelvara, type KelvaraEventName } from './events';
import { FakeShell } from './testing/fakeShell';

afterEach(() => {
  delete window.__VESSA_INTERNALS__;
});

const DROPPED = Symbol('dropped');

describe("a window receiving the program's own events", () => {
  // What another page may send, and what the listener is handed: the payload read once, or nothing.
  it.each<[KelvaraEventName, unknown, unknown]>([
    [
      'kelvara:websocket-message',
      { type: 'translation_streaming', bubble_id: 'b1', translated_text: 'x', language: 'ko', extra: 1 },
      { type: 'translation_streaming', bubbleId: 'b1', language: 'ko', text: 'x' },
    ],
    ['kelvara:websocket-message', { type: 'transcription_complete', text: 'own words' }, { type: 'other' }],
    ['kelvara:websocket-message', { type: 'translation_streaming', bubble_id: 5 }, DROPPED],
    ['kelvara:websocket-message', null, DROPPED],
    [
      'kelvara:realtime-message',
      { type: 'input_audio_buffer.speech_started', item_id: 'i1', audio_start_ms: 0 },
      { type: 'input_audio_buffer.speech_started', itemId: 'i1' },
    ],
    ['kelvara:realtime-message', { type: 'session.updated', session: {} }, { type: 'session', language: undefined }],
    ['kelvara:realtime-message', 'input_audio_buffer.speech_started', DROPPED],
    ['kelvara:connection-status', { state: 'connected', error: 7, reconnectCountdown: Infinity }, { state: 'connected' }],
    ['kelvara:connection-status', [{ state: 'connected' }], DROPPED],
    ['kelvara:peer-connection-state', 'failed', 'failed'],
    ['kelvara:peer-connection-state', 'toString', undefined],
    ['kelvara:speech-timeout-progress', { remainingMs: 1, totalMs: 2, at: 3 }, { remainingMs: 1, totalMs: 2 }],
    ['kelvara:speech-timeout-progress', null, null],
    ['kelvara:speech-timeout-progress', { remainingMs: '1', totalMs: 2 }, DROPPED],
    ['kelvara:overlay-ready', { from: 'anyone' }, undefined],
  ])('%s %j reaches the listener as %j', async (event, sent, expected) => {
    const shell = new FakeShell('overlay:test').install();
    const received: unknown[] = [];
    const listening = listenKelvara(event, (payload) => received.push(payload));
    await listening.registered;
    shell.deliver(event, sent);
    expect(received).toStrictEqual(expected === DROPPED ? [] : [expected]);
    listening();
  });
});
