import { useState } from 'react';
import { SentryErrorBoundary } from '../frame/SentryErrorBoundary';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { CaptionOverlay } from './CaptionOverlay';
import { parseOverlayQuery } from './overlayQuery';

/** Root of a caption overlay window; its kind comes from the page address, read once. */
export function OverlayPage() {
  const [query] = useState(() => parseOverlayQuery(window.location.search));
  if (!query) return <>Invalid query parameters</>;
  return (
    <LocaleProvider>
      <SentryErrorBoundary>
        <CaptionOverlay query={query} />
      </SentryErrorBoundary>
    </LocaleProvider>
  );
}
