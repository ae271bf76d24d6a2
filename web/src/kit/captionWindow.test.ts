import { describe, expect, it } from 'vitest';
import { CaptionPlaces, FIRST_ESTIMATE } from './captionWindow';
import type { CaptionSegment } from './types';

const record = (id: string): CaptionSegment => ({ id, speaker_id: 'unknown', avatar_seed: 'unknown', timestamp: 0, duration: 0, status: 'complete' });
const list = (count: number, from = 0) => Array.from({ length: count }, (_, i) => record(`r${from + i}`));

/** Places that have measured bubble i at heights[i] (undefined: never drawn). */
function placesWith(segments: CaptionSegment[], heights: (number | undefined)[]) {
  const places = new CaptionPlaces();
  places.follow(segments);
  heights.forEach((h, i) => h !== undefined && places.measure(segments[i].id, h, i));
  return places;
}

describe('caption places', () => {
  it('puts each bubble below the ones before it, never-drawn ones at the mean measured height', () => {
    const segments = list(5);
    const places = placesWith(segments, [10, undefined, 30, undefined, 20]);
    expect(places.estimate()).toBe(20);
    expect([0, 1, 2, 3, 4, 5].map((i) => places.offset(i))).toEqual([0, 10, 30, 60, 80, 100]);
    // Before anything is measured, the height of a one-line bubble.
    expect(new CaptionPlaces().estimate()).toBe(FIRST_ESTIMATE);
  });

  it.each([
    { name: 'inside the list', window: { start: 25, end: 65 }, range: { first: 1, last: 4, above: 10, below: 20 } },
    { name: 'edges on bubble borders', window: { start: 30, end: 60 }, range: { first: 2, last: 3, above: 30, below: 40 } },
    { name: 'to the end', window: { start: 85, end: Infinity }, range: { first: 4, last: 5, above: 80, below: 0 } },
    { name: 'above the first bubble', window: { start: -500, end: 5 }, range: { first: 0, last: 1, above: 0, below: 90 } },
    { name: 'past the end', window: { start: 200, end: 300 }, range: { first: 5, last: 5, above: 100, below: 0 } },
    { name: 'the last pixels, wherever it began', window: { start: 0, end: Infinity, tail: 25 }, range: { first: 3, last: 5, above: 60, below: 0 } },
  ])('draws the bubbles that reach into a stretch: $name', ({ window, range }) => {
    const places = placesWith(list(5), [10, 20, 30, 20, 20]);
    expect(places.range(window)).toEqual(range);
  });

  it('follows a list that grows, changes in place, loses and reorders records', () => {
    let segments = list(4);
    const places = placesWith(segments, [10, 20, 30, 40]);
    segments = [...segments, record('new')];
    places.follow(segments);
    expect(places.total()).toBe(100 + 25);
    places.measure('new', 5, 4);
    expect(places.total()).toBe(105);
    // r1 leaves; r3 moves first.
    segments = [segments[3], segments[0], segments[2], segments[4]];
    places.follow(segments);
    expect([0, 1, 2, 3, 4].map((i) => places.offset(i))).toEqual([0, 40, 50, 80, 85]);
    // A wrong place hint still finds the bubble.
    places.measure('r2', 35, 0);
    expect(places.total()).toBe(90);
  });

  it('forgets every height at once, and keeps no height of a record gone for good', () => {
    const places = placesWith(list(3), [10, 20, 30]);
    places.forget();
    expect(places.total()).toBe(3 * FIRST_ESTIMATE);
    // Many short-lived records (cancelled bubbles) come and go: the mean follows only listed ones.
    for (let i = 0; i < 500; i++) {
      places.follow([...list(3), record(`gone${i}`)]);
      places.measure(`gone${i}`, 1000, 3);
    }
    places.follow(list(3));
    places.measure('r0', 10, 0);
    expect(places.estimate()).toBeLessThan(1000);
  });

  it('keeps 10,000 places right while the end of the list changes event after event', () => {
    let segments = list(10_000);
    const heights = segments.map((_, i) => 40 + (i % 7));
    const places = placesWith(segments, heights);
    for (let e = 0; e < 50; e++) {
      segments = [...segments, record(`live${e}`)];
      places.follow(segments);
      places.measure(`live${e}`, 50, segments.length - 1);
    }
    const expected = heights.reduce((a, b) => a + b, 0) + 50 * 50;
    expect(places.total()).toBe(expected);
    expect(places.range({ start: expected - 120, end: Infinity })).toMatchObject({ first: segments.length - 3, last: segments.length, below: 0 });
  });
});
