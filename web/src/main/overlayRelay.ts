// Passes the live session's callbacks on to the caption overlays as the program's own events, and
// answers each overlay's announcement with the current connection states.
import { emitKelvara, KelvaraEvent, listenKelvara, type PeerConnectionState, type RelayedMessage } from '../events';
import type { ConnectionStatus, SpeechTimeoutProgress } from '../kit/types';
import type { UnlistenFn } from '../shell';

// Payloads go out exactly as handed over. Nobody waits for an emit and a failed one is simply lost:
// the next message or status replaces it.
function send(promise: Promise<void>): void {
  promise.catch(() => {});
}

/** One function per session callback; each emits its event at once. */
export const overlayRelay = {
  onWebSocketMessage(message: RelayedMessage): void {
    send(emitKelvara(KelvaraEvent.WebSocketMessage, message));
  },
  onRealtimeMessage(event: RelayedMessage): void {
    send(emitKelvara(KelvaraEvent.RealtimeMessage, event));
  },
  onConnectionStatus(status: ConnectionStatus): void {
    send(emitKelvara(KelvaraEvent.ConnectionStatus, status));
  },
  onConnectionState(state: PeerConnectionState): void {
    send(emitKelvara(KelvaraEvent.PeerConnectionState, state));
  },
  onSpeechTimeoutProgress(progress: SpeechTimeoutProgress | null): void {
    send(emitKelvara(KelvaraEvent.SpeechTimeoutProgress, progress));
  },
};

/** Where the answer to an overlay's announcement comes from. */
export interface OverlayReadySources {
  /** The translation stream's status ("disconnected" when there is no stream). */
  queryConnectionStatus(): ConnectionStatus;
  /** The realtime link's current peer-connection state. */
  queryConnectionState(): PeerConnectionState;
}

/**
 * Answers every "kelvara:overlay-ready" with the stream's state, then the peer state, to every
 * overlay. Call it when a presentation starts; the returned function stops answering (when the
 * presentation ends) and may be called before the listener is in place.
 */
export function answerOverlayAnnouncements(sources: OverlayReadySources): UnlistenFn {
  const stop = listenKelvara(KelvaraEvent.OverlayReady, () => {
    const { state } = sources.queryConnectionStatus();
    send(emitKelvara(KelvaraEvent.ConnectionStatus, { state }));
    send(emitKelvara(KelvaraEvent.PeerConnectionState, sources.queryConnectionState()));
  });
  stop.registered.catch((error: unknown) => console.error('Failed to listen for overlay announcements:', error));
  return stop;
}
