import { Fragment, memo, type CSSProperties, type ReactNode } from 'react';
import { BLOCK_SIZE } from './blockLayout';
import type { CaptionSegment } from './types';

export interface SegmentChunkProps {
  segments: readonly CaptionSegment[];
  renderItem: (segment: CaptionSegment) => ReactNode;
}

/** Room around a block for its bubbles' shadows (8 px blur, 2 px down) and fade-in (10 px down). */
const CHUNK_BLEED = 16;

/**
 * A block off screen is neither styled, laid out nor painted (content-visibility), so an event costs
 * the work of the blocks in view, not of the whole presentation. Until a block has been drawn once
 * it stands in at the height of a full block of one-line captions; afterwards at its last drawn height.
 * Such a block clips what it paints to itself: the padding, taken back by an equal negative margin,
 * leaves room for the bubbles' shadows and fade-in without moving a bubble. It must not shrink either:
 * a block not drawn counts as empty to the list's column layout.
 */
const chunkStyle: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  flexShrink: 0,
  padding: CHUNK_BLEED,
  margin: -CHUNK_BLEED,
  contentVisibility: 'auto',
  containIntrinsicSize: `auto ${BLOCK_SIZE * 42}px`,
};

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
