import * as Sentry from '@sentry/browser';
import { act, screen, waitFor } from '@testing-library/react';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { invoke } from '../shell';
import { SentryErrorBoundary } from './SentryErrorBoundary';
import { startPage } from './startPage';

vi.mock('../shell', () => ({ invoke: vi.fn() }));
const invokeMock = vi.mocked(invoke);

function Boom(): never {
  throw new Error('drawing failed');
}

const envelopesSent = () =>
  invokeMock.mock.calls
    .filter(([key]) => key === 'plugin:sentry|envelope')
    .map(([, args]) => (args?.envelope as string).split('\n').map((line) => JSON.parse(line)));

afterAll(() => Sentry.close(0));

describe('startPage', () => {
  it('starts crash reporting through the bridge, then draws the page in strict mode', async () => {
    invokeMock.mockImplementation(async (key) => {
      if (key === 'plugin:app|version') throw new Error('Command plugin:app|version not allowed by ACL');
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';

    await act(async () =>
      startPage(
        <LocaleProvider>
          <SentryErrorBoundary>
            <Boom />
          </SentryErrorBoundary>
        </LocaleProvider>,
      ),
    );

    const client = Sentry.getClient();
    expect(client?.getOptions().dsn).toBe(__SENTRY_DSN__);
    expect(client?.getIntegrationByName('BrowserSession')).toBeUndefined();
    expect(client?.getIntegrationByName('GlobalHandlers')).toBeDefined();

    // The boundary's own capture is the one report, carrying its context and tag.
    await waitFor(() => expect(envelopesSent().filter((e) => e[1].type === 'event')).toHaveLength(1));
    const [, , event] = envelopesSent().find((e) => e[1].type === 'event')!;
    expect(event.tags).toEqual({ component: 'SentryErrorBoundary' });
    expect(event.contexts.info.componentStack).toContain('Boom');
    expect(event.exception.values[0].value).toBe('drawing failed');
    await waitFor(() => expect(screen.getByText('Unknown')).toBeTruthy());
    expect(screen.getByText('Event ID:').nextElementSibling?.textContent).toBe(event.event_id);

    // Breadcrumbs go to the native client and none stays in the page.
    console.warn('microphone busy');
    expect(invokeMock).toHaveBeenCalledWith('plugin:sentry|breadcrumb', {
      breadcrumb: expect.objectContaining({ category: 'console', message: 'microphone busy' }),
    });
    expect(Sentry.getIsolationScope().getScopeData().breadcrumbs).toEqual([]);
    expect(Sentry.getCurrentScope().getScopeData().breadcrumbs).toEqual([]);
  });
});
