const MAX_LINK_CHARS = 32;

/**
 * The share link as the panel shows it: without its "http://" or "https://", and cut to 32 characters
 * followed by "…" when longer. Counted in characters, so a cut never splits one in two.
 */
export function linkText(link: string): string {
  const bare = Array.from(link.replace(/^https?:\/\//, ''));
  return bare.length > MAX_LINK_CHARS ? `${bare.slice(0, MAX_LINK_CHARS).join('')}…` : bare.join('');
}
