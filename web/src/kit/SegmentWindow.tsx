import {
  memo,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useState,
  type AnimationEvent,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { BubbleEntrance } from './bubbleEntrance';
import { CaptionWindowContext, type Measuring } from './useCaptionWindow';
import { CaptionPlaces } from './captionWindow';
import type { CaptionSegment } from './types';

export interface SegmentWindowProps {
  segments: readonly CaptionSegment[];
  renderItem: (segment: CaptionSegment) => ReactNode;
}

/**
 * Room standing in for bubbles not drawn. It must not shrink (an empty box counts as nothing to the
 * column layout), and the engine must never hold it still on screen while bubbles are drawn or
 * dropped beside it, or what the reader sees would move: a drawn bubble is that anchor instead.
 */
const roomStyle = (height: number): CSSProperties => ({ height, flexShrink: 0, overflowAnchor: 'none' });
const itemStyle: CSSProperties = { flexShrink: 0 };

interface DrawnBubbleProps {
  segment: CaptionSegment;
  renderItem: (segment: CaptionSegment) => ReactNode;
  /** Ids of the bubbles drawn before. */
  seen: Set<string>;
  measuring: Measuring;
}

/**
 * One drawn bubble in a box of its own whose height is observed. It fades in only when its record
 * was never drawn before, and drops the fade-in once that has run: a bubble moved to another place
 * (a record whose time changed) is taken out and put back by the engine and would replay it.
 */
const DrawnBubble = memo(function DrawnBubble({ segment, renderItem, seen, measuring }: DrawnBubbleProps) {
  const { id } = segment;
  const [entering, setEntering] = useState(() => !seen.has(id));
  useLayoutEffect(() => {
    seen.add(id);
  }, [seen, id]);
  const ref = useCallback(
    (element: HTMLDivElement | null) => {
      if (!element) return;
      measuring.observe(element, id);
      return () => measuring.unobserve(element);
    },
    [measuring, id],
  );
  const onAnimationEnd = useCallback((event: AnimationEvent) => {
    if (event.animationName === 'fadeIn') setEntering(false);
  }, []);
  return (
    <div ref={ref} style={itemStyle} onAnimationEnd={entering ? onAnimationEnd : undefined}>
      <BubbleEntrance.Provider value={entering}>{renderItem(segment)}</BubbleEntrance.Provider>
    </div>
  );
});

/** Without a caption list around it (a body drawn alone), every bubble is drawn. */
const standAlone = () => ({
  places: new CaptionPlaces(),
  measuring: { observe() {}, unobserve() {}, remeasure() {}, drawn() {} } satisfies Measuring,
  stretch: { start: -Infinity, end: Infinity },
});

/**
 * The bubbles in and near the scroll box's view, between two blocks of room that stand for the rest
 * of the list at the heights those bubbles had when last drawn. The list's length then costs the
 * engine nothing per event, and scrolling back to the oldest caption lands where a list drawn whole
 * would put it. Bubbles are keyed by record, so one keeps its element while it stays drawn.
 */
export function SegmentWindow({ segments, renderItem }: SegmentWindowProps) {
  const shared = useContext(CaptionWindowContext);
  const [alone] = useState(standAlone);
  const { places, measuring, stretch } = shared ?? alone;
  // A bubble fades in once per showing of the list: when the list comes back after the banner,
  // every bubble is new again.
  const seen = useMemo(() => new Set<string>(), []);

  // Heights measured at another caption size say nothing about this one.
  const [drawnWith, setDrawnWith] = useState(() => renderItem);
  if (drawnWith !== renderItem) {
    setDrawnWith(() => renderItem);
    places.forget();
  }
  places.follow(segments);
  // Until the view is known: the end of the list, where the list shows itself first.
  const range = places.range(stretch ?? { start: 0, end: Infinity, tail: 3 * (globalThis.innerHeight || 1000) });

  useLayoutEffect(() => measuring.drawn(range));
  useLayoutEffect(() => measuring.remeasure(), [measuring, renderItem]);

  return (
    <>
      <div key="above" style={roomStyle(range.above)} />
      {segments.slice(range.first, range.last).map((segment) => (
        <DrawnBubble key={segment.id} segment={segment} renderItem={renderItem} seen={seen} measuring={measuring} />
      ))}
      <div key="below" style={roomStyle(range.below)} />
    </>
  );
}
