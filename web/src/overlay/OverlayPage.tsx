import { useState } from 'react';
import { CaptionOverlay } from './CaptionOverlay';
import { parseOverlayQuery } from './overlayQuery';

/**
 * Root of a caption overlay window; its kind comes from the page address, read once. The page's frame
 * gives it its locale and error boundary.
 */
export function OverlayPage() {
  const [query] = useState(() => parseOverlayQuery(window.location.search));
  if (!query) return <>Invalid query parameters</>;
  return <CaptionOverlay query={query} />;
}
