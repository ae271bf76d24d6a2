import { useEffect, useMemo, useRef, type RefObject } from 'react';
import { computeChangeSignature } from './changeSignature';
import { isScrolledNearBottom } from './scrollGeometry';
import type { CaptionSegment } from './types';

/** How long a scroll away from the bottom holds back the automatic jumps. */
export const SCROLL_PAUSE_MS = 30_000;
/** Quiet time after the last resize before the list jumps to the bottom. */
export const RESIZE_SETTLE_MS = 500;

export interface AutoScrollOptions {
  segments: readonly CaptionSegment[];
  onScrollToBottom: () => void;
  scrollContainerRef: RefObject<HTMLElement | null>;
}

/**
 * Keeps the newest caption in view unless the reader has scrolled away in the last 30 s, and
 * jumps once after a burst of resizes settles.
 */
export function useAutoScroll({ segments, onScrollToBottom, scrollContainerRef }: AutoScrollOptions): void {
  /** Wall-clock time of the last scroll event that left the view away from the bottom. */
  const scrolledAwayAt = useRef<number | null>(null);
  const jump = useRef(onScrollToBottom);
  useEffect(() => {
    jump.current = onScrollToBottom;
  });

  const signature = useMemo(() => computeChangeSignature(segments), [segments]);

  useEffect(() => {
    const since = scrolledAwayAt.current;
    if (since !== null && Date.now() - since < SCROLL_PAUSE_MS) return;
    jump.current();
  }, [signature]);

  useEffect(() => {
    const container = scrollContainerRef.current;
    if (!container) return;
    let settleTimer: number | undefined;

    const onScroll = () => {
      scrolledAwayAt.current = isScrolledNearBottom(container) ? null : Date.now();
    };
    const observer = new ResizeObserver(() => {
      scrolledAwayAt.current = null;
      window.clearTimeout(settleTimer);
      settleTimer = window.setTimeout(() => jump.current(), RESIZE_SETTLE_MS);
    });

    container.addEventListener('scroll', onScroll, { passive: true });
    observer.observe(container);
    return () => {
      container.removeEventListener('scroll', onScroll);
      observer.disconnect();
      window.clearTimeout(settleTimer);
    };
  }, [scrollContainerRef]);
}
