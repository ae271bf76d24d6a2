import { Fragment, memo, type ReactNode } from 'react';
import type { CaptionSegment } from './types';

export interface SegmentChunkProps {
  segments: readonly CaptionSegment[];
  renderItem: (segment: CaptionSegment) => ReactNode;
}

const chunkStyle = { display: 'flex', flexDirection: 'column' } as const;

function sameChunk(before: SegmentChunkProps, after: SegmentChunkProps): boolean {
  if (before.renderItem !== after.renderItem || before.segments.length !== after.segments.length) return false;
  return before.segments.every((segment, i) => segment === after.segments[i]);
}

/**
 * A block of consecutive bubbles in a column box of its own. The engine then re-lays out only the
 * run whose bubble changed instead of every bubble of a long list, and React skips unchanged runs.
 */
export const SegmentChunk = memo(function SegmentChunk({ segments, renderItem }: SegmentChunkProps) {
  return (
    <div style={chunkStyle}>
      {segments.map((segment) => (
        <Fragment key={segment.id}>{renderItem(segment)}</Fragment>
      ))}
    </div>
  );
}, sameChunk);
