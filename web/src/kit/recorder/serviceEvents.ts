/** The realtime speech service's events as the recorder reads them and the updates it writes back. */
import type { RealtimeAudioConfigInput, RealtimeEvent, TranscriptionSettings, TurnDetection } from '../realtimeTypes';

export const DEFAULT_TRANSCRIPTION_MODEL = 'gpt-4o-transcribe';
/** The ids of the events the recorder makes up itself; no item of the service has them. */
export const FAKE_ID = { item_id: 'item_id_fake', event_id: 'event_id_fake' } as const;

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The event in one data channel frame; a frame that is not a JSON object is logged and dropped. */
export function parseServiceFrame(data: unknown): RealtimeEvent | undefined {
  if (typeof data !== 'string') {
    console.warn('Dropping a data channel message that is not text');
    return undefined;
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(data);
  } catch (error) {
    console.error('Dropping a data channel message that is not JSON:', error);
    return undefined;
  }
  if (!isObject(parsed)) {
    console.warn('Dropping a data channel message that is not a JSON object');
    return undefined;
  }
  // An event without a text type is read by nobody here, but it is still the service's event.
  return parsed;
}

/**
 * The `session.audio.input` a "session.created" or "session.updated" event reports, kept whatever
 * its form (readers check the members they use); undefined when the event has none.
 */
export function reportedAudioInput(event: RealtimeEvent): { input: unknown } | undefined {
  const session = isObject(event.session) ? event.session : undefined;
  const audio = session && isObject(session.audio) ? session.audio : undefined;
  return audio && 'input' in audio ? { input: audio.input } : undefined;
}

export function sessionUpdate(input: Record<string, unknown>) {
  return { type: 'session.update', session: { type: 'transcription', audio: { input } } };
}

/**
 * The transcription settings for a new speaker language (none: automatic detection): the ones the
 * service reported last with the language replaced, or the default model before any report.
 */
export function transcriptionFor(reported: unknown, code: string | null | undefined): TranscriptionSettings {
  let transcription: TranscriptionSettings;
  if (reported === undefined || reported === null) {
    // The warning's wording, stray "n" included, is the one the logs have always carried and are
    // searched for: it is not a name in this code.
    console.warn('Setting speaker language without an existing realtimeAudioConfign configuration');
    transcription = { language: code ?? undefined, model: DEFAULT_TRANSCRIPTION_MODEL };
  } else {
    const settings = isObject(reported) && isObject(reported.transcription) ? reported.transcription : {};
    transcription = { ...settings, language: code ?? undefined };
  }
  if (!code) delete transcription.language;
  return transcription;
}

/** The turn detection the service reported last, for a new call to ask for again. */
export function reportedTurnDetection(reported: unknown): TurnDetection | undefined {
  return isObject(reported) && isObject(reported.turn_detection) ? (reported.turn_detection as TurnDetection) : undefined;
}

/** The language and noise reduction the service reported last, for a new call to ask for again. */
export function reportedCallSettings(reported: unknown) {
  const input = isObject(reported) ? (reported as RealtimeAudioConfigInput) : undefined;
  return {
    speakerLanguage: isObject(input?.transcription) ? input.transcription.language : undefined,
    noiseReduction: isObject(input?.noise_reduction) ? input.noise_reduction.type : undefined,
  };
}
