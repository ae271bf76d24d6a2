import { act, cleanup, render, screen } from '@testing-library/react';
import { StrictMode, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { QRCode, type QRCodeProps } from './QRCode';
import { QRPage } from './QRPage';


// The generator is held in the test's hand: each call waits until the test answers it.
const generator = vi.hoisted(() => {
  const pending: { text: string; options: unknown; resolve: (url: string) => void; reject: (e: unknown) => void }[] = [];
  return {
    pending,
    toDataURL: (text: string, options: unknown) =>
      new Promise<string>((resolve, reject) => pending.push({ text, options, resolve, reject })),
  };
});
vi.mock('qrcode', () => ({ toDataURL: generator.toDataURL }));

const image = (name: string) => `data:image/png;base64,${name}`;
/** Answers the generator call for `text` (the latest one, when there are several). */
async function deliver(text: string, outcome: string | Error) {
  const call = [...generator.pending].reverse().find((c) => c.text === text);
  if (!call) throw new Error(`no generator call for ${text}`);
  await act(async () => (outcome instanceof Error ? call.reject(outcome) : call.resolve(outcome)));
}

const wrap = (node: ReactNode) => (
  <StrictMode>
    <LocaleProvider>{node}</LocaleProvider>
  </StrictMode>
);
function renderCode(props: QRCodeProps) {
  const view = render(wrap(<QRCode {...props} />));
  return { rerender: (next: QRCodeProps) => view.rerender(wrap(<QRCode {...next} />)) };
}
const shownImage = () => document.querySelector('.qrcode-image')?.getAttribute('src') ?? null;
const placeholder = () => document.querySelector<HTMLElement>('.qrcode-placeholder');

beforeEach(() => {
  generator.pending.length = 0;
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
});

describe('QRCode', () => {
  it('shows the placeholder at its minimum size, then the image with the generator options', async () => {
    renderCode({ content: 'https://example.test/s/1', width: 200, alt: 'Share link QR code', style: { minHeight: 50, color: 'red' } });
    const box = placeholder()!;
    expect(box.textContent).toBe('Preparing share link...');
    // The caller's style goes over the minimums.
    expect([box.style.minWidth, box.style.minHeight, box.style.color]).toEqual(['200px', '50px', 'red']);
    expect(generator.pending.at(-1)).toMatchObject({
      text: 'https://example.test/s/1',
      options: { width: 200, margin: 1, scale: 4, errorCorrectionLevel: 'L' },
    });

    await deliver('https://example.test/s/1', image('one'));
    const img = screen.getByRole('img');
    expect(placeholder()).toBeNull();
    expect(img.className).toBe('qrcode-image');
    expect([img.getAttribute('src'), img.getAttribute('alt'), img.getAttribute('draggable')]).toEqual([image('one'), 'Share link QR code', 'false']);
    // No minimums on the image: only the caller's style.
    expect([img.style.minWidth, img.style.minHeight, img.style.color]).toEqual(['', '50px', 'red']);
  });

  it('keeps the last image until a newer one is ready, and drops superseded requests', async () => {
    const { rerender } = renderCode({ content: 'a', width: 200, alt: '' });
    await deliver('a', image('a'));
    rerender({ content: 'b', width: 200, alt: '' });
    rerender({ content: 'c', width: 200, alt: '' });
    expect(shownImage()).toBe(image('a'));
    await deliver('c', image('c'));
    expect(shownImage()).toBe(image('c'));
    // "b" was superseded by "c": its late answer changes nothing.
    await deliver('b', image('b'));
    expect(shownImage()).toBe(image('c'));
    // A new width is a new request too.
    rerender({ content: 'c', width: 300, alt: '' });
    expect(generator.pending.at(-1)?.options).toMatchObject({ width: 300 });
  });

  it.each([
    ['absent', undefined],
    ['null', null],
    ['empty', ''],
  ])('leaves what is shown when the content becomes %s, and never asks the generator', async (_, empty) => {
    const { rerender } = renderCode({ content: empty, width: 200, alt: '' });
    expect(generator.pending).toHaveLength(0);
    expect(placeholder()).not.toBeNull();
    rerender({ content: 'x', width: 200, alt: '' });
    await deliver('x', image('x'));
    const calls = generator.pending.length;
    rerender({ content: empty, width: 200, alt: '' });
    expect(generator.pending).toHaveLength(calls);
    expect(shownImage()).toBe(image('x'));
  });

  it('logs a generation failure and keeps the placeholder or the previous code', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('The amount of data is too big to be stored in a QR Code');
    const { rerender } = renderCode({ content: 'too long', width: 200, alt: '' });
    await deliver('too long', failure);
    expect(logged).toHaveBeenCalledWith('Error generating QR code:', failure);
    expect(placeholder()).not.toBeNull();

    rerender({ content: 'ok', width: 200, alt: '' });
    await deliver('ok', image('ok'));
    rerender({ content: 'too long again', width: 200, alt: '' });
    await deliver('too long again', failure);
    expect(shownImage()).toBe(image('ok'));
  });

  it('ignores an answer that arrives after it is gone', async () => {
    const logged = vi.spyOn(console, 'error');
    const view = render(wrap(<QRCode content="late" width={200} alt="" />));
    view.unmount();
    await act(async () => generator.pending.forEach((c) => c.resolve(image('late'))));
    expect(logged).not.toHaveBeenCalled();
  });
});

describe('QRPage', () => {
  it.each([
    ['a link with escaped characters', `?content=${encodeURIComponent('https://x.test/j?a=1&b=2#top +%')}`, 'https://x.test/j?a=1&b=2#top +%'],
    ['no content', '', null],
    ['an empty content', '?content=', null],
  ])('encodes what the address carries: %s', async (_, search, expected) => {
    window.history.replaceState(null, '', `/qr.html${search}`);
    render(wrap(<QRPage />));
    expect(document.querySelector('.qr-window')?.contains(placeholder())).toBe(true);
    // The placeholder fills the window but never below the 600 px code.
    expect([placeholder()!.style.minWidth, placeholder()!.style.width, placeholder()!.style.objectFit]).toEqual(['600px', '100%', 'contain']);
    if (expected === null) {
      expect(generator.pending).toHaveLength(0);
      return;
    }
    expect(generator.pending.at(-1)).toMatchObject({ text: expected, options: { width: 600 } });
    await deliver(expected, image('page'));
    const img = screen.getByRole('img');
    expect(img.getAttribute('alt')).toBe('Share link QR code');
    expect([img.style.width, img.style.height, img.style.objectFit, img.style.aspectRatio]).toEqual(['100%', '100%', 'contain', '1 / 1']);
  });

  it('speaks Korean when the system prefers it', () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ko-KR', 'en-US']);
    window.history.replaceState(null, '', `/qr.html?content=x`);
    render(wrap(<QRPage />));
    expect(placeholder()!.textContent).toBe('세션 링크를 준비하고 있어요...');
  });
});
