import { memo, type ReactNode } from 'react';
import { ConnectionStatusBanner } from './ConnectionStatusBanner';
import { SegmentWindow } from './SegmentWindow';
import type { CaptionSegment, ConnectionStatus } from './types';

export interface SegmentListBodyProps {
  segments: readonly CaptionSegment[];
  renderItem: (segment: CaptionSegment) => ReactNode;
  connectionStatus: ConnectionStatus;
}

/**
 * The list's content: the banner while not connected, else an empty box or the bubbles of the records
 * (those near the view, with room standing in for the others).
 */
export const SegmentListBody = memo(function SegmentListBody({
  segments,
  renderItem,
  connectionStatus,
}: SegmentListBodyProps) {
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
  return <SegmentWindow segments={segments} renderItem={renderItem} />;
});
