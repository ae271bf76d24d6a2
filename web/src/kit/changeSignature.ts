import type { CaptionSegment, SegmentStatus } from './types';

const STATUS_ORDER: readonly SegmentStatus[] = ['listening', 'transcribing', 'streaming', 'complete'];

/** Signature of an empty list; every other signature contains ":", so none can equal it. */
export const EMPTY_SIGNATURE = 'empty';

/**
 * Summarises what the reader would notice at the end of the list: the newest audible bubble of
 * each status, and for streaming text how many 100-character blocks it has. Auto-scroll reacts to
 * changes of this text instead of every record update.
 */
export function computeChangeSignature(segments: readonly CaptionSegment[]): string {
  if (segments.length === 0) return EMPTY_SIGNATURE;
  return STATUS_ORDER.map((status) => {
    for (let i = segments.length - 1; i >= 0; i--) {
      const segment = segments[i];
      if (segment.status !== status || segment.is_audible === false) continue;
      if (status !== 'streaming') return `${status}-${segment.id}`;
      return `${status}-${segment.id}-${Math.floor((segment.text ?? '').length / 100)}`;
    }
    return 'none';
  }).join(':');
}
