import type { ConnectionState, ConnectionStatus } from '../kit/types';

const PEER_STATES: Record<RTCPeerConnectionState, ConnectionState> = {
  new: 'connecting',
  connecting: 'connecting',
  connected: 'connected',
  disconnected: 'disconnected',
  failed: 'error',
  closed: 'error',
};

/** The realtime link's peer-connection state as a feed status: the state alone, or none for an unknown one. */
export function peerStateToStatus(peerState: RTCPeerConnectionState | undefined): ConnectionStatus {
  return peerState === undefined ? {} : { state: PEER_STATES[peerState] };
}

/** Whether the panel, the header and the scroll bar show. */
export function isBackgroundShown(transparency: boolean, pointerInside: boolean, status: ConnectionStatus): boolean {
  if (!transparency || pointerInside) return true;
  if ((status.reconnectCountdown ?? 0) > 0) return true;
  return status.state === 'connecting' || status.state === 'error' || status.state === 'disconnected';
}
