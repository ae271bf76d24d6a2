import { useCallback, useEffect, useRef, useState } from 'react';
import { applyRealtimeEvent, type RealtimeCaptionEvent } from './realtimeAdapter';
import { SegmentStore } from './SegmentStore';
import { applyStreamMessage, type StreamCaptionMessage } from './streamAdapter';
import type { CaptionSegment, SegmentStoreConfiguration, SpeechTimeoutProgress } from './types';

export interface UseSegmentsResult {
  /** The visible captions as last published; a new array after every event. */
  segments: CaptionSegment[];
  handleMessage: (message: StreamCaptionMessage) => void;
  handleRealtimeAPIMessage: (event: RealtimeCaptionEvent) => void;
  handleSpeechTimeoutProgress: (progress: SpeechTimeoutProgress | null) => void;
  clear: () => void;
}

const NO_SEGMENTS: CaptionSegment[] = [];

/**
 * An overlay's own caption store. The handlers never change, so the page can register its event
 * listeners once; each call publishes a fresh list, so the caption list redraws once per event.
 */
export function useSegments(configuration: SegmentStoreConfiguration): UseSegmentsResult {
  const [segments, setSegments] = useState<CaptionSegment[]>(NO_SEGMENTS);
  const storeRef = useRef<SegmentStore | null>(null);
  // Callers often pass a fresh object each render; only a different content makes a new store.
  const configurationJson = JSON.stringify(configuration);

  useEffect(() => {
    storeRef.current = new SegmentStore(JSON.parse(configurationJson) as SegmentStoreConfiguration);
    // A new configuration starts an empty store; the captions of the old one must go with it.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setSegments([]);
  }, [configurationJson]);

  const apply = useCallback((change: (store: SegmentStore) => void) => {
    const store = storeRef.current;
    if (!store) return;
    change(store);
    setSegments(store.values());
  }, []);

  const handleMessage = useCallback(
    (message: StreamCaptionMessage) => apply((store) => applyStreamMessage(store, message)),
    [apply],
  );
  const handleRealtimeAPIMessage = useCallback(
    (event: RealtimeCaptionEvent) => apply((store) => applyRealtimeEvent(store, event)),
    [apply],
  );
  const handleSpeechTimeoutProgress = useCallback(
    (progress: SpeechTimeoutProgress | null) => apply((store) => store.updateSpeechTimeout(progress)),
    [apply],
  );
  const clear = useCallback(() => apply((store) => store.clear()), [apply]);

  return { segments, handleMessage, handleRealtimeAPIMessage, handleSpeechTimeoutProgress, clear };
}
