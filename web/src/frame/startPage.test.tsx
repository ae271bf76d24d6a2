import * as Sentry from '@sentry/browser';
import { act, screen, waitFor } from '@testing-library/react';
import { FormattedMessage } from 'react-intl';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeInternals } from '../testing/fakeInternals';
import { startPage } from './startPage';

function Boom(): never {
  throw new Error('drawing failed');
}

let fake: FakeInternals;
// The envelopes the page handed to the native client, each as its parsed lines.
const envelopesSent = () =>
  fake.argsOf('sentry|envelope').map((args) => (args.envelope as string).split('\n').map((line) => JSON.parse(line)));
const eventsSent = () => envelopesSent().filter((envelope) => envelope[1].type === 'event').map((envelope) => envelope[2]);

async function start(root: React.ReactNode, frame?: { errorBoundary: boolean }) {
  document.body.innerHTML = '<div id="root"></div>';
  await act(async () => startPage(root, frame));
}

beforeEach(() => {
  // A caption overlay's grants: the version is refused, the crash-report bridge admitted.
  fake = new FakeInternals('overlay:transcription').install();
  fake.answer('app|version', () => {
    throw 'Command not allowed by ACL';
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__VESSA_INTERNALS__;
});
afterAll(() => Sentry.close(0));

describe('startPage', () => {
  it('starts crash reporting through the bridge, and the boundary reports a drawing failure once', async () => {
    await start(<Boom />);

    const client = Sentry.getClient();
    expect(client?.getOptions().dsn).toBe(__SENTRY_DSN__);
    expect(client?.getIntegrationByName('BrowserSession')).toBeUndefined();
    expect(client?.getIntegrationByName('GlobalHandlers')).toBeDefined();

    // The boundary's own capture is the one report, carrying its context and tag.
    await waitFor(() => expect(eventsSent()).toHaveLength(1));
    const [event] = eventsSent();
    expect(event.tags).toEqual({ component: 'SentryErrorBoundary' });
    expect(event.contexts.info.componentStack).toContain('Boom');
    expect(event.exception.values[0].value).toBe('drawing failed');
    await waitFor(() => expect(screen.getByText('Unknown')).toBeTruthy());
    expect(screen.getByText('Event ID:').nextElementSibling?.textContent).toBe(event.event_id);

    // Breadcrumbs go to the native client and none stays in the page.
    console.warn('microphone busy');
    expect(fake.argsOf('sentry|breadcrumb')).toContainEqual({
      breadcrumb: expect.objectContaining({ category: 'console', message: 'microphone busy' }),
    });
    expect(Sentry.getIsolationScope().getScopeData().breadcrumbs).toEqual([]);
    expect(Sentry.getCurrentScope().getScopeData().breadcrumbs).toEqual([]);
  });

  it("reports the window's errors, but not the engine's ResizeObserver loop notice", async () => {
    await start(<p>page</p>);
    window.dispatchEvent(new ErrorEvent('error', { message: 'ResizeObserver loop limit exceeded' }));
    await Sentry.flush(2000);
    window.dispatchEvent(new ErrorEvent('error', { message: 'Uncaught Error: later', error: new Error('later') }));
    await waitFor(() => expect(eventsSent().length).toBeGreaterThan(0));
    await Sentry.flush(2000);
    expect(eventsSent().map((event) => event.exception.values[0].value)).toEqual(['later']);
  });

  it.each([
    { page: 'main window and caption overlays', frame: undefined, errorPage: true },
    { page: 'QR window', frame: { errorBoundary: false }, errorPage: false },
  ])('gives the $page the texts of the chosen locale; a drawing failure shows the error page: $errorPage', async ({ frame, errorPage }) => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ko-KR', 'en-US']);
    await start(<FormattedMessage id="shareLinkLoading" />, frame);
    expect(document.getElementById('root')?.textContent).toBe('세션 링크를 준비하고 있어요...');

    if (errorPage) {
      await start(<Boom />, frame);
      expect(screen.getByText('오류가 발생했습니다')).toBeTruthy();
    } else {
      // Uncaught: the test's act() hands it on, as the engine would report it to the window.
      await expect(start(<Boom />, frame)).rejects.toThrow('drawing failed');
      expect(document.getElementById('root')?.childElementCount).toBe(0);
    }
  });
});
