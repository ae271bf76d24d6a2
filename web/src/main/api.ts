// Service base addresses (build-time settings) and the main page's endpoint builders.

/** The account service: sign-in only. */
export const ACCOUNT_BASE_URL: string = __ACCOUNT_BASE_URL__;
/** The transcription backend; the live session kit gets it as its `backendUrl`. */
export const BACKEND_BASE_URL: string = __BACKEND_BASE_URL__;
/** The realtime speech service's complete call address. */
export const REALTIME_CALLS_URL: string = __REALTIME_CALLS_URL__;

export const API_ENDPOINTS = {
  AUTH: `${ACCOUNT_BASE_URL}/transcription-sessions`,
  SESSION_LINK: (sessionId: string) => `${BACKEND_BASE_URL}/api/session/${encodeURIComponent(sessionId)}/link`,
} as const;

/** The backend's WebSocket base: "https://" becomes "wss://", any other base "ws://"; host and path stay. */
export function webSocketBase(base: string = BACKEND_BASE_URL): string {
  const rest = base.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
  return (base.startsWith('https://') ? 'wss://' : 'ws://') + rest;
}
