import { useCallback, useState } from 'react';
import { SegmentList } from '../kit/SegmentList';
import { SpeechBubble } from '../kit/SpeechBubble';
import type { CaptionSegment, ConnectionStatus } from '../kit/types';
import { useSegments } from '../kit/useSegments';
import { useStyleSheet } from '../kit/useStyleSheet';
import { getCurrentWindow } from '../shell';
import { OverlayEmptyState } from './OverlayEmptyState';
import { OverlayHeader } from './OverlayHeader';
import { OVERLAY_STYLES } from './overlayStyles';
import type { OverlayQuery } from './overlayQuery';
import { isBackgroundShown } from './overlayStatus';
import { useOverlayEvents } from './useOverlayEvents';
import { useWindowHover } from './useWindowHover';

export const MIN_CAPTION_SIZE = 50;
export const MAX_CAPTION_SIZE = 200;
const CAPTION_SIZE_STEP = 5;

const INITIAL_STATUS: ConnectionStatus = { state: 'disconnected' };

/** An overlay of a valid kind: its header, and the live captions of its feed below. */
export function CaptionOverlay({ query: { configuration, title } }: { query: OverlayQuery }) {
  const [status, setStatus] = useState<ConnectionStatus>(INITIAL_STATUS);
  const [transparency, setTransparency] = useState(false);
  const [captionSize, setCaptionSize] = useState(100);
  useStyleSheet('caption-overlay', OVERLAY_STYLES);
  const pointerInside = useWindowHover();
  const segmentsHook = useSegments(configuration);
  const { segments } = segmentsHook;
  useOverlayEvents(configuration.type, setStatus, segmentsHook);

  const renderItem = useCallback(
    (segment: CaptionSegment) => (
      <SpeechBubble key={segment.id} segment={segment} fontSize={captionSize} darkMode bubbleOpacity={0.8} />
    ),
    [captionSize],
  );
  const smaller = useCallback(() => setCaptionSize((s) => Math.max(MIN_CAPTION_SIZE, s - CAPTION_SIZE_STEP)), []);
  const larger = useCallback(() => setCaptionSize((s) => Math.min(MAX_CAPTION_SIZE, s + CAPTION_SIZE_STEP)), []);
  const toggleTransparency = useCallback(() => setTransparency((t) => !t), []);
  // The main window watches the close request; a refused close just leaves the window open.
  const close = useCallback(() => {
    getCurrentWindow()
      .close()
      .catch(() => {});
  }, []);

  const backgroundShown = isBackgroundShown(transparency, pointerInside, status);
  // The visible list holds only audible records.
  const showEmptyState = status.state === 'connected' && segments.length === 0;

  return (
    <div className={'overlay-wrapper' + (backgroundShown ? ' background-shown' : '')}>
      <OverlayHeader
        title={title}
        transparency={transparency}
        onSmaller={smaller}
        onLarger={larger}
        onToggleTransparency={toggleTransparency}
        onClose={close}
      />
      <div className="overlay-body">
        {showEmptyState ? (
          <OverlayEmptyState kind={configuration.type} />
        ) : (
          <SegmentList segments={segments} connectionStatus={status} renderItem={renderItem} />
        )}
      </div>
    </div>
  );
}
