import { useEffect } from 'react';
import { flushSync } from 'react-dom';
import { emitKelvara, listenKelvara, type KelvaraEventName, type ReceivedPayload } from '../events';
import type { UseSegmentsResult } from '../kit/useSegments';
import type { ConnectionStatus, SegmentStoreConfiguration } from '../kit/types';
import type { Listening } from '../shell';
import { peerStateToStatus } from './overlayStatus';

type Handlers = Pick<UseSegmentsResult, 'handleMessage' | 'handleRealtimeAPIMessage' | 'handleSpeechTimeoutProgress'>;

const TORN_DOWN = Symbol('torn down');

/**
 * A caption event is drawn in the task that delivered it. Left to React's scheduler, the drawing
 * would run in a later task, and a frame starting in between would go out without the change.
 */
function drawnAtOnce<T>(handler: (payload: T) => void): (payload: T) => void {
  return (payload) => flushSync(() => handler(payload));
}

/**
 * Registers the overlay's listeners one after the other and then announces the overlay to the main
 * window, whose answer therefore always finds them in place. A failed step stops the set-up (what
 * is registered stays); tearing the page down removes every listener.
 */
export function useOverlayEvents(
  kind: SegmentStoreConfiguration['type'],
  setStatus: (status: ConnectionStatus) => void,
  { handleMessage, handleRealtimeAPIMessage, handleSpeechTimeoutProgress }: Handlers,
): void {
  useEffect(() => {
    let active = true;
    const listeners: Listening[] = [];
    const register = async <K extends KelvaraEventName>(event: K, handler: (payload: ReceivedPayload<K>) => void) => {
      const listener = listenKelvara(event, handler);
      listeners.push(listener);
      await listener.registered;
      if (!active) throw TORN_DOWN;
    };

    // Errors are caught inside, so nothing is left to wait for.
    void (async () => {
      try {
        if (kind === 'transcription') {
          await register('kelvara:peer-connection-state', (state) => setStatus(peerStateToStatus(state)));
        } else {
          await register('kelvara:connection-status', setStatus);
        }
        await register('kelvara:speech-timeout-progress', drawnAtOnce(handleSpeechTimeoutProgress));
        await register('kelvara:websocket-message', drawnAtOnce(handleMessage));
        await register('kelvara:realtime-message', drawnAtOnce(handleRealtimeAPIMessage));
        await emitKelvara('kelvara:overlay-ready', undefined);
      } catch (error) {
        if (error !== TORN_DOWN) console.error('Failed to set up event listeners:', error);
      }
    })();

    return () => {
      active = false;
      for (const stop of listeners) stop();
    };
  }, [kind, setStatus, handleMessage, handleRealtimeAPIMessage, handleSpeechTimeoutProgress]);
}
