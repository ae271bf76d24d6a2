import { act, render, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSegments, type UseSegmentsResult } from './useSegments';
import type { SegmentStoreConfiguration } from './types';

const speechStarted = { type: 'input_audio_buffer.speech_started', itemId: 'a' } as const;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('useSegments', () => {
  it('publishes a new list for every event, changed or not, with handlers that never change', () => {
    const { result, rerender } = renderHook(({ config }) => useSegments(config), {
      initialProps: { config: { type: 'transcription' } as SegmentStoreConfiguration },
    });
    const first = result.current;
    expect(first.segments).toEqual([]);

    const lists = [first.segments];
    const events: ((hook: UseSegmentsResult) => void)[] = [
      (hook) => hook.handleRealtimeAPIMessage(speechStarted),
      (hook) => hook.handleSpeechTimeoutProgress({ remainingMs: 900, totalMs: 1000 }),
      (hook) => hook.handleRealtimeAPIMessage({ type: 'other' }),
      (hook) => hook.handleMessage({ type: 'speech_started', bubbleId: 'b1', timestamp: 1 }),
      (hook) => hook.handleMessage({ type: 'other' }),
    ];
    for (const event of events) {
      act(() => event(result.current));
      lists.push(result.current.segments);
    }
    expect(new Set(lists).size).toBe(lists.length);
    expect(result.current.segments).toEqual([expect.objectContaining({ id: 'a', speechTimeoutRemainingMs: 900 })]);

    rerender({ config: { type: 'transcription' } });
    for (const key of ['handleMessage', 'handleRealtimeAPIMessage', 'handleSpeechTimeoutProgress', 'clear'] as const) {
      expect(result.current[key]).toBe(first[key]);
    }
  });

  it('keeps the store for an equal configuration and starts empty for a different one', () => {
    const { result, rerender } = renderHook(({ config }) => useSegments(config), {
      initialProps: { config: { type: 'translation', language: 'ko' } as SegmentStoreConfiguration },
    });
    act(() => result.current.handleMessage({ type: 'translation_streaming', bubbleId: 'b1', text: 'x' }));
    rerender({ config: { type: 'translation', language: 'ko' } });
    expect(result.current.segments).toHaveLength(1);

    rerender({ config: { type: 'translation', language: 'ja' } });
    expect(result.current.segments).toEqual([]);
    act(() => result.current.handleMessage({ type: 'translation_streaming', bubbleId: 'b2', text: 'y', language: 'ko' }));
    expect(result.current.segments).toEqual([]);
    act(() => result.current.handleMessage({ type: 'translation_streaming', bubbleId: 'b2', text: 'y', language: 'ja' }));
    expect(result.current.segments.map((s) => s.id)).toEqual(['b2']);

    act(() => result.current.clear());
    expect(result.current.segments).toEqual([]);
  });

  it('drops events that arrive before the store exists', () => {
    let hook: UseSegmentsResult | undefined;
    let calledDuringFirstDraw = false;
    function Probe() {
      hook = useSegments({ type: 'transcription' });
      if (!calledDuringFirstDraw) {
        calledDuringFirstDraw = true;
        hook.handleRealtimeAPIMessage(speechStarted);
      }
      return null;
    }
    render(<Probe />);
    expect(hook?.segments).toEqual([]);
    act(() => hook?.handleRealtimeAPIMessage({ type: 'input_audio_buffer.speech_started', itemId: 'b' }));
    expect(hook?.segments.map((s) => s.id)).toEqual(['b']);
  });
});
