/** Types of the realtime speech link: callbacks, service events and the settings it sends. */
import type { SpeechTimeoutProgress } from './types';

/**
 * One event of the realtime speech service as it arrived on the data channel: any JSON object.
 * Every service event carries a text `type`, but one that does not is still passed on.
 */
export interface RealtimeEvent {
  readonly type?: unknown;
  readonly [member: string]: unknown;
}

export type NoiseReductionMode = 'off' | 'near_field' | 'far_field';

export interface TurnDetection {
  type: string;
  [member: string]: unknown;
}

export interface TranscriptionSettings {
  language?: string | null;
  model?: string;
  [member: string]: unknown;
}

/** The `session.audio.input` object the service reports in "session.created" and "session.updated". */
export interface RealtimeAudioConfigInput {
  transcription?: TranscriptionSettings | null;
  turn_detection?: TurnDetection | null;
  noise_reduction?: { type: string | null; [member: string]: unknown } | null;
  [member: string]: unknown;
}

/** The capture device in use; no id when nothing is captured. */
export interface DeviceRecord {
  deviceId?: string;
  deviceLabel: string;
}

export interface RealtimeCallbacks {
  onRealtimeMessage: (event: RealtimeEvent) => void;
  onTrackEnded: () => void;
  onConnectionState?: (state: RTCPeerConnectionState) => void;
  onDeviceUpdate?: (device: DeviceRecord) => void;
  onStaleDeviceId?: (deviceId: string) => void;
  onSpeechTimeoutProgress?: (progress: SpeechTimeoutProgress | null) => void;
}

/** Where the link talks to and as whom; kept after a successful connect for reconnections. */
export interface RealtimeSessionParams {
  backendUrl: string;
  /** The realtime speech service's call endpoint (the complete address). */
  realtimeCallsUrl: string;
  authToken: string;
  sessionId: string;
}

export interface AudioRecorderStartOptions extends RealtimeSessionParams {
  /** Empty or absent: the default device. */
  deviceId?: string | null;
  /** A language code, or absent for automatic detection. */
  speakerLanguage?: string | null;
  turnDetection?: TurnDetection | null;
  noiseReduction: NoiseReductionMode;
}
