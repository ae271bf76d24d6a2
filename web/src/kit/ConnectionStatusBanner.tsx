import type { CSSProperties } from 'react';
import { CAPTION_FONT_FAMILY } from './captionLook';
import type { ConnectionStatus } from './types';
import { useStyleSheet } from './useStyleSheet';

export type ConnectionStatusBannerProps = ConnectionStatus;

const BANNER_KEYFRAMES = `
@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
@keyframes pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.7; } }
`;

function secondsText(seconds: number): string {
  return `${seconds} second${seconds === 1 ? '' : 's'}`;
}

/** The banner text for a connection status. */
export function connectionStatusText({ state, error, reconnectCountdown }: ConnectionStatus): string {
  const counting = typeof reconnectCountdown === 'number' && reconnectCountdown > 0;
  switch (state) {
    case 'connecting':
      return 'Connecting to server...';
    case 'disconnected':
      return counting ? `Reconnecting in ${secondsText(reconnectCountdown)}...` : 'Disconnected from server';
    case 'error': {
      const text = error ?? 'Connection error';
      return counting ? `${text} - Retrying in ${secondsText(reconnectCountdown)}...` : text;
    }
    default:
      return 'Unknown connection state';
  }
}

/** Stands in for the captions while the feed is not connected; draws nothing when it is. */
export function ConnectionStatusBanner(status: ConnectionStatusBannerProps) {
  useStyleSheet('connection-status-banner', BANNER_KEYFRAMES);
  const { state } = status;
  if (state === 'connected') return null;
  const isError = state === 'error';
  const isConnecting = state === 'connecting';

  const boxStyle: CSSProperties = {
    padding: 16,
    margin: 16,
    borderRadius: 8,
    textAlign: 'center',
    fontSize: 14,
    fontFamily: CAPTION_FONT_FAMILY,
    background: isError ? '#fee' : '#f5f5f5',
    border: `1px solid ${isError ? '#fcc' : '#e0e0e0'}`,
    color: isError ? '#800' : '#666',
    animation: isConnecting ? 'pulse 2s infinite' : undefined,
  };

  return (
    <div className="connection-status-banner" style={boxStyle}>
      {isConnecting && (
        <svg
          width="16"
          height="16"
          viewBox="0 0 24 24"
          aria-hidden="true"
          style={{ display: 'inline-block', verticalAlign: 'middle', marginRight: 8, animation: 'spin 1s linear infinite' }}
        >
          <circle
            cx="12"
            cy="12"
            r="10"
            fill="none"
            stroke="currentColor"
            strokeWidth="3"
            strokeDasharray="31.4 31.4"
            strokeLinecap="round"
          />
        </svg>
      )}
      <span style={{ verticalAlign: 'middle' }}>{connectionStatusText(status)}</span>
    </div>
  );
}
