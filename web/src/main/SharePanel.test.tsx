import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, renderPage } from '../testing/renderPage';
import { FakeShell } from '../testing/fakeShell';
import { linkText } from './linkText';
import { COPIED_LOOK_MS, SharePanel } from './SharePanel';


vi.mock('qrcode', () => ({ toDataURL: async (text: string) => `data:image/png;base64,${btoa(text)}` }));

const LINK = 'https://view.example.test/live/session-1700000000?lang=ko&x=1#top';

// The clipboard answers "no clipboard" while `clipboardFails` is set.
function fakeShell() {
  const fake = new FakeShell('main').install();
  const state = { clipboardFails: false };
  fake.refuse = (cmd) => (cmd === 'clipboard-manager|write_text' && state.clipboardFails ? 'no clipboard' : undefined);
  return Object.assign(fake, {
    state,
    count: (cmd: string) => fake.argsOf(cmd).length,
    /** The text last put on the clipboard. */
    clipboard: () => fake.argsOf('clipboard-manager|write_text').at(-1)?.text ?? null,
    listenersOf: (label: string) => fake.listeners.filter((l) => l.target.kind !== 'Any' && l.target.label === label),
  });
}

let shell: ReturnType<typeof fakeShell>;

async function renderPanel(link: string | null = LINK) {
  vi.spyOn(globalThis, 'fetch').mockImplementation(async () => (link ? Response.json({ link }) : new Response('{}', { status: 404 })));
  await renderPage(
    <SharePanel sessionId="session-1" sessionLinkUrl={(id) => `http://127.0.0.1:9/api/session/${id}/link`} getToken={() => 'token'} />,
  );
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
    expect(shell.commands.filter((cmd) => !cmd.startsWith('event|'))).toEqual([]);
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
    expect(shell.clipboard()).toBe(LINK);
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
    expect(shell.count('webview|create_webview_window')).toBe(1);
    expect(shell.argsOf('window|set_focus')).toEqual([{ label: 'qr-code-window' }]);
  });

  it('destroys the window the user closes and opens a new one on the next click', async () => {
    await renderPanel();
    await act(async () => fireEvent.click(expandButton()));
    await act(async () => shell.deliver('vessa://close-requested', null, 'qr-code-window'));
    expect(shell.windows.has('qr-code-window')).toBe(false);
    expect(shell.argsOf('window|destroy')).toEqual([{ label: 'qr-code-window' }]);
    // Nothing of that window is still listened for: a later window of the same label is a new one.
    expect(shell.listenersOf('qr-code-window')).toEqual([]);

    await act(async () => fireEvent.click(expandButton()));
    expect(shell.count('window|set_focus')).toBe(0);
    expect(shell.windows.has('qr-code-window')).toBe(true);
    await act(async () => shell.deliver('vessa://close-requested', null, 'qr-code-window'));
    expect(shell.count('window|destroy')).toBe(2);
  });

  it('creates the window anew when focusing the remembered one fails', async () => {
    await renderPanel();
    await act(async () => fireEvent.click(expandButton()));
    shell.windows.delete('qr-code-window');
    await act(async () => fireEvent.click(expandButton()));
    expect(console.log).toHaveBeenCalledWith('QR window no longer exists, creating new one');
    expect(shell.count('webview|create_webview_window')).toBe(2);
    expect(shell.windows.has('qr-code-window')).toBe(true);
    // Only the new window's listeners remain: one close request, one destroy.
    await act(async () => shell.deliver('vessa://close-requested', null, 'qr-code-window'));
    expect(shell.count('window|destroy')).toBe(1);
  });

  it('forgets a window whose creation was refused', async () => {
    await renderPanel();
    shell.windows.set('qr-code-window', {});
    await act(async () => fireEvent.click(expandButton()));
    expect(shell.listenersOf('qr-code-window')).toEqual([]);
    // Forgotten: the next click creates again rather than focusing.
    await act(async () => fireEvent.click(expandButton()));
    expect(shell.count('window|set_focus')).toBe(0);
    expect(shell.count('webview|create_webview_window')).toBe(2);
  });

  it('leaves the QR window open when the panel goes away', async () => {
    await renderPanel();
    await act(async () => fireEvent.click(expandButton()));
    cleanup();
    await flush();
    expect(shell.windows.has('qr-code-window')).toBe(true);
    expect(shell.count('window|destroy')).toBe(0);
  });
});
