/** "session-" + whole seconds since the Unix epoch at `nowMs`. */
export function makeSessionId(nowMs: number): string {
  return `session-${Math.floor(nowMs / 1000)}`;
}

/**
 * Names the session for the whole life of this page: every presentation, the share link, the
 * translation stream and the call registration use it, so the share link survives a new sign-in.
 */
export const PAGE_SESSION_ID = makeSessionId(Date.now());
