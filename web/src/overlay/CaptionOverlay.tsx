import { useCallback, useState } from 'react';
import { SegmentList } from '../kit/SegmentList';
import { SpeechBubble } from '../kit/SpeechBubble';
import type { RealtimeCaptionEvent } from '../kit/realtimeAdapter';
import type { CaptionSegment, ConnectionStatus } from '../kit/types';
import { useSegments } from '../kit/useSegments';
import { useStyleSheet } from '../kit/useStyleSheet';
import { isLanguageCode } from '../languageCodes';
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

// Chinese tags as the engine needs them to pick the type of their script: it goes by region, and
// takes a bare "zh" (the Chinese of China) or a script subtag for no Chinese in particular.
const CHINESE_BY_SCRIPT: Readonly<Record<string, string>> = { zh: 'zh-CN', 'zh-hans': 'zh-CN', 'zh-hant': 'zh-TW' };

/** The tag the captions of a language code are marked with. */
function captionTag(code: string): string {
  return CHINESE_BY_SCRIPT[code.toLowerCase()] ?? code;
}

/** An overlay of a valid kind: its header, and the live captions of its feed below. */
export function CaptionOverlay({ query: { configuration, title } }: { query: OverlayQuery }) {
  const [status, setStatus] = useState<ConnectionStatus>(INITIAL_STATUS);
  const [transparency, setTransparency] = useState(false);
  const [captionSize, setCaptionSize] = useState(100);
  useStyleSheet('caption-overlay', OVERLAY_STYLES);
  const pointerInside = useWindowHover();
  const segmentsHook = useSegments(configuration);
  const { segments, handleRealtimeAPIMessage } = segmentsHook;
  // The speaker language the service transcribes, as it reports its session; none while it detects it.
  const [speakerLanguage, setSpeakerLanguage] = useState<string | undefined>();
  const followRealtime = useCallback(
    (event: RealtimeCaptionEvent) => {
      if (event.type === 'session') setSpeakerLanguage(event.language);
      handleRealtimeAPIMessage(event);
    },
    [handleRealtimeAPIMessage],
  );
  useOverlayEvents(configuration.type, setStatus, { ...segmentsHook, handleRealtimeAPIMessage: followRealtime });
  // The captions carry their language, so the engine draws them in that language's type (Chinese and
  // Japanese share characters whose shapes differ); only a well-formed tag is taken.
  const captionLanguage = configuration.type === 'translation' ? configuration.language : speakerLanguage;
  const lang = isLanguageCode(captionLanguage) ? captionTag(captionLanguage) : undefined;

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
      <div className="overlay-body" lang={showEmptyState ? undefined : lang}>
        {showEmptyState ? (
          <OverlayEmptyState kind={configuration.type} />
        ) : (
          <SegmentList segments={segments} connectionStatus={status} renderItem={renderItem} />
        )}
      </div>
    </div>
  );
}
