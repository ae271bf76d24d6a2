import type { CaptionSegment } from './types';

/** Height of a one-line bubble with its space below; stands in until a bubble has been measured. */
export const FIRST_ESTIMATE = 44;

/**
 * A stretch of the list in pixels from the top of the first bubble; `end` may be Infinity. With a
 * `tail` it is the last `tail` pixels of the list however long the list has grown since (`start`
 * is then not read): the stretch of a view that follows the newest caption.
 */
export interface PixelWindow {
  start: number;
  end: number;
  tail?: number;
}

/** The records to draw, `first` to `last` (exclusive), and the room that stands in for the others. */
export interface DrawnRange {
  first: number;
  last: number;
  above: number;
  below: number;
}

/**
 * Where each caption stands in the list without drawing it: the height each bubble had when last
 * drawn, and for bubbles never drawn the mean of those measured. Positions are kept as two running
 * sums (measured pixels, bubbles not yet measured) so that a new mean moves no sum, and an event that
 * changes the end of the list re-sums only from the first place that changed.
 */
export class CaptionPlaces {
  private readonly measured = new Map<string, number>();
  private measuredTotal = 0;
  private ids: string[] = [];
  private segments: readonly CaptionSegment[] = [];
  /** measuredSum[i]: measured pixels of bubbles 0..i-1; unmeasured[i]: how many of them are not. */
  private measuredSum = new Float64Array(1);
  private unmeasured = new Int32Array(1);
  /** Sums before this place are valid. */
  private validTo = 0;

  /** The guess for bubbles never drawn, settled once enough bubbles were measured. */
  private settled: number | null = null;

  /**
   * What a bubble never drawn is taken to be: the mean height of the bubbles measured first (those
   * drawn together when the list first showed). It then stays: a mean that moved with every bubble
   * measured would move the room above the view by that change times thousands of bubbles.
   */
  estimate(): number {
    if (this.settled !== null) return this.settled;
    if (this.measured.size === 0) return FIRST_ESTIMATE;
    this.settled = this.measuredTotal / this.measured.size;
    return this.settled;
  }

  /** Records the drawn height of a bubble; answers whether it changed. */
  measure(id: string, height: number, indexHint: number): boolean {
    const old = this.measured.get(id);
    if (old === height) return false;
    this.measuredTotal += height - (old ?? 0);
    this.measured.set(id, height);
    const index = this.ids[indexHint] === id ? indexHint : this.ids.indexOf(id);
    if (index >= 0) this.validTo = Math.min(this.validTo, index);
    return true;
  }

  /** Forgets every height, as when the bubbles are drawn at another width or caption size. */
  forget(): void {
    this.measured.clear();
    this.measuredTotal = 0;
    this.settled = null;
    this.validTo = 0;
  }

  /** Takes the list as now published; only what changed from the previous one is re-summed. */
  follow(segments: readonly CaptionSegment[]): void {
    if (segments === this.segments) return;
    const count = segments.length;
    const shared = Math.min(count, this.ids.length);
    let same = 0;
    while (same < shared && segments[same].id === this.ids[same]) same++;
    if (same < count || count !== this.ids.length) {
      this.ids.length = count;
      for (let i = same; i < count; i++) this.ids[i] = segments[i].id;
      this.validTo = Math.min(this.validTo, same);
      // Bubbles that left the list (cancelled ones) would otherwise keep their heights for good.
      if (this.measured.size > 2 * count + 64) this.prune();
    }
    this.segments = segments;
  }

  /** Top of bubble `index` (or the list's height for the count), measured from the first bubble. */
  offset(index: number): number {
    this.sum();
    return this.measuredSum[index] + this.unmeasured[index] * this.estimate();
  }

  /** Height of the whole list of bubbles. */
  total(): number {
    return this.offset(this.ids.length);
  }

  /** The bubbles that reach into `window`, and the room above and below them. */
  range(window: PixelWindow): DrawnRange {
    const count = this.ids.length;
    // First bubble whose bottom is below the window's start; then the first whose top is at or
    // past its end.
    const start = window.tail === undefined ? window.start : this.total() - window.tail;
    const first = this.search(0, count, (i) => this.offset(i + 1) > start);
    const last = window.end === Infinity ? count : this.search(first, count, (i) => this.offset(i) >= window.end);
    const total = this.total();
    return { first, last, above: this.offset(first), below: total - this.offset(last) };
  }

  /** The least index in [from, to) for which `past` holds (it holds from some index on), else `to`. */
  private search(from: number, to: number, past: (i: number) => boolean): number {
    let low = from;
    let high = to;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (past(middle)) high = middle;
      else low = middle + 1;
    }
    return low;
  }

  private sum(): void {
    const count = this.ids.length;
    if (this.validTo >= count && this.measuredSum.length > count) return;
    if (this.measuredSum.length <= count) {
      // Room to grow, so that a list growing by one bubble per event does not copy the sums each time.
      const size = Math.max(count + 1, this.measuredSum.length * 2);
      const sums = new Float64Array(size);
      const counts = new Int32Array(size);
      sums.set(this.measuredSum.subarray(0, this.validTo + 1));
      counts.set(this.unmeasured.subarray(0, this.validTo + 1));
      this.measuredSum = sums;
      this.unmeasured = counts;
    }
    for (let i = Math.min(this.validTo, count); i < count; i++) {
      const height = this.measured.get(this.ids[i]);
      this.measuredSum[i + 1] = this.measuredSum[i] + (height ?? 0);
      this.unmeasured[i + 1] = this.unmeasured[i] + (height === undefined ? 1 : 0);
    }
    this.validTo = count;
  }

  private prune(): void {
    const listed = new Set(this.ids);
    for (const [id, height] of this.measured) {
      if (listed.has(id)) continue;
      this.measured.delete(id);
      this.measuredTotal -= height;
    }
  }
}
