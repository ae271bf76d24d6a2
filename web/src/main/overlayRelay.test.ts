import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../testing/fakeShell';
import { MAX_EVENT_PAYLOAD_BYTES } from './fitCaption';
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
    // A refused emit is lost, and said in the log.
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.refuse = () => 'Command plugin:event|emit not allowed by ACL';
    overlayRelay.onConnectionState('failed');
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    expect(warn.mock.calls).toEqual([['Event kelvara:peer-connection-state was not relayed:', 'Command plugin:event|emit not allowed by ACL']]);
    warn.mockRestore();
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

  it('cuts a caption too long for one event to fit and says so, and says once of each emit the shell refuses', async () => {
    const shell = new FakeShell('main').install();
    const bytesOf = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).length;
    // The shell's own rule for every event.
    shell.refuse = (_cmd, args) => (bytesOf(args.payload) > MAX_EVENT_PAYLOAD_BYTES ? `event payload too large: ${bytesOf(args.payload)} bytes` : undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // A 96 KB transcript; a 1 MB translation with escapes and characters outside the basic plane.
    const transcript = { type: 'conversation.item.input_audio_transcription.completed', item_id: 'i1', transcript: '가나다 '.repeat(9600) };
    const translation = { type: 'translation_complete', bubble_id: 'b1', language: 'ko', translated_text: 'a"\n😀'.repeat(110_000), duration: 2 };
    const noCaption = { type: 'response.done', padding: 'x'.repeat(MAX_EVENT_PAYLOAD_BYTES) };
    overlayRelay.onRealtimeMessage(transcript);
    overlayRelay.onWebSocketMessage(translation);
    overlayRelay.onRealtimeMessage(noCaption);

    const [sentTranscript, sentTranslation, sentOther] = emits(shell).map(([, payload]) => payload as Record<string, string>);
    for (const [sent, original, field] of [
      [sentTranscript, transcript, 'transcript'],
      [sentTranslation, translation, 'translated_text'],
    ] as const) {
      expect({ ...sent, [field]: '' }).toEqual({ ...original, [field]: '' });
      expect((original as Record<string, string>)[field].startsWith(sent[field])).toBe(true);
      // As much as fits: one more character would not.
      expect(bytesOf(sent)).toBeLessThanOrEqual(MAX_EVENT_PAYLOAD_BYTES);
      expect(bytesOf(sent)).toBeGreaterThan(MAX_EVENT_PAYLOAD_BYTES - 7);
    }
    expect(sentOther).toBe(noCaption);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(3));
    expect(warn.mock.calls.map((call) => call.join(' '))).toEqual([
      `Caption cut to fit one event: kelvara:realtime-message of ${bytesOf(transcript)} bytes sent as ${bytesOf(sentTranscript)} (transcript cut)`,
      `Caption cut to fit one event: kelvara:websocket-message of ${bytesOf(translation)} bytes sent as ${bytesOf(sentTranslation)} (translated_text cut)`,
      `Event kelvara:realtime-message was not relayed: event payload too large: ${bytesOf(noCaption)} bytes`,
    ]);
    warn.mockRestore();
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
