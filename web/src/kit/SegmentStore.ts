import type { CaptionSegment, SegmentStoreConfiguration, SpeechTimeoutProgress } from './types';

/**
 * Changes merged into a record. A key that is present with the value undefined removes that
 * field: a message that lacks a field leaves the record without it.
 */
export type SegmentChanges = {
  [K in Exclude<keyof CaptionSegment, 'id'>]?: CaptionSegment[K] | undefined;
};

/** The ordering key: a record without a usable time sorts after every timed one. */
function sortTime(segment: CaptionSegment): number {
  const t = segment.timestamp;
  return typeof t === 'number' && !Number.isNaN(t) ? t : Infinity;
}

function isVisible(segment: CaptionSegment): boolean {
  return segment.is_audible !== false;
}

/** The fields of a record in the order in which every record lists them (logs, serialised records). */
const FIELD_ORDER = [
  'speaker_id',
  'text',
  'timestamp',
  'duration',
  'avatar_seed',
  'status',
  'is_audible',
  'speechTimeoutRemainingMs',
  'speechTimeoutTotalMs',
] as const satisfies readonly Exclude<keyof CaptionSegment, 'id'>[];

/** Builds a record with its fields always in the same order, leaving out absent optional ones. */
function makeRecord(id: string, base: Omit<CaptionSegment, 'id'>): CaptionSegment {
  const record: Record<string, unknown> = { id };
  for (const field of FIELD_ORDER) {
    if (base[field] !== undefined) record[field] = base[field];
  }
  return record as unknown as CaptionSegment;
}

/**
 * The captions of one overlay: caption records, kept with the visible ones in display order (time, then
 * first insertion). The feeds' adapters (streamAdapter, realtimeAdapter) turn their events into the
 * changes below.
 *
 * The visible list is kept sorted as records change instead of being rebuilt per event, so an
 * update costs a binary search and one splice even with thousands of captions.
 */
export class SegmentStore {
  readonly configuration: SegmentStoreConfiguration;
  /** id -> record, iterating in first-insertion order. */
  readonly segments = new Map<string, CaptionSegment>();
  listeningBubbleId: string | null = null;

  /** id -> insertion rank; re-inserting after a delete gives a new, higher rank. */
  private readonly ranks = new Map<string, number>();
  private nextRank = 0;
  /** Visible records ordered by (sortTime, rank). */
  private readonly visible: CaptionSegment[] = [];

  constructor(configuration: SegmentStoreConfiguration) {
    this.configuration = configuration;
  }

  /** Merges changes into the record under id, creating it with default values when missing. */
  updateSegment(id: string, changes: SegmentChanges): CaptionSegment {
    const previous = this.segments.get(id);
    const base: Omit<CaptionSegment, 'id'> = previous ?? {
      speaker_id: 'unknown',
      text: '',
      timestamp: Date.now(),
      duration: 0,
      avatar_seed: 'unknown',
      status: 'listening',
    };
    const merged: Record<string, unknown> = { ...base };
    for (const [key, value] of Object.entries(changes)) {
      if (value === undefined) delete merged[key];
      else merged[key] = value;
    }
    const next = makeRecord(id, merged as Omit<CaptionSegment, 'id'>);
    this.store(id, previous, next);
    return next;
  }

  /** The visible records in display order, as a new array. */
  values(): CaptionSegment[] {
    return this.visible.slice();
  }

  removeSegment(id: string): void {
    const previous = this.segments.get(id);
    if (!previous) return;
    this.unlist(id, previous);
    this.segments.delete(id);
    this.ranks.delete(id);
  }

  clear(): void {
    this.segments.clear();
    this.ranks.clear();
    this.visible.length = 0;
    this.listeningBubbleId = null;
  }

  /** Shows (or, with null, removes) the speech-time progress on a still-listening bubble. */
  updateSpeechTimeout(progress: SpeechTimeoutProgress | null): void {
    const id = this.listeningBubbleId;
    const current = id === null ? undefined : this.segments.get(id);
    if (id === null || current?.status !== 'listening') return;
    this.updateSegment(id, {
      speechTimeoutRemainingMs: progress?.remainingMs,
      speechTimeoutTotalMs: progress?.totalMs,
    });
  }

  /** Opens a listening bubble, replacing the previous one if that is still listening. */
  updateListeningBubble(id: string, timestamp: number | undefined): void {
    this.clearListening();
    this.updateSegment(id, { status: 'listening', timestamp });
    this.listeningBubbleId = id;
  }

  /** Drops the current listening bubble unless it has already moved on. */
  clearListening(): void {
    const id = this.listeningBubbleId;
    if (id === null || this.segments.get(id)?.status !== 'listening') return;
    console.log('Cancelling listening bubble', id);
    this.removeSegment(id);
    this.listeningBubbleId = null;
  }

  private store(id: string, previous: CaptionSegment | undefined, next: CaptionSegment): void {
    if (previous) {
      this.unlist(id, previous);
    } else {
      this.ranks.set(id, this.nextRank++);
    }
    this.segments.set(id, next);
    if (isVisible(next)) {
      this.visible.splice(this.position(sortTime(next), this.rankOf(id)), 0, next);
    }
  }

  private unlist(id: string, record: CaptionSegment): void {
    if (!isVisible(record)) return;
    const index = this.position(sortTime(record), this.rankOf(id));
    // position() lands just after the record itself: the key (time, rank) is unique.
    if (this.visible[index - 1] === record) this.visible.splice(index - 1, 1);
  }

  private rankOf(id: string): number {
    return this.ranks.get(id) ?? -1;
  }

  /** Index of the first visible record that sorts after (time, rank). */
  private position(time: number, rank: number): number {
    const list = this.visible;
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >>> 1;
      const other = list[mid];
      const otherTime = sortTime(other);
      const after = otherTime > time || (otherTime === time && this.rankOf(other.id) > rank);
      if (after) high = mid;
      else low = mid + 1;
    }
    return low;
  }
}
