import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INVALID } from './payloadFields';
import { applyRealtimeEvent, parseRealtimeEvent, parseSpeechTimeoutProgress } from './realtimeAdapter';
import { SegmentStore } from './SegmentStore';
import { applyStreamMessage, parseStreamMessage } from './streamAdapter';
import type { CaptionSegment, SegmentStoreConfiguration } from './types';

const T0 = 1_700_000_000_000;
const SPEAKER: SegmentStoreConfiguration = { type: 'transcription' };
const KOREAN: SegmentStoreConfiguration = { type: 'translation', language: 'ko' };

type Step =
  | { realtime: unknown }
  | { message: unknown }
  | { progress: unknown }
  | { advance: number };

const started = (item_id: string) => ({ realtime: { type: 'input_audio_buffer.speech_started', item_id, audio_start_ms: 0 } });
const stopped = (item_id = 'ignored') => ({ realtime: { type: 'input_audio_buffer.speech_stopped', item_id } });
const committed = (item_id: string) => ({ realtime: { type: 'input_audio_buffer.committed', item_id } });
const added = (id: string) => ({ realtime: { type: 'conversation.item.added', item: { id } } });
const delta = (item_id: string, text: string) => ({
  realtime: { type: 'conversation.item.input_audio_transcription.delta', item_id, delta: text },
});
const completed = (item_id: string, transcript: string, logprobs?: number[]) => ({
  realtime: {
    type: 'conversation.item.input_audio_transcription.completed',
    item_id,
    transcript,
    ...(logprobs ? { logprobs: logprobs.map((logprob) => ({ token: 'x', logprob, bytes: [] })) } : {}),
  },
});
const msg = (type: string, bubble_id: string, fields: Record<string, unknown> = {}) => ({
  message: { type, bubble_id, ...fields },
});

// Each payload takes the way an overlay gives it: checked as it arrives, then applied by its feed's adapter.
function feedRealtime(store: SegmentStore, payload: unknown): void {
  const event = parseRealtimeEvent(payload);
  if (event !== INVALID) applyRealtimeEvent(store, event);
}
function feedMessage(store: SegmentStore, payload: unknown): void {
  const message = parseStreamMessage(payload);
  if (message !== INVALID) applyStreamMessage(store, message);
}
function feedProgress(store: SegmentStore, payload: unknown): void {
  const progress = parseSpeechTimeoutProgress(payload);
  if (progress !== INVALID) store.updateSpeechTimeout(progress);
}

function apply(store: SegmentStore, steps: Step[]): void {
  for (const step of steps) {
    if ('advance' in step) vi.setSystemTime(Date.now() + step.advance);
    else if ('realtime' in step) feedRealtime(store, step.realtime);
    else if ('message' in step) feedMessage(store, step.message);
    else feedProgress(store, step.progress);
  }
}

