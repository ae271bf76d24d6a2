import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { SegmentList } from '../kit/SegmentList';
import { SpeechBubble } from '../kit/SpeechBubble';
import type { RealtimeCaptionEvent } from '../kit/realtimeAdapter';
import type { CaptionSegment, ConnectionStatus } from '../kit/types';
import { useSegments } from '../kit/useSegments';
import { useStyleSheet } from '../kit/useStyleSheet';
import { getCurrentWindow } from '../shell';
import { captionTag, scriptLanguage } from './captionLanguage';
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
  const { segments, handleRealtimeAPIMessage } = segmentsHook;
  // The speaker language the service transcribes, as it reports its session; none while it detects it.
  const [speakerLanguage, setSpeakerLanguage] = useState<string | undefined>();
  // Each speaker caption keeps the language it was spoken under: when the reported language changes,
  // the captions made before (those not yet stamped) are stamped with the one they had.
  const stamps = useRef(new Map<string, string | undefined>());
  const shownSegments = useRef(segments);
  useLayoutEffect(() => {
    shownSegments.current = segments;
  }, [segments]);
  const reported = useRef<string | undefined>(undefined);
  const followRealtime = useCallback(
    (event: RealtimeCaptionEvent) => {
      if (event.type === 'session' && event.language !== reported.current) {
        const kept = new Map<string, string | undefined>();
        for (const { id } of shownSegments.current) kept.set(id, stamps.current.has(id) ? stamps.current.get(id) : reported.current);
        stamps.current = kept;
        reported.current = event.language;
        setSpeakerLanguage(event.language);
      }
      handleRealtimeAPIMessage(event);
    },
    [handleRealtimeAPIMessage],
  );
  useOverlayEvents(configuration.type, setStatus, { ...segmentsHook, handleRealtimeAPIMessage: followRealtime });
  // The captions carry their language, so the engine draws them in that language's type: a
  // translation overlay's all share its language; a speaker caption has the language the service
  // named for it, or where it named none, the one its own script names.
  const lang = configuration.type === 'translation' ? captionTag(configuration.language) : undefined;
  const speakerCaptionLang = useCallback(
    (segment: CaptionSegment) => {
      const named = stamps.current.has(segment.id) ? stamps.current.get(segment.id) : speakerLanguage;
      // A name that is no language tag names nothing either.
      return captionTag(named) ?? captionTag(scriptLanguage(segment.text));
    },
    [speakerLanguage],
  );
  const perCaption = configuration.type === 'transcription';

  const renderItem = useCallback(
    (segment: CaptionSegment) => (
      <SpeechBubble
        key={segment.id}
        segment={segment}
        fontSize={captionSize}
        darkMode
        bubbleOpacity={0.8}
        lang={perCaption ? speakerCaptionLang(segment) : undefined}
      />
    ),
    [captionSize, perCaption, speakerCaptionLang],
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
