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
    shell.deliver(event, sent, undefined, event === 'kelvara:overlay-ready' ? 'overlay:test' : 'main');
    expect(received).toStrictEqual(expected === DROPPED ? [] : [expected]);
    listening();
  });

  // Captions and states only from the main window; announcements only from an overlay. The sender is
  // the label the shell names, never anything in the payload.
  const caption = { type: 'translation_streaming', bubble_id: 'b1', translated_text: 'FORGED', language: 'ko' };
  it.each<[KelvaraEventName, unknown, string, boolean]>([
    ['kelvara:websocket-message', caption, 'main', true],
    ['kelvara:websocket-message', caption, 'overlay:transcription', false],
    ['kelvara:websocket-message', { ...caption, sender: 'main' }, 'overlay:transcription', false],
    ['kelvara:realtime-message', { type: 'input_audio_buffer.speech_started', item_id: 'i1' }, 'overlay:translation-en', false],
    ['kelvara:connection-status', { state: 'disconnected' }, 'overlay:transcription', false],
    ['kelvara:connection-status', { state: 'disconnected' }, 'qr-code-window', false],
    ['kelvara:connection-status', { state: 'disconnected' }, 'Main', false],
    ['kelvara:peer-connection-state', 'failed', 'overlay:transcription', false],
    ['kelvara:speech-timeout-progress', { remainingMs: 1, totalMs: 2 }, 'overlay:transcription', false],
    ['kelvara:overlay-ready', null, 'overlay:translation-ko', true],
    ['kelvara:overlay-ready', null, 'main', false],
    ['kelvara:overlay-ready', null, 'qr-code-window', false],
  ])('%s %j sent by window %s: heard = %s', async (event, sent, sender, heard) => {
    const shell = new FakeShell('overlay:translation-ko').install();
    let received = 0;
    const listening = listenKelvara(event, () => received++);
    await listening.registered;
    shell.deliver(event, sent, undefined, sender);
    expect(received).toBe(heard ? 1 : 0);
    listening();
  });
});