/** The visible list as plain data, so a missing field shows as a missing key. */
const listed = (store: SegmentStore) => store.values().map((segment) => ({ ...segment }));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('speaker captions from realtime events', () => {
  const cases: { name: string; steps: Step[]; expected: Partial<CaptionSegment>[] }[] = [
    {
      name: 'a new record is filled with the default values',
      steps: [started('a')],
      expected: [
        { id: 'a', speaker_id: 'unknown', text: '', timestamp: T0, duration: 0, avatar_seed: 'unknown', status: 'listening' },
      ],
    },
    {
      name: 'stopped then committed recreates the record last, with duration 0 and local time',
      steps: [started('a'), { advance: 0 }, added('b'), { advance: 1000 }, stopped(), committed('a')],
      expected: [
        { id: 'b', status: 'streaming', timestamp: T0 },
        { id: 'a', status: 'transcribing', duration: 0, timestamp: T0 + 1000 },
      ],
    },
    {
      name: 'a forced commit while listening measures the speech since the bubble opened',
      steps: [started('a'), { advance: 2500 }, committed('a')],
      expected: [{ id: 'a', status: 'transcribing', duration: 2.5, timestamp: T0 }],
    },
    {
      name: 'a synthetic speech start replaces its own still-listening bubble',
      steps: [started('item_id_fake'), { advance: 100 }, started('item_id_fake')],
      expected: [{ id: 'item_id_fake', status: 'listening', timestamp: T0 + 100 }],
    },
    {
      name: 'a newer listening bubble supersedes a still-listening one',
      steps: [started('a'), { advance: 100 }, started('b')],
      expected: [{ id: 'b', status: 'listening', timestamp: T0 + 100 }],
    },
    {
      name: 'a bubble that has moved on survives the next speech start and a speech stop',
      steps: [started('a'), committed('a'), { advance: 100 }, started('b'), committed('b'), stopped()],
      expected: [
        { id: 'a', status: 'transcribing' },
        { id: 'b', status: 'transcribing' },
      ],
    },
    {
      name: 'deltas append, the final transcript replaces them',
      steps: [started('a'), committed('a'), added('a'), delta('a', 'Hel'), delta('a', 'lo')],
      expected: [{ id: 'a', status: 'streaming', text: 'Hello' }],
    },
    {
      name: 'a completed transcript replaces the streamed text and is audible',
      steps: [started('a'), added('a'), delta('a', 'Hel'), completed('a', 'Hello.')],
      expected: [{ id: 'a', status: 'complete', text: 'Hello.', is_audible: true }],
    },
    {
      name: 'a delta for an unknown item and an empty delta change nothing',
      steps: [delta('x', 'hi'), started('a'), delta('a', '')],
      expected: [{ id: 'a', status: 'listening', text: '' }],
    },
    {
      name: 'a commit or added item for an unseen id creates it at local time',
      steps: [committed('c'), { advance: 5 }, added('d')],
      expected: [
        { id: 'c', status: 'transcribing', duration: 0, timestamp: T0 },
        { id: 'd', status: 'streaming', timestamp: T0 + 5 },
      ],
    },
    {
      name: 'item done, errors and session events change nothing',
      steps: [
        started('a'),
        { realtime: { type: 'conversation.item.done', item: { id: 'a' } } },
        { realtime: { type: 'error', error: { message: 'x', code: 'y' } } },
        { realtime: { type: 'session.updated', session: {} } },
      ],
      expected: [{ id: 'a', status: 'listening' }],
    },
    {
      name: 'translation-stream messages are ignored by the speaker overlay',
      steps: [msg('speech_started', 'b1', { timestamp: 1 }), msg('translation_complete', 'b1', { translated_text: 'x' })],
      expected: [],
    },
  ];

  it.each(cases)('$name', ({ steps, expected }) => {
    const store = new SegmentStore(SPEAKER);
    apply(store, steps);
    expect(listed(store)).toEqual(expected.map((e) => expect.objectContaining(e)));
    expect(store.values()).toHaveLength(expected.length);
  });

  it('logs the cancellation of a listening bubble', () => {
    const store = new SegmentStore(SPEAKER);
    apply(store, [started('a'), stopped()]);
    expect(console.log).toHaveBeenCalledWith('Cancelling listening bubble', 'a');
    expect(store.listeningBubbleId).toBeNull();
  });

  it('warns about a delta for an unknown item and an added item without id', () => {
    const store = new SegmentStore(SPEAKER);
    apply(store, [delta('x', 'hi'), { realtime: { type: 'conversation.item.added', item: {} } }]);
    expect(console.warn).toHaveBeenCalledWith('received delta for unknown segment', 'x');
    expect(console.warn).toHaveBeenCalledWith('Received conversation.item.added event without item.id');
    expect(store.segments.size).toBe(0);
  });

  it('reads no id longer than any the service gives, and logs none', () => {
    const store = new SegmentStore(SPEAKER);
    const long = 'key={"'.repeat(2730);
    apply(store, [started(long), committed(long), added(long), delta(long, 'hi'), completed(long, 'hello')]);
    expect(store.segments.size).toBe(0);
    const logged = JSON.stringify(vi.mocked(console.warn).mock.calls);
    expect(logged.length < 1000 ? logged : `${logged.length} characters`).toBe(
      JSON.stringify([['Received conversation.item.added event without item.id']]),
    );
  });

  it('gives every change a new record and leaves handed-out records untouched', () => {
    const store = new SegmentStore(SPEAKER);
    apply(store, [started('a'), added('a'), delta('a', 'Hel')]);
    const before = store.values()[0];
    const frozen = { ...before };
    apply(store, [delta('a', 'lo')]);
    const after = store.values()[0];
    expect(after).not.toBe(before);
    expect(before).toEqual(frozen);
    expect(after.text).toBe('Hello');
  });

  describe('low-confidence transcripts', () => {
    const ln02 = Math.log(0.2);
    it.each([
      { name: 'every logprob at -2', logprobs: [-2, -2, -2], audible: false },
      { name: 'mean just below ln 0.2', logprobs: [ln02 - 1e-9], audible: false },
      { name: 'mean exactly ln 0.2', logprobs: [ln02, ln02], audible: true },
      { name: 'mixed, mean above', logprobs: [-3, -0.1], audible: true },
      { name: 'empty list', logprobs: [], audible: true },
      { name: 'no list', logprobs: undefined, audible: true },
    ])('$name -> audible $audible', ({ logprobs, audible }) => {
      const store = new SegmentStore(SPEAKER);
      apply(store, [started('a'), completed('a', 'mumble', logprobs)]);
      expect(store.segments.get('a')).toMatchObject({ status: 'complete', text: 'mumble', is_audible: audible });
      expect(store.values()).toHaveLength(audible ? 1 : 0);
    });

    it('logs the rejected mean and transcript', () => {
      const store = new SegmentStore(SPEAKER);
      apply(store, [completed('a', 'mumble', [-2, -2])]);
      expect(console.log).toHaveBeenCalledWith('Rejecting transcription with low avg logprob (-2): mumble');
    });
  });
});

