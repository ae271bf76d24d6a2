import * as Sentry from '@sentry/browser';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { FakeInternals } from '../testing/fakeInternals';
import { SentryErrorBoundary } from './SentryErrorBoundary';
import { SentryErrorPage } from './SentryErrorPage';

vi.mock('@sentry/browser', async (importOriginal) => ({
  ...(await importOriginal<typeof Sentry>()),
  captureException: vi.fn(() => 'e0c1a5b2d3f44e5f8a9b0c1d2e3f4a5b'),
}));
let fake: FakeInternals;
const versionAnswer = (reply: () => unknown) => fake.answer('app|version', reply);
const refused = () => {
  throw 'Command not allowed by ACL';
};

const valueOf = (label: string) =>
  screen.getByText(`${label}:`).nextElementSibling?.textContent;

function renderInLocale(languages: string[], page: React.ReactNode) {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
  return render(<LocaleProvider>{page}</LocaleProvider>);
}

beforeEach(() => {
  fake = new FakeInternals().install();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__VESSA_INTERNALS__;
});

describe('SentryErrorPage', () => {
  it('shows the product version once the shell gives it', async () => {
    let answer!: (version: unknown) => void;
    versionAnswer(() => new Promise((resolve) => (answer = resolve)));
    renderInLocale(['en-US'], <SentryErrorPage error={new Error('boom')} eventId="abc" />);
    expect(valueOf('App Version')).toBe('Loading...');
    expect(fake.commands).toEqual(['app|version']);
    answer('0.1.17');
    await waitFor(() => expect(valueOf('App Version')).toBe('0.1.17'));
  });

  it('shows "Unknown" when the window may not ask for the version', async () => {
    versionAnswer(refused);
    renderInLocale(['en-US'], <SentryErrorPage error={new Error('boom')} eventId="abc" />);
    await waitFor(() => expect(valueOf('App Version')).toBe('Unknown'));
  });

  it('draws the texts, the details and the stack, with no button', () => {
    versionAnswer(() => '0.1.17');
    const error = new Error('Cannot read properties of undefined');
    error.stack = 'Error: Cannot read properties of undefined\n    at Screen (screen.tsx:1:1)';
    const { container } = renderInLocale(['en-US'], <SentryErrorPage error={error} eventId="abc123" />);
    expect(container.querySelector('.error-boundary-container > .error-boundary-card')).not.toBeNull();
    expect(container.querySelector('.error-icon-container > svg.error-icon')?.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(container.querySelector('.error-title')?.textContent).toBe('Oops! Something went wrong');
    expect([...container.querySelectorAll('.error-description p')].map((p) => p.textContent)).toEqual([
      'The error has been automatically reported to our development team',
      'Please restart the application to continue',
    ]);
    expect([...container.querySelectorAll('.error-details .detail-item .detail-label')].map((l) => l.textContent)).toEqual([
      'Event ID:',
      'App Version:',
      'Error:',
    ]);
    expect(valueOf('Event ID')).toBe('abc123');
    expect(valueOf('Error')).toBe('Cannot read properties of undefined');
    expect(container.querySelector('.stack-trace-container')?.textContent).toContain('Stack Trace:');
    expect(container.querySelector('pre.stack-trace')?.textContent).toBe(error.stack);
    expect(container.querySelector('button')).toBeNull();
  });

  it.each([
    ['an error without message or stack', Object.assign(new Error(''), { stack: '' })],
    ['a thrown text', 'plain'],
    ['a thrown null', null],
  ])('falls back for %s, in Korean too', (_what, error) => {
    versionAnswer(() => new Promise(() => {}));
    const { container } = renderInLocale(['ko-KR'], <SentryErrorPage error={error} eventId="" />);
    expect(container.querySelector('.error-title')?.textContent).toBe('오류가 발생했습니다');
    expect(valueOf('Error')).toBe('예기치 않은 오류가 발생했습니다');
    expect(valueOf('앱 버전')).toBe('Loading...');
    expect(container.querySelector('pre.stack-trace')?.textContent).toBe('No stack trace available');
  });
});

describe('SentryErrorBoundary', () => {
  function Boom(): never {
    throw new Error('drawing failed');
  }

  it('reports the failure with its context and tag and shows the error page for good', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    versionAnswer(refused);
    const tree = (child: React.ReactNode) => (
      <LocaleProvider>
        <SentryErrorBoundary>{child}</SentryErrorBoundary>
      </LocaleProvider>
    );
    const view = render(tree(<Boom />));

    expect(Sentry.captureException).toHaveBeenCalledTimes(1);
    expect(Sentry.captureException).toHaveBeenCalledWith(expect.objectContaining({ message: 'drawing failed' }), {
      contexts: { info: expect.objectContaining({ componentStack: expect.stringContaining('Boom') }) },
      tags: { component: 'SentryErrorBoundary' },
    });
    expect(screen.getByText('Oops! Something went wrong')).toBeTruthy();
    expect(valueOf('Event ID')).toBe('e0c1a5b2d3f44e5f8a9b0c1d2e3f4a5b');
    expect(valueOf('Error')).toBe('drawing failed');
    await waitFor(() => expect(valueOf('App Version')).toBe('Unknown'));

    view.rerender(tree(<p>recovered</p>));
    expect(screen.queryByText('recovered')).toBeNull();
    expect(screen.getByText('Oops! Something went wrong')).toBeTruthy();
  });
});
