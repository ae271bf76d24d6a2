import { init } from '@sentry/browser';
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { createCrashBridge, type CrashBridge } from './crashBridge';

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
  });
  return bridge;
}

/** Starts a page: crash reporting first, then its top component in strict mode on "root". */
export function startPage(root: ReactNode): void {
  startCrashReporting();
  const container = document.getElementById('root');
  if (!container) throw new Error('The page has no "root" element');
  createRoot(container).render(<StrictMode>{root}</StrictMode>);
}
