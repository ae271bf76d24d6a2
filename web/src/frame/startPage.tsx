import { init } from '@sentry/browser';
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { chooseLocale } from '../i18n/chooseLocale';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { createCrashBridge, type CrashBridge } from './crashBridge';
import { SentryErrorBoundary } from './SentryErrorBoundary';

/** What the frame puts around a page's top component besides the texts of its locale. */
export interface PageFrame {
  /**
   * Reports a drawing failure and shows the error page in its place. The caption overlays have one
   * here; the main window's App places its own around the sign-in and main screens only; the QR
   * window has none, so a drawing failure there leaves the window empty.
   */
  errorBoundary: boolean;
  /**
   * The page's own texts are in the interface language, and its document says so: the engine picks
   * its type and line breaks by it. The caption overlays' pages do not: their captions carry their
   * own languages, and their few texts are English.
   */
  interfaceLanguage?: boolean;
}

const WITH_ERROR_BOUNDARY: PageFrame = { errorBoundary: true };

/**
 * The engine's notice that a ResizeObserver had more to deliver than one frame allows: the observer
 * simply gets the rest in the next frame. Nothing failed, so it is no crash report. (Newer engines
 * word it differently, and the library already ignores that wording.)
 */
const BENIGN_ERRORS = [/^ResizeObserver loop limit exceeded$/];

/**
 * Turns on the page's crash reporting. Reports leave through the native client, never from the page,
 * and the page keeps no release-health sessions of its own.
 */
function startCrashReporting(): CrashBridge {
  const bridge = createCrashBridge();
  init({
    dsn: __SENTRY_DSN__,
    integrations: (defaults) => defaults.filter((integration) => integration.name !== 'BrowserSession'),
    transport: bridge.transport,
    beforeBreadcrumb: bridge.beforeBreadcrumb,
    ignoreErrors: BENIGN_ERRORS,
  });
  return bridge;
}

/** A page's top component inside strict mode and the providers of its frame. */
export function PageRoot({ frame = WITH_ERROR_BOUNDARY, children }: { frame?: PageFrame; children: ReactNode }) {
  return (
    <StrictMode>
      <LocaleProvider>{frame.errorBoundary ? <SentryErrorBoundary>{children}</SentryErrorBoundary> : children}</LocaleProvider>
    </StrictMode>
  );
}

/** Starts a page: crash reporting first, then its top component in its frame on "root". */
export function startPage(root: ReactNode, frame: PageFrame = WITH_ERROR_BOUNDARY): void {
  startCrashReporting();
  if (frame.interfaceLanguage) document.documentElement.lang = chooseLocale();
  const container = document.getElementById('root');
  if (!container) throw new Error('The page has no "root" element');
  createRoot(container).render(<PageRoot frame={frame}>{root}</PageRoot>);
}
