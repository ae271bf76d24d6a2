import { useCallback, useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import { ScrollToBottomButton } from './ScrollToBottomButton';
import { SegmentListBody } from './SegmentListBody';
import { jumpToBottom } from './scrollGeometry';
import { CaptionWindowContext, useCaptionWindow } from './useCaptionWindow';
import { useAutoScroll } from './useAutoScroll';
import { useNearBottom } from './useNearBottom';
import type { CaptionSegment, ConnectionStatus } from './types';

export interface SegmentListProps {
  segments: readonly CaptionSegment[];
  connectionStatus: ConnectionStatus;
  renderItem: (segment: CaptionSegment) => ReactNode;
}

const scrollBoxStyle: CSSProperties = {
  flex: 1,
  overflowY: 'auto',
  padding: 16,
  maxHeight: 'calc(100% - 60px)',
  display: 'flex',
  flexDirection: 'column',
};

/** The self-scrolling caption list with its scroll-to-bottom button. */
export function SegmentList({ segments, connectionStatus, renderItem }: SegmentListProps) {
  const scrollContainerRef = useRef<HTMLDivElement>(null);
  const scrollToBottom = useCallback(() => {
    if (scrollContainerRef.current) jumpToBottom(scrollContainerRef.current);
  }, []);

  // First: its scroll and size handlers must have drawn the new position before the others measure.
  const captionWindow = useCaptionWindow(scrollContainerRef);
  useAutoScroll({ segments, onScrollToBottom: scrollToBottom, scrollContainerRef });
  const isNearBottom = useNearBottom(scrollContainerRef, segments.length > 0);

  // Coming back online redraws every bubble: show the newest whatever the reader did before.
  const connected = connectionStatus.state === 'connected';
  useEffect(() => {
    if (connected) scrollToBottom();
  }, [connected, scrollToBottom]);

  return (
    <>
      <div ref={scrollContainerRef} className="scroll-y-parent" style={scrollBoxStyle}>
        <CaptionWindowContext.Provider value={captionWindow}>
          <SegmentListBody segments={segments} renderItem={renderItem} connectionStatus={connectionStatus} />
        </CaptionWindowContext.Provider>
      </div>
      {!isNearBottom && <ScrollToBottomButton onClick={scrollToBottom} />}
    </>
  );
}
