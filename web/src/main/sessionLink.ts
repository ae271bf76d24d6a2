import { useEffect, useRef, useState } from 'react';

/** Builds the share-link address of a session. */
export type SessionLinkAddress = (sessionId: string) => string;
/** The sign-in token now, or null when there is none (or it has expired). */
export type TokenSource = () => Promise<string | null> | string | null;

export interface SessionLinkSource {
  /** The backend's share-link address for a session id. */
  sessionLinkUrl: SessionLinkAddress;
  getToken: TokenSource;
}

export const SESSION_LINK_RETRY_MS = 5000;

/** Asks the backend for the share link of `sessionId`; fails with a text fit for the log. */
export async function fetchSessionLink(sessionId: string, { sessionLinkUrl, getToken }: SessionLinkSource): Promise<string> {
  const token = await getToken();
  if (!token) throw new Error('Authentication required. Please log in.');
  const response = await fetch(sessionLinkUrl(sessionId), { headers: { Authorization: `Bearer ${token}` } });
  if (response.status === 401) throw new Error('Authentication expired. Please log in again.');
  if (response.status === 404) throw new Error('Session not found');
  if (!response.ok) throw new Error(`Failed to get session link: ${response.status}`);
  const body: unknown = await response.json();
  const link = typeof body === 'object' && body !== null ? (body as { link?: unknown }).link : undefined;
  if (typeof link !== 'string' || link === '') throw new Error('No link returned from server');
  return link;
}

export interface UseSessionLinkOptions extends SessionLinkSource {
  sessionId: string;
}

/**
 * The share link of the session, fetched while the caller is mounted: tried again every 5 s until it
 * arrives, then kept. Failures are only logged; the caller shows its placeholder meanwhile.
 */
export function useSessionLink({ sessionId, sessionLinkUrl, getToken }: UseSessionLinkOptions): { sessionLink: string | null } {
  const [sessionLink, setSessionLink] = useState<string | null>(null);
  // Read at each attempt, so a caller may hand new functions on every render.
  const source = useRef<SessionLinkSource>({ sessionLinkUrl, getToken });
  useEffect(() => {
    source.current = { sessionLinkUrl, getToken };
  });

  useEffect(() => {
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async () => {
      try {
        const link = await fetchSessionLink(sessionId, source.current);
        if (active) setSessionLink(link);
      } catch (error) {
        console.error(error);
        console.log('Error fetching session link, sleeping.');
        if (active) timer = setTimeout(() => void attempt(), SESSION_LINK_RETRY_MS);
      }
    };
    void attempt();
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [sessionId]);

  return { sessionLink };
}
