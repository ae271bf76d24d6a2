import { memo, useMemo, type ReactNode } from 'react';
import { ConnectionStatusBanner } from './ConnectionStatusBanner';
import { SegmentChunk } from './SegmentChunk';
import type { CaptionSegment, ConnectionStatus } from './types';

export interface SegmentListBodyProps {
  segments: readonly CaptionSegment[];
  renderItem: (segment: CaptionSegment) => ReactNode;
  connectionStatus: ConnectionStatus;
}

/** Bubbles per run; about the square root of a long presentation's caption count. */
const CHUNK_SIZE = 64;

interface Chunk {
  key: string;
  segments: CaptionSegment[];
}

/**
 * Splits the list into runs of records that were first seen together. Runs follow the records,
 * not positions, so a removal or insertion elsewhere never moves a bubble into another run (which
 * would redraw it and replay its fade-in).
 */
function chunkSegments(segments: readonly CaptionSegment[], groups: Map<string, number>): Chunk[] {
  const chunks: Chunk[] = [];
  const runsPerGroup = new Map<number, number>();
  let current: Chunk | undefined;
  let currentGroup = -1;
  for (const segment of segments) {
    let group = groups.get(segment.id);
    if (group === undefined) {
      group = Math.floor(groups.size / CHUNK_SIZE);
      groups.set(segment.id, group);
    }
    if (!current || group !== currentGroup) {
      const run = runsPerGroup.get(group) ?? 0;
      runsPerGroup.set(group, run + 1);
      current = { key: run === 0 ? String(group) : `${group}.${run}`, segments: [] };
      currentGroup = group;
      chunks.push(current);
    }
    current.segments.push(segment);
  }
  return chunks;
}

/** The list's content: the banner while not connected, else an empty box or one bubble per record. */
export const SegmentListBody = memo(function SegmentListBody({
  segments,
  renderItem,
  connectionStatus,
}: SegmentListBodyProps) {
  // Which run each id belongs to, fixed when the id is first drawn.
  const groups = useMemo(() => new Map<string, number>(), []);
  if (connectionStatus.state !== 'connected') {
    return (
      <ConnectionStatusBanner
        state={connectionStatus.state}
        error={connectionStatus.error}
        reconnectCountdown={connectionStatus.reconnectCountdown}
      />
    );
  }
  if (segments.length === 0) {
    return (
      <div className="empty-state" style={{ textAlign: 'center', padding: '40px 20px', color: '#999', fontSize: 14 }} />
    );
  }
  return (
    <>
      {chunkSegments(segments, groups).map((chunk) => (
        <SegmentChunk key={chunk.key} segments={chunk.segments} renderItem={renderItem} />
      ))}
    </>
  );
});
