/** Shared types of the live session kit: caption records and the feed's connection status. */

export type SegmentStatus = 'listening' | 'transcribing' | 'streaming' | 'complete';

/**
 * One caption bubble. Records are values: a change always produces a new object, so views may
 * compare them by identity. `text`, `timestamp`, `duration` and `is_audible` are left out when the
 * message that set them lacked the field.
 */
export interface CaptionSegment {
  readonly id: string;
  readonly speaker_id: string;
  readonly text?: string;
  /** ms since the Unix epoch for local times; the backend's own unit for its times. */
  readonly timestamp?: number;
  readonly duration?: number;
  readonly avatar_seed: string;
  readonly status: SegmentStatus;
  /** false keeps the record out of the visible list. */
  readonly is_audible?: boolean;
  readonly speechTimeoutRemainingMs?: number;
  readonly speechTimeoutTotalMs?: number;
}

/** Which feed a caption store follows. */
export type SegmentStoreConfiguration =
  | { readonly type: 'transcription' }
  | { readonly type: 'translation'; readonly language: string };

/** Progress of the maximum speech time, as the realtime link reports it. */
export interface SpeechTimeoutProgress {
  readonly remainingMs: number;
  readonly totalMs: number;
}

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'error';

/**
 * Status of a caption feed. `state` is absent when the overlay could not map the link's state to
 * one of ours; absent fields are left out rather than set to undefined.
 */
export interface ConnectionStatus {
  readonly state?: ConnectionState;
  /** The last error text, kept until the feed is connected again. */
  readonly error?: string;
  /** Whole seconds until the next attempt (3, 2, 1) while a countdown runs. */
  readonly reconnectCountdown?: number;
}