describe('speech-time progress', () => {
  const progress = { remainingMs: 4000, totalMs: 5000 };
  it.each([
    { name: 'sets both fields on the listening bubble', steps: [started('a'), { progress }], fields: progress },
    {
      name: 'null removes both fields',
      steps: [started('a'), { progress }, { progress: null }],
      fields: undefined,
    },
    {
      name: 'does nothing once the bubble has moved on',
      steps: [started('a'), committed('a'), { progress }],
      fields: undefined,
    },
  ] as { name: string; steps: Step[]; fields?: typeof progress }[])('$name', ({ steps, fields }) => {
    const store = new SegmentStore(SPEAKER);
    apply(store, steps);
    const record = store.segments.get('a');
    expect(record?.speechTimeoutRemainingMs).toBe(fields?.remainingMs);
    expect(record?.speechTimeoutTotalMs).toBe(fields?.totalMs);
    expect(record && 'speechTimeoutRemainingMs' in record).toBe(fields !== undefined);
  });

  it('applies to a translation overlay listening bubble too', () => {
    const store = new SegmentStore(KOREAN);
    apply(store, [msg('speech_started', 'b1', { timestamp: 10 }), { progress }]);
    expect(store.values()[0]).toMatchObject({ speechTimeoutRemainingMs: 4000, speechTimeoutTotalMs: 5000 });
  });
});

