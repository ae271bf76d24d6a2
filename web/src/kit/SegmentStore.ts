import type { CaptionSegment, SegmentStoreConfiguration, SpeechTimeoutProgress } from './types';

/**
 * Changes merged into a record. A key that is present with the value undefined removes that
 * field: a message that lacks a field leaves the record without it.
 */
export type SegmentChanges = {
  [K in Exclude<keyof CaptionSegment, 'id'>]?: CaptionSegment[K] | undefined;
};

/** Mean log-probability below which a finished transcript is too unsure to show: ln 0.2. */
const MIN_MEAN_LOGPROB = Math.log(0.2);

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Marks a payload whose field has the wrong type; such a payload changes nothing. */
const INVALID = Symbol('invalid');

/** Reads an optional field; null counts as absent, any other wrong type makes the payload invalid. */
function optionalNumber(fields: Fields, key: string): number | undefined | typeof INVALID {
  const value = fields[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === 'number' ? value : INVALID;
}

function optionalString(fields: Fields, key: string): string | undefined | typeof INVALID {
  const value = fields[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === 'string' ? value : INVALID;
}

function optionalBoolean(fields: Fields, key: string): boolean | undefined | typeof INVALID {
  const value = fields[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === 'boolean' ? value : INVALID;
}

function requiredString(fields: Fields, key: string): string | undefined {
  const value = fields[key];
  return typeof value === 'string' ? value : undefined;
}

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
 * The captions of one overlay: turns the events of its feed into caption records and keeps the
 * visible ones in display order (time, then first insertion).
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

  /** Applies one translation-stream message; only a translation overlay's store reacts. */
  handleMessage(message: unknown): void {
    const configuration = this.configuration;
    if (configuration.type !== 'translation' || !isObject(message)) return;
    const type = message.type;
    const bubbleId = requiredString(message, 'bubble_id');
    if (typeof type !== 'string' || bubbleId === undefined) return;

    switch (type) {
      case 'speech_started': {
        const timestamp = optionalNumber(message, 'timestamp');
        if (timestamp === INVALID) return;
        this.updateListeningBubble(bubbleId, timestamp);
        return;
      }
      case 'transcribing': {
        const duration = optionalNumber(message, 'duration');
        if (duration === INVALID) return;
        this.updateSegment(bubbleId, { status: 'transcribing', duration });
        return;
      }
    }

    // The remaining messages concern one language, or every language when they name none.
    if ('language' in message && message.language !== configuration.language) return;
    switch (type) {
      case 'translation_streaming_start': {
        const timestamp = optionalNumber(message, 'timestamp');
        if (timestamp === INVALID) return;
        this.updateSegment(bubbleId, { status: 'streaming', timestamp });
        return;
      }
      case 'translation_streaming': {
        const text = optionalString(message, 'translated_text');
        if (text === INVALID) return;
        this.updateSegment(bubbleId, { status: 'streaming', text });
        return;
      }
      case 'translation_complete': {
        const timestamp = optionalNumber(message, 'timestamp');
        const text = optionalString(message, 'translated_text');
        const duration = optionalNumber(message, 'duration');
        const audible = optionalBoolean(message, 'is_audible');
        if (timestamp === INVALID || text === INVALID || duration === INVALID || audible === INVALID) return;
        this.updateSegment(bubbleId, { timestamp, text, duration, status: 'complete', is_audible: audible });
        return;
      }
      case 'transcription_error':
        console.log(`Transcription error for bubble ${bubbleId}:`, message.error);
        this.removeSegment(bubbleId);
        return;
    }
  }

  /** Applies one realtime-service event; only the speaker-caption store reacts. */
  handleRealtimeAPIMessage(event: unknown): void {
    if (this.configuration.type !== 'transcription' || !isObject(event)) return;
    switch (event.type) {
      case 'input_audio_buffer.speech_started': {
        const itemId = requiredString(event, 'item_id');
        if (itemId !== undefined) this.updateListeningBubble(itemId, Date.now());
        return;
      }
      case 'input_audio_buffer.speech_stopped':
        this.clearListening();
        return;
      case 'input_audio_buffer.committed': {
        const itemId = requiredString(event, 'item_id');
        if (itemId === undefined) return;
        const existing = this.segments.get(itemId);
        const duration =
          existing && typeof existing.timestamp === 'number' && existing.timestamp !== 0
            ? (Date.now() - existing.timestamp) / 1000
            : 0;
        this.updateSegment(itemId, { status: 'transcribing', duration });
        return;
      }
      case 'conversation.item.added': {
        const itemId = isObject(event.item) ? requiredString(event.item, 'id') : undefined;
        if (itemId === undefined) {
          console.warn('Received conversation.item.added event without item.id');
          return;
        }
        this.updateSegment(itemId, { status: 'streaming' });
        return;
      }
      case 'conversation.item.input_audio_transcription.delta': {
        const itemId = requiredString(event, 'item_id');
        const delta = event.delta;
        if (itemId === undefined || typeof delta !== 'string' || delta === '') return;
        const existing = this.segments.get(itemId);
        if (!existing) {
          console.warn('received delta for unknown segment', itemId);
          return;
        }
        this.updateSegment(itemId, { text: (existing.text ?? '') + delta, status: 'streaming' });
        return;
      }
      case 'conversation.item.input_audio_transcription.completed': {
        const itemId = requiredString(event, 'item_id');
        const transcript = optionalString(event, 'transcript');
        if (itemId === undefined || transcript === INVALID) return;
        const audible = this.isConfident(event.logprobs, transcript);
        if (audible === INVALID) return;
        this.updateSegment(itemId, { status: 'complete', text: transcript, is_audible: audible });
        return;
      }
    }
  }

  /**
   * Shows (or, with null, removes) the speech-time progress on a still-listening bubble. Takes the
   * relayed payload as it comes; anything but null or a progress record changes nothing.
   */
  updateSpeechTimeout(progress: SpeechTimeoutProgress | null | unknown): void {
    const id = this.listeningBubbleId;
    const current = id === null ? undefined : this.segments.get(id);
    if (id === null || current?.status !== 'listening') return;
    if (progress === null) {
      this.updateSegment(id, { speechTimeoutRemainingMs: undefined, speechTimeoutTotalMs: undefined });
      return;
    }
    if (!isObject(progress)) return;
    const { remainingMs, totalMs } = progress;
    if (typeof remainingMs !== 'number' || typeof totalMs !== 'number') return;
    this.updateSegment(id, { speechTimeoutRemainingMs: remainingMs, speechTimeoutTotalMs: totalMs });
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

  /** Whether a finished transcript is sure enough to show, or INVALID for a malformed list. */
  private isConfident(logprobs: unknown, transcript: string | undefined): boolean | typeof INVALID {
    if (logprobs === undefined || logprobs === null) return true;
    if (!Array.isArray(logprobs)) return INVALID;
    if (logprobs.length === 0) return true;
    let sum = 0;
    for (const entry of logprobs) {
      if (!isObject(entry) || typeof entry.logprob !== 'number') return INVALID;
      sum += entry.logprob;
    }
    const mean = sum / logprobs.length;
    if (mean < MIN_MEAN_LOGPROB) {
      console.log(`Rejecting transcription with low avg logprob (${mean}): ${transcript}`);
      return false;
    }
    return true;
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
