/** Keep-alive registration of one realtime call with the presentation's session at the backend. */

export const REGISTRATION_KEEP_ALIVE_MS = 5000;

export interface RealtimeCallRegistration {
  backendUrl: string;
  sessionId: string;
  authToken: string;
  callId: string;
  ephemeralKey: string;
}

/** Ends the registration: one DELETE, and no keep-alive after it. */
export type RegistrationCleanup = () => void;

/**
 * Registers the call and waits for the first answer (its status is not examined; only a transport
 * failure fails). From then on the same request goes out every 5 s until the returned clean-up runs.
 */
export async function registerRealtimeCall({
  backendUrl,
  sessionId,
  authToken,
  callId,
  ephemeralKey,
}: RealtimeCallRegistration): Promise<RegistrationCleanup> {
  // The call id comes from the speech service's answer: encoded, it stays one path segment.
  const address = `${backendUrl}/api/sessions/${sessionId}/realtime/${encodeURIComponent(callId)}`;
  const register = () =>
    fetch(address, {
      method: 'POST',
      headers: { Authorization: `Bearer ${authToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ ephemeral_key: ephemeralKey }),
    });

  await register();
  const keepAlive = setInterval(() => {
    register().catch((error: unknown) => {
      console.error('Error pinging realtime-session', error);
    });
  }, REGISTRATION_KEEP_ALIVE_MS);

  let ended = false;
  return () => {
    // A second call must not send a second DELETE.
    if (ended) return;
    ended = true;
    clearInterval(keepAlive);
    fetch(address, { method: 'DELETE', headers: { Authorization: `Bearer ${authToken}` } }).catch(
      (error: unknown) => {
        console.error('Error raised while deleting realtime-session', error);
      },
    );
  };
}
