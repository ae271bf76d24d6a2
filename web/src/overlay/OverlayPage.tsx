import { SentryErrorBoundary } from '../frame/SentryErrorBoundary';
import { LocaleProvider } from '../i18n/LocaleProvider';

/** Root of a caption overlay window. */
export function OverlayPage() {
  return (
    <LocaleProvider>
      <SentryErrorBoundary>
        <div className="overlay-page" />
      </SentryErrorBoundary>
    </LocaleProvider>
  );
}
