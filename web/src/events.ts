// The program's own events between windows: one table of names and payload types, shared by the main
// window's relay (sender) and the caption overlays (listeners).
import { emit, listen, type Listening } from './shell';
import type { ConnectionStatus, SpeechTimeoutProgress } from './kit/types';

/** A message of the translation stream or an event of the realtime link, passed on as received. */
export type RelayedMessage = Record<string, unknown>;

/** The realtime link's peer-connection state ("new", "connecting", "connected", ...). */
export type PeerConnectionState = string;

/** Event name -> payload. */
export interface KelvaraEvents {
  'kelvara:websocket-message': RelayedMessage;
  'kelvara:realtime-message': RelayedMessage;
  'kelvara:connection-status': ConnectionStatus;
  'kelvara:peer-connection-state': PeerConnectionState;
  'kelvara:speech-timeout-progress': SpeechTimeoutProgress | null;
  'kelvara:overlay-ready': undefined;
}

export type KelvaraEventName = keyof KelvaraEvents;

export const KelvaraEvent = {
  WebSocketMessage: 'kelvara:websocket-message',
  RealtimeMessage: 'kelvara:realtime-message',
  ConnectionStatus: 'kelvara:connection-status',
  PeerConnectionState: 'kelvara:peer-connection-state',
  SpeechTimeoutProgress: 'kelvara:speech-timeout-progress',
  OverlayReady: 'kelvara:overlay-ready',
} as const satisfies Record<string, KelvaraEventName>;

/** Sends one of the program's events to every window. */
export function emitKelvara<K extends KelvaraEventName>(event: K, payload: KelvaraEvents[K]): Promise<void> {
  return emit(event, payload);
}

/**
 * Listens to one of the program's events from every window. The payload should be `KelvaraEvents[K]`,
 * but it arrives as another page sent it and nothing checked it on the way, so it is handed over as
 * unknown: read it with care.
 */
export function listenKelvara<K extends KelvaraEventName>(
  event: K,
  handler: (payload: unknown) => void,
): Listening {
  return listen<unknown>(event, (e) => handler(e.payload));
}
