import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { ToastContainer } from './ToastContainer';
import { ToastProvider } from './ToastProvider';
import { useToast } from './useToast';

let toast!: ReturnType<typeof useToast>;
function Grab() {
  toast = useToast();
  return null;
}

function renderToasts(extra?: ReactNode) {
  return render(
    <StrictMode>
      <LocaleProvider>
        <ToastProvider>
          <Grab />
          <ToastContainer />
          {extra}
        </ToastProvider>
      </LocaleProvider>
    </StrictMode>,
  );
}

// Moves the fake clock and lets React draw what the timers changed.
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });
const shownTexts = () => screen.queryAllByRole('alert').map((item) => item.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('toasts', () => {
  it('keep at most three; a pushed-out toast leaves at once, the rest 2 s after they were raised', () => {
    renderToasts();
    const raise = (text: string) =>
      act(() => {
        toast.info(text);
      });
    raise('one');
    advance(500);
    raise('two');
    advance(500);
    raise('three');
    advance(500);
    raise('four'); // t = 1500
    expect(shownTexts()).toEqual(['two', 'three', 'four']);

    advance(999); // t = 2499: "two" was raised at 500
    expect(shownTexts()).toEqual(['two', 'three', 'four']);
    advance(1); // t = 2500
    expect(shownTexts()).toEqual(['three', 'four']);
    advance(500); // t = 3000
    expect(shownTexts()).toEqual(['four']);
    advance(499); // t = 3499
    expect(shownTexts()).toEqual(['four']);
    advance(1); // t = 3500
    expect(shownTexts()).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('format message ids and show other messages as given', () => {
    renderToasts();
    act(() => {
      toast.success('toastLinkCopied');
      toast.warning('Microphone {0} is busy');
      toast.error('');
    });
    expect(shownTexts()).toEqual(['Link copied to clipboard', 'Microphone {0} is busy', '']);
  });

  it('draw type, position, colour, ARIA and the close button', () => {
    const { container } = renderToasts();
    act(() => {
      toast.showToast('bottom', { type: 'warning', position: 'bottom-center', backgroundColor: 'rgb(1, 2, 3)' });
      toast.showToast('middle', { type: 'success', position: 'center', duration: 10_000 });
      toast.showToast('top');
    });
    const containers = [...container.querySelectorAll('.toast-container')];
    expect(containers.map((c) => c.className)).toEqual([
      'toast-container toast-container--top-center',
      'toast-container toast-container--center',
      'toast-container toast-container--bottom-center',
    ]);
    const [top, middle, bottom] = containers.map((c) => c.querySelector('.toast-item') as HTMLElement);
    expect(top.className).toBe('toast-item toast-item--info');
    expect(middle.className).toBe('toast-item toast-item--success');
    expect(bottom.className).toBe('toast-item toast-item--warning');
    expect(bottom.style.background).toBe('rgb(1, 2, 3)');
    expect(top.getAttribute('aria-live')).toBe('polite');
    expect(top.querySelector('.toast-icon')).not.toBeNull();
    expect(top.querySelector('.toast-message')?.textContent).toBe('top');

    fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[0]);
    expect(shownTexts()).toEqual(['middle', 'bottom']);
    advance(2000);
    expect(shownTexts()).toEqual(['middle']);
    advance(8000);
    expect(shownTexts()).toEqual([]);
  });

  it('cancel their timers when the provider goes away', () => {
    const view = renderToasts();
    act(() => toast.info('bye'));
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    [<Grab key="hook" />, 'useToast must be used within ToastProvider'],
    [<ToastContainer key="container" />, 'ToastContainer must be used within ToastProvider'],
  ])('fail outside a provider: %#', (element, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<LocaleProvider>{element}</LocaleProvider>)).toThrow(message);
  });
});