describe('translation captions from stream messages', () => {
  const cases: { name: string; steps: Step[]; expected: Partial<CaptionSegment>[] }[] = [
    {
      name: 'an utterance runs listening, transcribing, streaming, complete',
      steps: [
        msg('speech_started', 'b1', { timestamp: 100 }),
        msg('transcribing', 'b1', { duration: 1.5 }),
        msg('translation_streaming_start', 'b1', { timestamp: 110, language: 'ko' }),
        msg('translation_streaming', 'b1', { translated_text: '안녕', language: 'ko' }),
        msg('translation_complete', 'b1', { timestamp: 120, translated_text: '안녕하세요', duration: 2, language: 'ko' }),
      ],
      expected: [{ id: 'b1', status: 'complete', text: '안녕하세요', timestamp: 120, duration: 2 }],
    },
    {
      name: 'streamed translations replace the text',
      steps: [msg('translation_streaming', 'b1', { translated_text: 'Hal' }), msg('translation_streaming', 'b1', { translated_text: 'Hallo' })],
      expected: [{ id: 'b1', status: 'streaming', text: 'Hallo' }],
    },
    {
      name: 'messages for another language are ignored, unlabelled ones applied',
      steps: [
        msg('translation_streaming', 'b1', { translated_text: 'こんにちは', language: 'ja' }),
        msg('translation_streaming', 'b2', { translated_text: 'hi' }),
        msg('translation_complete', 'b2', { translated_text: 'おわり', language: 'ja', timestamp: 5 }),
        msg('transcription_error', 'b2', { error: 'boom', language: 'ja' }),
      ],
      expected: [{ id: 'b2', status: 'streaming', text: 'hi' }],
    },
    {
      name: 'speech start and transcribing pass whatever their language',
      steps: [msg('speech_started', 'b1', { timestamp: 1, language: 'ja' }), msg('transcribing', 'b2', { duration: 1, language: 'ja' })],
      expected: [
        { id: 'b1', status: 'listening', timestamp: 1 },
        { id: 'b2', status: 'transcribing', duration: 1, timestamp: T0 },
      ],
    },
    {
      name: 'unseen bubbles are created with the local time',
      steps: [msg('transcribing', 'b9', { duration: 1.2 }), { advance: 10 }, msg('translation_streaming', 'b8', { translated_text: 'x' })],
      expected: [
        { id: 'b9', status: 'transcribing', duration: 1.2, timestamp: T0 },
        { id: 'b8', status: 'streaming', text: 'x', timestamp: T0 + 10 },
      ],
    },
    {
      name: 'equal timestamps keep first-insertion order, whatever the arrival of later updates',
      steps: [
        msg('translation_complete', 'b2', { timestamp: 50, translated_text: 'two' }),
        msg('translation_complete', 'b1', { timestamp: 50, translated_text: 'one' }),
        msg('translation_complete', 'b0', { timestamp: 10, translated_text: 'zero' }),
        msg('translation_streaming', 'b2', { translated_text: 'two!' }),
      ],
      expected: [{ id: 'b0' }, { id: 'b2', text: 'two!' }, { id: 'b1' }],
    },
    {
      name: 'a later timestamp moves a bubble after newer ones',
      steps: [
        msg('speech_started', 'b1', { timestamp: 10 }),
        msg('transcribing', 'b1', { duration: 1 }),
        msg('speech_started', 'b2', { timestamp: 20 }),
        msg('translation_complete', 'b1', { timestamp: 30, translated_text: 'late' }),
      ],
      expected: [{ id: 'b2' }, { id: 'b1', timestamp: 30 }],
    },
    {
      name: 'an inaudible final translation is hidden',
      steps: [msg('translation_complete', 'b1', { timestamp: 5, translated_text: 'x', is_audible: false })],
      expected: [],
    },
    {
      name: 'missing fields leave the record without them; an untimed record sorts last',
      steps: [
        msg('speech_started', 'b1'),
        msg('transcribing', 'b2', { duration: 1 }),
        msg('translation_complete', 'b2', { timestamp: 7 }),
      ],
      expected: [{ id: 'b2', status: 'complete', timestamp: 7 }, { id: 'b1', status: 'listening' }],
    },
    {
      name: 'a transcription error removes the bubble',
      steps: [msg('speech_started', 'b1', { timestamp: 1 }), msg('transcription_error', 'b1', { error: 'boom', language: 'ko' })],
      expected: [],
    },
    {
      name: 'transcription messages and realtime events change no caption',
      steps: [
        msg('transcription_streaming_start', 'b1'),
        msg('transcription_streaming', 'b1', { text: 'x' }),
        msg('transcription_complete', 'b1', { text: 'x' }),
        started('a'),
        committed('a'),
      ],
      expected: [],
    },
  ];

  it.each(cases)('$name', ({ steps, expected }) => {
    const store = new SegmentStore(KOREAN);
    apply(store, steps);
    expect(listed(store)).toEqual(expected.map((e) => expect.objectContaining(e)));
  });

  it('keeps an inaudible record, and drops fields the message lacks', () => {
    const store = new SegmentStore(KOREAN);
    apply(store, [
      msg('translation_complete', 'b1', { timestamp: 5, translated_text: 'x', is_audible: false }),
      msg('translation_complete', 'b2', { timestamp: 6 }),
    ]);
    expect(store.segments.get('b1')).toMatchObject({ is_audible: false, text: 'x' });
    const b2 = store.segments.get('b2');
    expect(b2 && ('text' in b2 || 'duration' in b2 || 'is_audible' in b2)).toBe(false);
  });

  it('logs a transcription error and keeps the listening bubble id', () => {
    const store = new SegmentStore(KOREAN);
    apply(store, [msg('speech_started', 'b1', { timestamp: 1 }), msg('transcription_error', 'b1', { error: 'boom' })]);
    expect(console.log).toHaveBeenCalledWith('Transcription error for bubble b1:', 'boom');
    expect(store.listeningBubbleId).toBe('b1');
    apply(store, [{ progress: { remainingMs: 1, totalMs: 2 } }, stopped()]);
    expect(store.segments.size).toBe(0);
  });
});

