// Reads the translation stream's messages as caption changes for a translation overlay's store.
import { INVALID, isObject, optionalBoolean, optionalNumber, optionalString, requiredString, type Invalid } from './payloadFields';
import type { SegmentStore } from './SegmentStore';

/**
 * A stream message as far as captions care. Fields the message lacked stay undefined: the record then
 * loses them. `language` undefined means the message concerns every language.
 */
export type StreamCaptionMessage =
  | { readonly type: 'speech_started'; readonly bubbleId: string; readonly timestamp?: number }
  | { readonly type: 'transcribing'; readonly bubbleId: string; readonly duration?: number }
  | {
      readonly type: 'translation_streaming_start';
      readonly bubbleId: string;
      readonly language?: string;
      readonly timestamp?: number;
    }
  | { readonly type: 'translation_streaming'; readonly bubbleId: string; readonly language?: string; readonly text?: string }
  | {
      readonly type: 'translation_complete';
      readonly bubbleId: string;
      readonly language?: string;
      readonly timestamp?: number;
      readonly text?: string;
      readonly duration?: number;
      readonly audible?: boolean;
    }
  | { readonly type: 'transcription_error'; readonly bubbleId: string; readonly language?: string; readonly error: unknown }
  /** Any other message of the stream (the speaker's own transcription among them): no caption changes. */
  | { readonly type: 'other' };

const OTHER: StreamCaptionMessage = { type: 'other' };

/**
 * Checks one message as it arrived from another window. A message that names a caption but has a field
 * of the wrong type is INVALID, as is anything that is not a message at all.
 */
export function parseStreamMessage(payload: unknown): StreamCaptionMessage | Invalid {
  if (!isObject(payload) || typeof payload.type !== 'string') return INVALID;
  const type = payload.type;
  const bubbleId = requiredString(payload, 'bubble_id');
  const captioned = [
    'speech_started',
    'transcribing',
    'translation_streaming_start',
    'translation_streaming',
    'translation_complete',
    'transcription_error',
  ];
  if (!captioned.includes(type)) return OTHER;
  if (bubbleId === undefined) return INVALID;

  if (type === 'speech_started') {
    const timestamp = optionalNumber(payload, 'timestamp');
    return timestamp === INVALID ? INVALID : { type, bubbleId, timestamp };
  }
  if (type === 'transcribing') {
    const duration = optionalNumber(payload, 'duration');
    return duration === INVALID ? INVALID : { type, bubbleId, duration };
  }

  // The rest concern one language when they name one; a name that is no text matches no overlay.
  let language: string | undefined;
  if ('language' in payload) {
    if (typeof payload.language !== 'string') return INVALID;
    language = payload.language;
  }
  switch (type) {
    case 'translation_streaming_start': {
      const timestamp = optionalNumber(payload, 'timestamp');
      return timestamp === INVALID ? INVALID : { type, bubbleId, language, timestamp };
    }
    case 'translation_streaming': {
      const text = optionalString(payload, 'translated_text');
      return text === INVALID ? INVALID : { type, bubbleId, language, text };
    }
    case 'translation_complete': {
      const timestamp = optionalNumber(payload, 'timestamp');
      const text = optionalString(payload, 'translated_text');
      const duration = optionalNumber(payload, 'duration');
      const audible = optionalBoolean(payload, 'is_audible');
      if (timestamp === INVALID || text === INVALID || duration === INVALID || audible === INVALID) return INVALID;
      return { type, bubbleId, language, timestamp, text, duration, audible };
    }
    default:
      return { type: 'transcription_error', bubbleId, language, error: payload.error };
  }
}

/** Applies one checked message; only a translation overlay's store follows the stream. */
export function applyStreamMessage(store: SegmentStore, message: StreamCaptionMessage): void {
  const configuration = store.configuration;
  if (configuration.type !== 'translation') return;
  switch (message.type) {
    case 'other':
      return;
    case 'speech_started':
      store.updateListeningBubble(message.bubbleId, message.timestamp);
      return;
    case 'transcribing':
      store.updateSegment(message.bubbleId, { status: 'transcribing', duration: message.duration });
      return;
  }

  if (message.language !== undefined && message.language !== configuration.language) return;
  switch (message.type) {
    case 'translation_streaming_start':
      store.updateSegment(message.bubbleId, { status: 'streaming', timestamp: message.timestamp });
      return;
    case 'translation_streaming':
      store.updateSegment(message.bubbleId, { status: 'streaming', text: message.text });
      return;
    case 'translation_complete': {
      const { timestamp, text, duration, audible } = message;
      store.updateSegment(message.bubbleId, { timestamp, text, duration, status: 'complete', is_audible: audible });
      return;
    }
    case 'transcription_error':
      console.log(`Transcription error for bubble ${message.bubbleId}:`, message.error);
      store.removeSegment(message.bubbleId);
      return;
  }
}
