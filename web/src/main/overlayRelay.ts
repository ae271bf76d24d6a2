// Passes the live session's callbacks on to the caption overlays as the program's own events, and
// answers each overlay's announcement with the current connection states (and the service's last
// session report).
import { emitKelvara, listenKelvara, type KelvaraEventName, type SentPayload } from '../events';
import { fitCaptionToEventCap } from './fitCaption';
import type { UnlistenFn } from '../shell';

// Payloads go out as handed over, a caption too long for one event cut to fit. Nobody waits for an
// emit and a failed one is lost (the next message or status replaces it), but said once in the log;
// the promise settles when the emit has been answered, whatever its outcome.
function send<K extends KelvaraEventName>(event: K, payload: SentPayload<K>): Promise<void> {
  return emitKelvara(event, payload).catch((error: unknown) => {
    console.warn(`Event ${event} was not relayed:`, error);
  });
}

// The service's last report of its session (which speaker language it transcribes): an overlay that
// opens later gets it with the answer to its announcement.
let lastSessionReport: SentPayload<'kelvara:realtime-message'> | undefined;

/** One function per session callback; each emits its event at once. */
export const overlayRelay = {
  onWebSocketMessage(message: SentPayload<'kelvara:websocket-message'>): void {
    void send('kelvara:websocket-message', fitCaptionToEventCap('kelvara:websocket-message', message));
  },
  onRealtimeMessage(event: SentPayload<'kelvara:realtime-message'>): void {
    if (event.type === 'session.created' || event.type === 'session.updated') lastSessionReport = event;
    void send('kelvara:realtime-message', fitCaptionToEventCap('kelvara:realtime-message', event));
  },
  onConnectionStatus(status: SentPayload<'kelvara:connection-status'>): void {
    void send('kelvara:connection-status', status);
  },
  onConnectionState(state: SentPayload<'kelvara:peer-connection-state'>): void {
    void send('kelvara:peer-connection-state', state);
  },
  onSpeechTimeoutProgress(progress: SentPayload<'kelvara:speech-timeout-progress'>): void {
    void send('kelvara:speech-timeout-progress', progress);
  },
};

/** Forgets the last session report: the start that heard it ended without a presentation. */
export function forgetSessionReport(): void {
  lastSessionReport = undefined;
}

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
    const sent = [send('kelvara:connection-status', { state }), send('kelvara:peer-connection-state', sources.queryConnectionState())];
    if (lastSessionReport) sent.push(send('kelvara:realtime-message', lastSessionReport));
    void Promise.all(sent).then(() => {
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
    forgetSessionReport();
    stop();
  };
}
