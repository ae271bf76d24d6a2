// Passes the live session's callbacks on to the caption overlays as the program's own events, and
// answers each overlay's announcement with the current connection states (and the service's last
// session report).
import { emitKelvara, listenKelvara, type SentPayload } from '../events';
import type { UnlistenFn } from '../shell';

// Payloads go out exactly as handed over. Nobody waits for a relayed emit and a failed one is simply
// lost: the next message or status replaces it.
function send(promise: Promise<void>): void {
  promise.catch(() => {});
}

// The service's last report of its session (which speaker language it transcribes): an overlay that
// opens later gets it with the answer to its announcement.
let lastSessionReport: SentPayload<'kelvara:realtime-message'> | undefined;

/** One function per session callback; each emits its event at once. */
export const overlayRelay = {
  onWebSocketMessage(message: SentPayload<'kelvara:websocket-message'>): void {
    send(emitKelvara('kelvara:websocket-message', message));
  },
  onRealtimeMessage(event: SentPayload<'kelvara:realtime-message'>): void {
    if (event.type === 'session.created' || event.type === 'session.updated') lastSessionReport = event;
    send(emitKelvara('kelvara:realtime-message', event));
  },
  onConnectionStatus(status: SentPayload<'kelvara:connection-status'>): void {
    send(emitKelvara('kelvara:connection-status', status));
  },
  onConnectionState(state: SentPayload<'kelvara:peer-connection-state'>): void {
    send(emitKelvara('kelvara:peer-connection-state', state));
  },
  onSpeechTimeoutProgress(progress: SentPayload<'kelvara:speech-timeout-progress'>): void {
    send(emitKelvara('kelvara:speech-timeout-progress', progress));
  },
};

/** Where the answer to an overlay's announcement comes from. */
export interface OverlayReadySources {
  /** The translation stream's status ("disconnected" when there is no stream). */
  queryConnectionStatus(): SentPayload<'kelvara:connection-status'>;
  /** The realtime link's current peer-connection state. */
  queryConnectionState(): SentPayload<'kelvara:peer-connection-state'>;
}

/**
 * Answers every "kelvara:overlay-ready" with the stream's state, then the peer state, to every
 * overlay. Call it when a presentation starts; the returned function stops answering (when the
 * presentation ends) and may be called before the listener is in place.
 *
 * Announcements that come while an answer is still on its way are answered once, when it has been
 * sent: every overlay that announced itself still hears the states after its announcement, and a
 * window that repeats its announcement cannot make this window send a copy to every overlay for each.
 */
export function answerOverlayAnnouncements(sources: OverlayReadySources): UnlistenFn {
  let stopped = false;
  let sending = false;
  let again = false;
  const answer = () => {
    sending = true;
    const { state } = sources.queryConnectionStatus();
    const sent = [
      emitKelvara('kelvara:connection-status', { state }),
      emitKelvara('kelvara:peer-connection-state', sources.queryConnectionState()),
    ];
    if (lastSessionReport) sent.push(emitKelvara('kelvara:realtime-message', lastSessionReport));
    void Promise.allSettled(sent).then(() => {
      sending = false;
      if (again && !stopped) {
        again = false;
        answer();
      }
    });
  };
  const stop = listenKelvara('kelvara:overlay-ready', () => {
    if (sending) again = true;
    else answer();
  });
  stop.registered.catch((error: unknown) => console.error('Failed to listen for overlay announcements:', error));
  // The report belongs to the presentation that ends here.
  return () => {
    stopped = true;
    lastSessionReport = undefined;
    stop();
  };
}
