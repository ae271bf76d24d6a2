// Reads the realtime speech service's events as caption changes for the speaker-caption store.
import { INVALID, isObject, optionalString, requiredId, type Invalid } from './payloadFields';
import type { SegmentStore } from './SegmentStore';
import type { SpeechTimeoutProgress } from './types';

/** Mean log-probability below which a finished transcript is too unsure to show: ln 0.2. */
const MIN_MEAN_LOGPROB = Math.log(0.2);

/** A service event as far as captions care. */
export type RealtimeCaptionEvent =
  | { readonly type: 'input_audio_buffer.speech_started'; readonly itemId: string }
  | { readonly type: 'input_audio_buffer.speech_stopped' }
  | { readonly type: 'input_audio_buffer.committed'; readonly itemId: string }
  /** The id is undefined when the service left it out: the store warns and changes nothing. */
  | { readonly type: 'conversation.item.added'; readonly itemId: string | undefined }
  | { readonly type: 'conversation.item.input_audio_transcription.delta'; readonly itemId: string; readonly delta: string }
  | {
      readonly type: 'conversation.item.input_audio_transcription.completed';
      readonly itemId: string;
      readonly transcript?: string;
      readonly logprobs?: readonly number[];
    }
  /**
   * The service's report of its session ("session.created", "session.updated"): the speaker
   * language it transcribes, undefined when it detects the language itself. No caption changes.
   */
  | { readonly type: 'session'; readonly language: string | undefined }
  /** Any other event (errors, finished items): no caption changes. */
  | { readonly type: 'other' };

const OTHER: RealtimeCaptionEvent = { type: 'other' };

/** The `logprob` of every entry, undefined for no list, or INVALID for a malformed one. */
function readLogprobs(value: unknown): readonly number[] | undefined | Invalid {
  if (value === undefined || value === null) return undefined;
  if (!Array.isArray(value)) return INVALID;
  const logprobs: number[] = [];
  for (const entry of value as unknown[]) {
    if (!isObject(entry) || typeof entry.logprob !== 'number') return INVALID;
    logprobs.push(entry.logprob);
  }
  return logprobs;
}

/**
 * Checks one event as it arrived from another window. An event that names a caption but lacks its id
 * (or has one longer than any id) or has a field of the wrong type is INVALID, as is anything that is
 * not an object.
 */
export function parseRealtimeEvent(payload: unknown): RealtimeCaptionEvent | Invalid {
  if (!isObject(payload)) return INVALID;
  const type = payload.type;
  switch (type) {
    case 'input_audio_buffer.speech_stopped':
      return { type };
    case 'input_audio_buffer.speech_started':
    case 'input_audio_buffer.committed': {
      const itemId = requiredId(payload, 'item_id');
      return itemId === undefined ? INVALID : { type, itemId };
    }
    case 'conversation.item.added':
      return { type, itemId: isObject(payload.item) ? requiredId(payload.item, 'id') : undefined };
    case 'conversation.item.input_audio_transcription.delta': {
      const itemId = requiredId(payload, 'item_id');
      const delta = payload.delta;
      return itemId === undefined || typeof delta !== 'string' ? INVALID : { type, itemId, delta };
    }
    case 'conversation.item.input_audio_transcription.completed': {
      const itemId = requiredId(payload, 'item_id');
      const transcript = optionalString(payload, 'transcript');
      const logprobs = readLogprobs(payload.logprobs);
      if (itemId === undefined || transcript === INVALID || logprobs === INVALID) return INVALID;
      return { type, itemId, transcript, logprobs };
    }
    case 'session.created':
    case 'session.updated': {
      const session = isObject(payload.session) ? payload.session : {};
      const audio = isObject(session.audio) ? session.audio : {};
      const input = isObject(audio.input) ? audio.input : {};
      const transcription = isObject(input.transcription) ? input.transcription : {};
      return { type: 'session', language: typeof transcription.language === 'string' ? transcription.language : undefined };
    }
    default:
      return OTHER;
  }
}

/** The link's report of the maximum speech time: a progress record, or null when its timer is cleared. */
export function parseSpeechTimeoutProgress(payload: unknown): SpeechTimeoutProgress | null | Invalid {
  if (payload === null) return null;
  if (!isObject(payload)) return INVALID;
  const { remainingMs, totalMs } = payload;
  return typeof remainingMs === 'number' && typeof totalMs === 'number' ? { remainingMs, totalMs } : INVALID;
}

/** Whether a finished transcript is sure enough to show. */
function isConfident(logprobs: readonly number[] | undefined, transcript: string | undefined): boolean {
  if (logprobs === undefined || logprobs.length === 0) return true;
  const mean = logprobs.reduce((sum, logprob) => sum + logprob, 0) / logprobs.length;
  if (mean < MIN_MEAN_LOGPROB) {
    console.log(`Rejecting transcription with low avg logprob (${mean}): ${transcript}`);
    return false;
  }
  return true;
}

/** Applies one checked event; only the speaker-caption store follows the realtime link. */
export function applyRealtimeEvent(store: SegmentStore, event: RealtimeCaptionEvent): void {
  if (store.configuration.type !== 'transcription') return;
  switch (event.type) {
    case 'input_audio_buffer.speech_started':
      store.updateListeningBubble(event.itemId, Date.now());
      return;
    case 'input_audio_buffer.speech_stopped':
      store.clearListening();
      return;
    case 'input_audio_buffer.committed': {
      // Seconds since the bubble opened: a commit forced at the maximum speech time finds it listening.
      const existing = store.segments.get(event.itemId);
      const duration =
        existing && typeof existing.timestamp === 'number' && existing.timestamp !== 0
          ? (Date.now() - existing.timestamp) / 1000
          : 0;
      store.updateSegment(event.itemId, { status: 'transcribing', duration });
      return;
    }
    case 'conversation.item.added':
      if (event.itemId === undefined) {
        console.warn('Received conversation.item.added event without item.id');
        return;
      }
      store.updateSegment(event.itemId, { status: 'streaming' });
      return;
    case 'conversation.item.input_audio_transcription.delta': {
      if (event.delta === '') return;
      const existing = store.segments.get(event.itemId);
      if (!existing) {
        console.warn('received delta for unknown segment', event.itemId);
        return;
      }
      store.updateSegment(event.itemId, { text: (existing.text ?? '') + event.delta, status: 'streaming' });
      return;
    }
    case 'conversation.item.input_audio_transcription.completed': {
      const audible = isConfident(event.logprobs, event.transcript);
      store.updateSegment(event.itemId, { status: 'complete', text: event.transcript, is_audible: audible });
      return;
    }
    case 'session':
    case 'other':
      return;
  }
}
