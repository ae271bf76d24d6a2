import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SegmentStore } from './SegmentStore';
import type { SegmentStoreConfiguration } from './types';

const T0 = 1_700_000_000_000;
const SPEAKER: SegmentStoreConfiguration = { type: 'transcription' };
const KOREAN: SegmentStoreConfiguration = { type: 'translation', language: 'ko' };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('store operations', () => {
  it('removeSegment, re-insertion and clear', () => {
    const store = new SegmentStore(KOREAN);
    store.updateSegment('a', { timestamp: 1 });
    store.updateSegment('b', { timestamp: 1 });
    store.removeSegment('a');
    store.updateSegment('a', { timestamp: 1 });
    expect(store.values().map((s) => s.id)).toEqual(['b', 'a']);
    store.updateListeningBubble('c', 2);
    store.clear();
    expect(store.values()).toEqual([]);
    expect(store.segments.size).toBe(0);
    expect(store.listeningBubbleId).toBeNull();
  });

  it('lists the fields of every record in one order, absent ones left out', () => {
    const store = new SegmentStore(SPEAKER);
    const fresh = store.updateSegment('a', {});
    expect(Object.keys(fresh)).toEqual(['id', 'speaker_id', 'text', 'timestamp', 'duration', 'avatar_seed', 'status']);
    const full = store.updateSegment('a', { is_audible: true, speechTimeoutTotalMs: 9, speechTimeoutRemainingMs: 5, text: 'x' });
    expect(Object.keys(full)).toEqual([
      'id', 'speaker_id', 'text', 'timestamp', 'duration', 'avatar_seed', 'status',
      'is_audible', 'speechTimeoutRemainingMs', 'speechTimeoutTotalMs',
    ]);
    expect(JSON.stringify(store.updateSegment('a', { text: undefined, duration: undefined, is_audible: undefined }))).toBe(
      `{"id":"a","speaker_id":"unknown","timestamp":${T0},"avatar_seed":"unknown","status":"listening","speechTimeoutRemainingMs":5,"speechTimeoutTotalMs":9}`,
    );
  });

  it('keeps the visible list equal to a stable sort of the map under random changes', () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const store = new SegmentStore(KOREAN);
    for (let i = 0; i < 3000; i++) {
      const id = `b${random(40)}`;
      const op = random(10);
      if (op === 0) store.removeSegment(id);
      else if (op === 1) store.updateSegment(id, { is_audible: random(2) === 0 });
      else if (op === 2) store.updateSegment(id, { timestamp: undefined });
      else if (op === 3) store.updateListeningBubble(id, random(20));
      else store.updateSegment(id, { timestamp: random(20), text: String(i) });
      const expected = [...store.segments.values()]
        .filter((s) => s.is_audible !== false)
        .sort((a, b) => (a.timestamp ?? Infinity) - (b.timestamp ?? Infinity) || 0);
      expect(store.values()).toEqual(expected);
    }
  });
});
