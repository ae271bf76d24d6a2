// The program's own events between windows: one table of names, what each payload is sent as, which
// windows send it, and how a listening window checks it. The main window's relay sends them; the caption overlays listen.
import { INVALID, isObject, type Invalid } from './kit/payloadFields';
import { parseRealtimeEvent, parseSpeechTimeoutProgress, type RealtimeCaptionEvent } from './kit/realtimeAdapter';
import type { RealtimeEvent } from './kit/realtimeTypes';
import { parseStreamMessage, type StreamCaptionMessage } from './kit/streamAdapter';
import type { StreamMessage } from './kit/TranslationStreamClient';
import type { ConnectionState, ConnectionStatus, SpeechTimeoutProgress } from './kit/types';
import { emit, listen, type Listening } from './shell';
import { MAIN_WINDOW, OVERLAY_LABEL_PREFIX } from './windowLabels';

/**
 * One event's payload: sent as `Sent` and, since another page sent it and nothing checked it on the
 * way, read by the listening window with `parse` into `Received` (or INVALID, which no listener sees).
 */
interface Contract<Sent, Received> {
  readonly parse: (payload: unknown) => Received | Invalid;
  /** Which windows may send it, by the label the shell names as the sender. */
  readonly from: (sender: string) => boolean;
  /** Carries the sent type only; never set. */
  readonly sent?: Sent;
}

/** Captions and connection states: only the main window has them, an overlay's copy is a forgery. */
const fromMainWindow = (sender: string) => sender === MAIN_WINDOW;
/** Announcements: only overlays make them. */
const fromAnOverlay = (sender: string) => sender.startsWith(OVERLAY_LABEL_PREFIX);

function contract<Sent, Received>(
  parse: (payload: unknown) => Received | Invalid,
  from: (sender: string) => boolean = fromMainWindow,
): Contract<Sent, Received> {
  return { parse, from };
}

/**
 * The translation stream's status, kept whole but only with fields of the right type; INVALID for a
 * payload that is no status at all.
 */
function parseConnectionStatus(payload: unknown): ConnectionStatus | Invalid {
  if (!isObject(payload)) return INVALID;
  const { state, error, reconnectCountdown } = payload;
  const status: { -readonly [K in keyof ConnectionStatus]: ConnectionStatus[K] } = {};
  // An unknown state text is kept: the banner says it does not know it.
  if (typeof state === 'string') status.state = state as ConnectionState;
  if (typeof error === 'string') status.error = error;
  if (typeof reconnectCountdown === 'number' && Number.isFinite(reconnectCountdown)) {
    status.reconnectCountdown = reconnectCountdown;
  }
  return status;
}

const PEER_STATES: readonly RTCPeerConnectionState[] = ['new', 'connecting', 'connected', 'disconnected', 'failed', 'closed'];

/** The realtime link's state; undefined for one this page does not know, which the overlay shows as such. */
function parsePeerState(payload: unknown): RTCPeerConnectionState | undefined {
  return PEER_STATES.find((state) => state === payload);
}

/** Event name -> payload contract. Messages and link events go out exactly as their managers handed them over. */
const KELVARA_EVENTS = {
  'kelvara:websocket-message': contract<StreamMessage, StreamCaptionMessage>(parseStreamMessage),
  'kelvara:realtime-message': contract<RealtimeEvent, RealtimeCaptionEvent>(parseRealtimeEvent),
  'kelvara:connection-status': contract<ConnectionStatus, ConnectionStatus>(parseConnectionStatus),
  'kelvara:peer-connection-state': contract<RTCPeerConnectionState, RTCPeerConnectionState | undefined>(parsePeerState),
  'kelvara:speech-timeout-progress': contract<SpeechTimeoutProgress | null, SpeechTimeoutProgress | null>(
    parseSpeechTimeoutProgress,
  ),
  'kelvara:overlay-ready': contract<undefined, undefined>(() => undefined, fromAnOverlay),
} as const;

type KelvaraEvents = typeof KELVARA_EVENTS;
export type KelvaraEventName = keyof KelvaraEvents;
/** What the sending window hands over. */
export type SentPayload<K extends KelvaraEventName> = KelvaraEvents[K] extends Contract<infer S, unknown> ? S : never;
/** What a listener receives, checked. */
export type ReceivedPayload<K extends KelvaraEventName> = KelvaraEvents[K] extends Contract<unknown, infer R> ? R : never;

/** Sends one of the program's events to every window. */
export function emitKelvara<K extends KelvaraEventName>(event: K, payload: SentPayload<K>): Promise<void> {
  return emit(event, payload);
}

/**
 * Listens to one of the program's events from the windows that send it. Each payload is checked here,
 * once: the handler gets it typed, and a payload that fails the check, or comes from a window that does
 * not send this event, is dropped.
 */
export function listenKelvara<K extends KelvaraEventName>(
  event: K,
  handler: (payload: ReceivedPayload<K>) => void,
): Listening {
  const { parse, from } = KELVARA_EVENTS[event] as Contract<unknown, ReceivedPayload<K>>;
  return listen<unknown>(
    event,
    (e) => {
      const payload = parse(e.payload);
      if (payload !== INVALID) handler(payload);
    },
    { from },
  );
}
