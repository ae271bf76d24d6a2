import { memo, useMemo, type ReactNode } from 'react';
import { ConnectionStatusBanner } from './ConnectionStatusBanner';
import { SegmentChunk } from './SegmentChunk';
import { BlockLayout } from './blockLayout';
import type { CaptionSegment, ConnectionStatus } from './types';

export interface SegmentListBodyProps {
  segments: readonly CaptionSegment[];
  renderItem: (segment: CaptionSegment) => ReactNode;
  connectionStatus: ConnectionStatus;
}

/** The list's content: the banner while not connected, else an empty box or one bubble per record. */
export const SegmentListBody = memo(function SegmentListBody({
  segments,
  renderItem,
  connectionStatus,
}: SegmentListBodyProps) {
  // Which block each bubble is drawn in, kept from one drawing to the next.
  const blocks = useMemo(() => new BlockLayout(), []);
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
      {blocks.layout(segments).map((chunk) => (
        <SegmentChunk key={chunk.key} segments={chunk.segments} renderItem={renderItem} />
      ))}
    </>
  );
});
