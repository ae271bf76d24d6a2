import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../testing/fakeShell';
import { answerOverlayAnnouncements, overlayRelay } from './overlayRelay';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  delete window.__VESSA_INTERNALS__;
});

const emits = (shell: FakeShell) => shell.argsOf('event|emit').map((a) => [a.event, a.payload]);

describe('overlay relay', () => {
  it('emits each callback at once, in order, with the payload as handed over', async () => {
    const shell = new FakeShell('main').install();
    const message = { type: 'translation_streaming', bubble_id: 'b1', translated_text: 'x', language: 'ko', extra: [1, { a: null }] };
    const status = { state: 'error' as const, error: 'lost', reconnectCountdown: 3 };
    overlayRelay.onWebSocketMessage(message);
    overlayRelay.onRealtimeMessage({ type: 'input_audio_buffer.speech_started', item_id: 'i1' });
    overlayRelay.onConnectionStatus(status);
    overlayRelay.onConnectionState('connected');
    overlayRelay.onSpeechTimeoutProgress({ remainingMs: 500, totalMs: 1000 });
    overlayRelay.onSpeechTimeoutProgress(null);
    // Synchronous: the emits are issued before anything is awaited.
    expect(emits(shell)).toEqual([
      ['kelvara:websocket-message', message],
      ['kelvara:realtime-message', { type: 'input_audio_buffer.speech_started', item_id: 'i1' }],
      ['kelvara:connection-status', status],
      ['kelvara:peer-connection-state', 'connected'],
      ['kelvara:speech-timeout-progress', { remainingMs: 500, totalMs: 1000 }],
      ['kelvara:speech-timeout-progress', null],
    ]);
    expect(shell.calls[0].args.payload).toBe(message);
    // A refused emit is dropped quietly.
    shell.refuse = () => 'Command plugin:event|emit not allowed by ACL';
    overlayRelay.onConnectionState('failed');
    await flush();
  });

  it('answers each announcement with the stream state alone and then the peer state, until stopped', async () => {
    const shell = new FakeShell('main').install();
    const sources = {
      queryConnectionStatus: vi.fn(() => ({ state: 'disconnected' as const, error: 'x', reconnectCountdown: 2 })),
      queryConnectionState: vi.fn(() => 'connecting' as const),
    };
    const stop = answerOverlayAnnouncements(sources);
    await flush();
    shell.deliver('kelvara:overlay-ready', null, undefined, 'overlay:translation-ko');
    await flush();
    expect(emits(shell)).toEqual([
      ['kelvara:connection-status', { state: 'disconnected' }],
      ['kelvara:peer-connection-state', 'connecting'],
    ]);
    stop();
    await flush();
    expect(shell.listeners).toEqual([]);
    expect(shell.deliver('kelvara:overlay-ready', null, undefined, 'overlay:translation-ko')).toBe(0);
  });

  it('answers announcements that come while an answer is on its way once, after it', async () => {
    const shell = new FakeShell('main').install();
    const stop = answerOverlayAnnouncements({ queryConnectionStatus: () => ({ state: 'connected' as const }), queryConnectionState: () => 'connected' as const });
    await flush();
    // Emits are answered only when released.
    const held: (() => void)[] = [];
    shell.answer('event|emit', () => new Promise<null>((resolve) => held.push(() => resolve(null))));
    const release = () => {
      for (const answer of held.splice(0)) answer();
    };
    const answers = () => emits(shell).filter(([event]) => event === 'kelvara:connection-status').length;
    const announce = (times: number, from = 'overlay:translation-ko') => {
      for (let n = 0; n < times; n++) shell.deliver('kelvara:overlay-ready', null, undefined, from);
    };
    // A burst of announcements, from the same overlay and another: one answer now...
    announce(500);
    announce(1, 'overlay:transcription');
    await flush();
    expect(answers()).toBe(1);
    // ...and one once it is sent, for the announcements it might have missed.
    release();
    await flush();
    expect(answers()).toBe(2);
    release();
    await flush();
    expect(answers()).toBe(2);
    // An announcement after that is answered at once again.
    announce(1);
    await flush();
    expect(answers()).toBe(3);
    release();
    stop();
    announce(1);
    await flush();
    expect(answers()).toBe(3);
  });

  it('answers an announcement with the service\'s last session report too, until the presentation ends', async () => {
    const shell = new FakeShell('main').install();
    const sources = { queryConnectionStatus: () => ({ state: 'connected' as const }), queryConnectionState: () => 'connected' as const };
    const created = { type: 'session.created', session: { audio: { input: { transcription: { language: 'ja' } } } } };
    const updated = { type: 'session.updated', session: { audio: { input: { transcription: { language: 'zh' } } } } };
    overlayRelay.onRealtimeMessage(created);
    const stop = answerOverlayAnnouncements(sources);
    await flush();
    overlayRelay.onRealtimeMessage(updated);
    overlayRelay.onRealtimeMessage({ type: 'input_audio_buffer.speech_started', item_id: 'i1' });
    const from = emits(shell).length;
    shell.deliver('kelvara:overlay-ready', null, undefined, 'overlay:transcription');
    await flush();
    expect(emits(shell).slice(from)).toEqual([
      ['kelvara:connection-status', { state: 'connected' }],
      ['kelvara:peer-connection-state', 'connected'],
      ['kelvara:realtime-message', updated],
    ]);
    stop();
    // The next presentation's overlays hear nothing of this one's session.
    const next = answerOverlayAnnouncements(sources);
    await flush();
    const later = emits(shell).length;
    shell.deliver('kelvara:overlay-ready', null, undefined, 'overlay:transcription');
    await flush();
    expect(emits(shell).slice(later).map(([event]) => event)).toEqual(['kelvara:connection-status', 'kelvara:peer-connection-state']);
    next();
  });

  it('stops answering even when stopped before the listener is in place', async () => {
    const shell = new FakeShell('main').install();
    const stop = answerOverlayAnnouncements({ queryConnectionStatus: () => ({ state: 'connected' }), queryConnectionState: () => 'new' });
    stop();
    await flush();
    expect(shell.listeners).toEqual([]);
    expect(shell.argsOf('event|unlisten')).toHaveLength(1);
  });
});
