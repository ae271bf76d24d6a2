import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastContainer } from '../frame/ToastContainer';
import { ToastProvider } from '../frame/ToastProvider';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { FakeInternals } from '../shell/fakeInternals';
import { linkText } from './linkText';
import { COPIED_LOOK_MS, SharePanel } from './SharePanel';


vi.mock('qrcode', () => ({ toDataURL: async (text: string) => `data:image/png;base64,${btoa(text)}` }));

const LINK = 'https://view.example.test/live/session-1700000000?lang=ko&x=1#top';

/**
 * A shell with windows and an event bus, enough for the panel: windows by label, close requests the
 * test raises, and events sent to a window reaching the listeners that watch it.
 */
function fakeShell() {
  const fake = new FakeInternals('main').install();
  const listeners: { id: number; event: string; label?: string; handler: number }[] = [];
  const windows = new Map<string, Record<string, unknown>>();
  const state = { nextId: 1, clipboard: null as string | null, clipboardFails: false };
  const deliver = (event: string, label: string, payload: unknown = null) => {
    for (const l of [...listeners]) if (l.event === event && (l.label === undefined || l.label === label)) fake.run(l.handler, { event, id: l.id, payload });
  };
  fake.handler = (cmd, args) => {
    switch (cmd) {
      case 'plugin:event|listen': {
        const target = args.target as { kind: string; label?: string };
        listeners.push({ id: state.nextId, event: args.event as string, label: target.label, handler: args.handler as number });
        return state.nextId++;
      }
      case 'plugin:event|unlisten': {
        const at = listeners.findIndex((l) => l.id === args.eventId);
        if (at >= 0) listeners.splice(at, 1);
        return null;
      }
      case 'plugin:event|emit_to':
        deliver(args.event as string, (args.target as { label: string }).label, args.payload ?? null);
        return null;
      case 'plugin:webview|create_webview_window': {
        const options = args.options as Record<string, unknown>;
        const label = options.label as string;
        if (windows.has(label)) throw `a webview with label \`${label}\` already exists`;
        windows.set(label, options);
        return null;
      }
      case 'plugin:window|set_focus':
        if (!windows.has(args.label as string)) throw 'window not found';
        return null;
      case 'plugin:window|destroy':
        windows.delete(args.label as string);
        return null;
      case 'plugin:clipboard-manager|write_text':
        if (state.clipboardFails) throw 'no clipboard';
        state.clipboard = args.text as string;
        return null;
    }
    return null;
  };
  const count = (key: string) => fake.calls.filter((c) => c.cmd === key).length;
  return { fake, windows, listeners, state, deliver, count };
}

let shell: ReturnType<typeof fakeShell>;
const flush = () => act(async () => {});

async function renderPanel(link: string | null = LINK) {
  vi.spyOn(globalThis, 'fetch').mockImplementation(async () => (link ? Response.json({ link }) : new Response('{}', { status: 404 })));
  render(
    <StrictMode>
      <LocaleProvider>
        <ToastProvider>
          <SharePanel sessionId="session-1" sessionLinkUrl={(id) => `http://127.0.0.1:9/api/session/${id}/link`} getToken={() => 'token'} />
          <ToastContainer />
        </ToastProvider>
      </LocaleProvider>
    </StrictMode>,
  );
  await flush();
  await flush();
}
const copyButton = () => screen.getByRole('button', { name: 'Copy Link' });
const expandButton = () => screen.getByRole('button', { name: 'Expand QR code' });
const toasts = () => screen.queryAllByRole('alert').map((t) => t.querySelector('.toast-message')?.textContent);

beforeEach(() => {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  shell = fakeShell();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__VESSA_INTERNALS__;
});

describe('link text', () => {
  it.each([
    ['https://' + 'a'.repeat(40), 'a'.repeat(32) + '…'],
    ['http://' + 'b'.repeat(32), 'b'.repeat(32)],
    ['https://' + 'c'.repeat(33), 'c'.repeat(32) + '…'],
    ['view.test/s/1', 'view.test/s/1'],
    ['ftp://x.test', 'ftp://x.test'],
    ['https://x.test/https://y', 'x.test/https://y'],
    // Characters, not UTF-16 halves: an emoji at the cut stays whole.
    ['https://' + 'd'.repeat(31) + '😀😀', 'd'.repeat(31) + '😀…'],
  ])('%s shows as %s', (link, shown) => {
    expect(linkText(link)).toBe(shown);
  });
});