describe('malformed input changes nothing', () => {
  const bad: unknown[] = [
    null,
    undefined,
    42,
    'speech_started',
    [],
    {},
    { type: 5, bubble_id: 'b1' },
    { type: 'no_such_type', bubble_id: 'b1', item_id: 'a' },
    { type: 'speech_started' },
    { type: 'speech_started', bubble_id: 7, timestamp: 1 },
    { type: 'speech_started', bubble_id: 'b2', timestamp: '1' },
    { type: 'transcribing', bubble_id: 'b1', duration: 'long' },
    { type: 'translation_streaming', bubble_id: 'b1', translated_text: 5 },
    { type: 'translation_complete', bubble_id: 'b1', translated_text: 'x', is_audible: 'no' },
    { type: 'transcription_error' },
    { type: 'input_audio_buffer.speech_started' },
    { type: 'input_audio_buffer.speech_started', item_id: 3 },
    { type: 'input_audio_buffer.speech_started', item_id: 'i'.repeat(257) },
    { type: 'input_audio_buffer.committed' },
    { type: 'conversation.item.added', item: 'a' },
    { type: 'conversation.item.input_audio_transcription.delta', item_id: 'a', delta: 5 },
    { type: 'conversation.item.input_audio_transcription.delta', delta: 'x' },
    { type: 'conversation.item.input_audio_transcription.completed', item_id: 'a', transcript: 5 },
    { type: 'conversation.item.input_audio_transcription.completed', item_id: 'a', transcript: 'x', logprobs: 'low' },
    {
      type: 'conversation.item.input_audio_transcription.completed',
      item_id: 'a',
      transcript: 'x',
      logprobs: [{ logprob: 'low' }],
    },
  ];

  it.each([SPEAKER, KOREAN])('in a $type store', (configuration) => {
    const store = new SegmentStore(configuration);
    apply(store, [started('a'), msg('speech_started', 'b1', { timestamp: 1 })]);
    const records = [...store.segments.entries()];
    const visible = store.values();
    for (const payload of bad) {
      feedMessage(store, payload);
      feedRealtime(store, payload);
      if (payload !== null) feedProgress(store, payload);
    }
    feedProgress(store, { remainingMs: '1', totalMs: 2 });
    expect([...store.segments.entries()]).toEqual(records);
    for (const [id, record] of records) expect(store.segments.get(id)).toBe(record);
    expect(store.values()).toEqual(visible);
  });
});
