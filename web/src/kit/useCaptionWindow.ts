import { createContext, useEffect, useMemo, useReducer, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { CaptionPlaces, type DrawnRange, type PixelWindow } from './captionWindow';

/** Padding of the scroll box above its first bubble (SegmentList's scroll box style). */
const BOX_PADDING = 16;
/** Room drawn beyond each edge of the view is one view high, but never less than this. */
const MIN_MARGIN = 300;

/** Heights are observed per drawn bubble; each element knows its record's id. */
export interface Measuring {
  observe(element: HTMLElement, id: string): void;
  unobserve(element: HTMLElement): void;
  /** Measures every drawn bubble now, after the heights were forgotten. */
  remeasure(): void;
  /** Notes what was drawn, once it is on the page. */
  drawn(range: DrawnRange): void;
}

/** What the list's drawing part needs to draw only what is near the view. */
export interface CaptionWindow {
  places: CaptionPlaces;
  measuring: Measuring;
  /** The stretch of the list to draw; null until the view is known (then: the end of the list). */
  stretch: PixelWindow | null;
  /** Changes when new heights change which bubbles reach into the stretch. */
  version: number;
}

export const CaptionWindowContext = createContext<CaptionWindow | null>(null);

/** Where the reader is: the scroll box's view in pixels from the first bubble's top. */
function viewOf(box: HTMLElement) {
  const height = box.clientHeight;
  return { top: box.scrollTop - BOX_PADDING, height, margin: Math.max(height, MIN_MARGIN) };
}

const sameRange = (a: DrawnRange | null, b: DrawnRange) => a !== null && a.first === b.first && a.last === b.last;

interface Latest {
  stretch: PixelWindow | null;
  range: DrawnRange | null;
  /** Inner width of the scroll box the heights were measured at; -1 before the first. */
  width: number;
}

/**
 * Which stretch of the caption list is drawn: the scroll box's view with about a view's height more
 * on each side, moved as the reader scrolls and the box changes size. Its scroll and size handlers
 * run before the list's auto-scroll and near-bottom ones (declare this hook first, and the scroll
 * handler listens in the capture phase), so those always see the bubbles of the new position drawn.
 */
export function useCaptionWindow(boxRef: RefObject<HTMLElement | null>): CaptionWindow {
  const places = useMemo(() => new CaptionPlaces(), []);
  const latest = useRef<Latest>({ stretch: null, range: null, width: -1 });
  const [stretch, setStretch] = useState<PixelWindow | null>(null);
  const [version, redrawForHeights] = useReducer((n: number) => n + 1, 0);

  const measuring = useMemo<Measuring>(() => {
    const ids = new Map<Element, string>();
    let observer: ResizeObserver | null = null;
    const heightOf = (element: Element) => element.getBoundingClientRect().height;
    const hint = () => latest.current.range?.first ?? 0;
    const onSizes = (entries: ResizeObserverEntry[]) => {
      let changed = false;
      for (const entry of entries) {
        const id = ids.get(entry.target);
        if (id === undefined) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? heightOf(entry.target);
        if (places.measure(id, height, hint())) changed = true;
      }
      // New heights can change which bubbles reach into the view; draw again only then.
      const { stretch: current, range } = latest.current;
      if (changed && current && !sameRange(range, places.range(current))) flushSync(redrawForHeights);
    };
    return {
      observe(element, id) {
        observer ??= new ResizeObserver(onSizes);
        ids.set(element, id);
        observer.observe(element);
      },
      unobserve(element) {
        ids.delete(element);
        observer?.unobserve(element);
      },
      remeasure() {
        for (const [element, id] of ids) places.measure(id, heightOf(element), hint());
      },
      drawn(range) {
        latest.current.range = range;
      },
    };
  }, [places]);

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    // The view's pixels and a margin on each side; on to the end when the end is that near, so that
    // the list's own jumps to a new last bubble find it drawn. A view at the very end follows the
    // list's end as it grows: events can come faster than the frames whose scroll events would move
    // the stretch, and the drawn bubbles must not pile up meanwhile.
    const around = (): PixelWindow => {
      const { top, height, margin } = viewOf(box);
      const total = places.total();
      const start = top - margin;
      const end = top + height + margin;
      // (No more than a view and two margins: while the banner stands in for the bubbles, the box's
      // end is not the list's.)
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) return { start, end: Infinity, tail: Math.min(total - start, height + 2 * margin) };
      return { start, end: end >= total ? Infinity : end };
    };
    const redraw = (next: PixelWindow) => {
      latest.current.stretch = next;
      flushSync(() => setStretch(next));
      // Bubbles drawn at the end can take other heights than those they were taken to have, and
      // leave a view that was at the very end short of it: a jump to the bottom stays at the bottom.
      if (next.tail !== undefined && box.scrollTop + box.clientHeight < box.scrollHeight - 1) box.scrollTop = box.scrollHeight;
    };
    // Drawn in the scroll event itself, before the frame that shows the new position is painted;
    // only once the view has used up half of a margin, or left more than one and a half behind
    // (a stretch open to the end grows with the list while the list follows it).
    const onScroll = () => {
      const { top, height, margin } = viewOf(box);
      const current = latest.current.stretch;
      const start = current?.tail === undefined ? current?.start : places.total() - current.tail;
      const above = start === undefined ? -1 : top - start;
      const below = current ? current.end - (top + height) : -1;
      if (above >= margin / 2 && above <= 1.5 * margin && below >= margin / 2 && (below <= 1.5 * margin || current?.end === Infinity)) return;
      redraw(around());
    };
    const onResize = () => {
      // Bubbles wrap differently at another width: heights measured before say nothing now.
      const width = box.clientWidth;
      if (latest.current.width >= 0 && width !== latest.current.width) {
        places.forget();
        measuring.remeasure();
      }
      latest.current.width = width;
      redraw(around());
    };
    const observer = new ResizeObserver(onResize);
    box.addEventListener('scroll', onScroll, { passive: true, capture: true });
    observer.observe(box);
    return () => {
      box.removeEventListener('scroll', onScroll, { capture: true });
      observer.disconnect();
    };
  }, [boxRef, places, measuring]);

  // A new object whenever what is drawn must change, so that the drawing part draws again.
  return useMemo(() => ({ places, measuring, stretch, version }), [places, measuring, stretch, version]);
}
