import type { ConnectionState, ConnectionStatus } from '../kit/types';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The translation stream's status as another window sent it, kept whole but only with fields of the
 * right type; null for a payload that is no status at all (it is then ignored).
 */
export function toConnectionStatus(payload: unknown): ConnectionStatus | null {
  if (!isObject(payload)) return null;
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

const PEER_STATES: Record<string, ConnectionState> = {
  new: 'connecting',
  connecting: 'connecting',
  connected: 'connected',
  disconnected: 'disconnected',
  failed: 'error',
  closed: 'error',
};

/** The realtime link's peer-connection state as a feed status: the state alone, or none for an unknown one. */
export function peerStateToStatus(peerState: unknown): ConnectionStatus {
  const state = typeof peerState === 'string' && Object.hasOwn(PEER_STATES, peerState) ? PEER_STATES[peerState] : undefined;
  return state ? { state } : {};
}

/** Whether the panel, the header and the scroll bar show. */
export function isBackgroundShown(transparency: boolean, pointerInside: boolean, status: ConnectionStatus): boolean {
  if (!transparency || pointerInside) return true;
  if ((status.reconnectCountdown ?? 0) > 0) return true;
  return status.state === 'connecting' || status.state === 'error' || status.state === 'disconnected';
}