describe('share panel', () => {
  it('waits with the placeholder and disabled controls until the link is known', async () => {
    await renderPanel(null);
    expect(document.querySelector('.share-panel__link-text')?.textContent).toBe('Preparing share link...');
    expect(document.querySelector('.share-panel__link-text')?.hasAttribute('title')).toBe(false);
    expect(document.querySelector('.share-panel__qr .qrcode-placeholder')).not.toBeNull();
    expect([copyButton().hasAttribute('disabled'), expandButton().hasAttribute('disabled')]).toEqual([true, true]);
    fireEvent.click(copyButton());
    fireEvent.click(expandButton());
    await flush();
    expect(shell.fake.calls.filter((c) => !c.cmd.startsWith('plugin:event|'))).toEqual([]);
  });

  it('shows the cut link with the whole link as tooltip, and its code', async () => {
    await renderPanel();
    const text = document.querySelector('.share-panel__link-text')!;
    expect(text.textContent).toBe('view.example.test/live/session-1…');
    expect(text.getAttribute('title')).toBe(LINK);
    const img = document.querySelector<HTMLImageElement>('.share-panel__qr img.qrcode-image')!;
    expect(atob(img.src.split(',')[1])).toBe(LINK);
    expect(img.alt).toBe('Share link QR code');
    expect(expandButton().getAttribute('title')).toBe('Expand QR code');
  });

  it('copies the whole link; the copied look lasts 2 s from the first copy, each copy raises a toast', async () => {
    await renderPanel();
    vi.useFakeTimers();
    await act(async () => fireEvent.click(copyButton()));
    expect(shell.state.clipboard).toBe(LINK);
    expect(copyButton().className).toBe('share-panel__button success');
    expect(toasts()).toEqual(['Link copied to clipboard']);
    expect(document.querySelector('.toast-container--top-center')).not.toBeNull();

    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => fireEvent.click(copyButton()));
    expect(toasts()).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(COPIED_LOOK_MS - 1500 - 1));
    expect(copyButton().className).toContain('success');
    await act(async () => vi.advanceTimersByTime(1));
    expect(copyButton().className).toBe('share-panel__button');
  });

  it('logs a failed copy and shows nothing', async () => {
    await renderPanel();
    shell.state.clipboardFails = true;
    await act(async () => fireEvent.click(copyButton()));
    expect(console.error).toHaveBeenCalledWith('Failed to copy link:', 'no clipboard');
    expect(toasts()).toEqual([]);
    expect(copyButton().className).toBe('share-panel__button');
  });

  it('opens one QR window for the link; a second click brings it to the front', async () => {
    await renderPanel();
    await act(async () => fireEvent.click(expandButton()));
    expect(shell.windows.get('qr-code-window')).toEqual({
      label: 'qr-code-window',
      url: `qr.html?content=${encodeURIComponent(LINK)}`,
      title: 'QR Code - Session Link',
      width: 800,
      height: 800,
      center: true,
      resizable: true,
      alwaysOnTop: false,
      decorations: true,
    });
    // The address carries the link whole, "&" and "#" included.
    const url = new URL(shell.windows.get('qr-code-window')!.url as string, 'vessa://localhost/');
    expect(url.searchParams.get('content')).toBe(LINK);
    expect(console.log).toHaveBeenCalledWith('QR code window created');

    await act(async () => fireEvent.click(expandButton()));
    expect(shell.count('plugin:webview|create_webview_window')).toBe(1);
    expect(shell.fake.calls.filter((c) => c.cmd === 'plugin:window|set_focus').map((c) => c.args)).toEqual([{ label: 'qr-code-window' }]);
  });

  it('destroys the window the user closes and opens a new one on the next click', async () => {
    await renderPanel();
    await act(async () => fireEvent.click(expandButton()));
    await act(async () => shell.deliver('vessa://close-requested', 'qr-code-window'));
    expect(shell.windows.has('qr-code-window')).toBe(false);
    expect(shell.fake.calls.filter((c) => c.cmd === 'plugin:window|destroy').map((c) => c.args)).toEqual([{ label: 'qr-code-window' }]);
    // Nothing of that window is still listened for: a later window of the same label is a new one.
    expect(shell.listeners.filter((l) => l.label === 'qr-code-window')).toEqual([]);

    await act(async () => fireEvent.click(expandButton()));
    expect(shell.count('plugin:window|set_focus')).toBe(0);
    expect(shell.windows.has('qr-code-window')).toBe(true);
    await act(async () => shell.deliver('vessa://close-requested', 'qr-code-window'));
    expect(shell.count('plugin:window|destroy')).toBe(2);
  });

  it('creates the window anew when focusing the remembered one fails', async () => {
    await renderPanel();
    await act(async () => fireEvent.click(expandButton()));
    shell.windows.delete('qr-code-window');
    await act(async () => fireEvent.click(expandButton()));
    expect(console.log).toHaveBeenCalledWith('QR window no longer exists, creating new one');
    expect(shell.count('plugin:webview|create_webview_window')).toBe(2);
    expect(shell.windows.has('qr-code-window')).toBe(true);
    // Only the new window's listeners remain: one close request, one destroy.
    await act(async () => shell.deliver('vessa://close-requested', 'qr-code-window'));
    expect(shell.count('plugin:window|destroy')).toBe(1);
  });

  it('forgets a window whose creation was refused', async () => {
    await renderPanel();
    shell.windows.set('qr-code-window', {});
    await act(async () => fireEvent.click(expandButton()));
    expect(shell.listeners.filter((l) => l.label === 'qr-code-window')).toEqual([]);
    // Forgotten: the next click creates again rather than focusing.
    await act(async () => fireEvent.click(expandButton()));
    expect(shell.count('plugin:window|set_focus')).toBe(0);
    expect(shell.count('plugin:webview|create_webview_window')).toBe(2);
  });

  it('leaves the QR window open when the panel goes away', async () => {
    await renderPanel();
    await act(async () => fireEvent.click(expandButton()));
    cleanup();
    await flush();
    expect(shell.windows.has('qr-code-window')).toBe(true);
    expect(shell.count('plugin:window|destroy')).toBe(0);
  });
});
