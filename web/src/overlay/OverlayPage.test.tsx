import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from '../frame/startPage';
import { FakeShell } from '../testing/fakeShell';
import { OverlayPage } from './OverlayPage';

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

async function open(query: string, label = 'overlay:test', prepare?: (shell: FakeShell) => void) {
  window.history.replaceState(null, '', '/overlay.html' + query);
  const shell = new FakeShell(label).install();
  prepare?.(shell);
  const view = render(
    <PageRoot>
      <OverlayPage />
    </PageRoot>,
  );
  await flush();
  await flush();
  const send = async (event: string, payload: unknown, target?: string) => {
    act(() => void shell.deliver(event, payload, target));
    await flush();
  };
  return { shell, view, send };
}

const kelvaraCalls = (shell: FakeShell) =>
  shell.calls.filter((c) => String(c.args.event).startsWith('kelvara:')).map((c) => [c.cmd.split('|')[1], c.args.event]);
const wrapper = () => document.querySelector('.overlay-wrapper')!;
const banner = () => document.querySelector('.connection-status-banner')?.textContent;

beforeEach(() => {
  // jsdom observes no sizes.
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__VESSA_INTERNALS__;
});

describe('OverlayPage', () => {
  it.each(['', '?overlay-type=translation', '?overlay-type=translation&language=', '?overlay-type=other&language=ko', '?language=ko'])(
    'draws only "Invalid query parameters" for %j',
    async (query) => {
      const { shell, view } = await open(query);
      expect(view.container.innerHTML).toBe('Invalid query parameters');
      expect(shell.calls).toEqual([]);
    },
  );

  it.each([
    ['?overlay-type=translation&language=ko', 'Translation - ko', 'kelvara:connection-status'],
    ['?overlay-type=transcription&language=ko', 'Speaker Transcription', 'kelvara:peer-connection-state'],
  ])('for %s registers its listeners in order, then announces itself', async (query, title, statusEvent) => {
    const { shell } = await open(query);
    expect(screen.getByText(title)).toBeTruthy();
    expect(kelvaraCalls(shell)).toEqual([
      ['listen', statusEvent],
      ['listen', 'kelvara:speech-timeout-progress'],
      ['listen', 'kelvara:websocket-message'],
      ['listen', 'kelvara:realtime-message'],
      ['emit', 'kelvara:overlay-ready'],
    ]);
    expect(shell.argsOf('event|emit')).toEqual([{ event: 'kelvara:overlay-ready', payload: undefined }]);
    expect(shell.listeners.filter((l) => l.event.startsWith('kelvara:')).every((l) => l.target.kind === 'Any')).toBe(true);
    expect(shell.listeners.filter((l) => l.event.startsWith('vessa://')).map((l) => [l.event, l.target])).toEqual([
      ['vessa://focus', { kind: 'WebviewWindow', label: 'overlay:test' }],
      ['vessa://blur', { kind: 'WebviewWindow', label: 'overlay:test' }],
    ]);
    // Until the main window answers, the banner stands in for the captions.
    expect(banner()).toBe('Disconnected from server');
    expect(wrapper().classList.contains('background-shown')).toBe(true);
  });

  it('stops the set-up at a refused listener, keeps what it registered, and removes everything when torn down', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { shell, view } = await open('?overlay-type=translation&language=ko', 'overlay:test', (s) => {
      s.refuse = (_cmd, args) => (args.event === 'kelvara:websocket-message' ? 'Command plugin:event|listen not allowed by ACL' : undefined);
    });
    expect(error).toHaveBeenCalledWith('Failed to set up event listeners:', 'Command plugin:event|listen not allowed by ACL');
    expect(kelvaraCalls(shell).map((c) => c[1])).toEqual([
      'kelvara:connection-status',
      'kelvara:speech-timeout-progress',
      'kelvara:websocket-message',
    ]);
    expect(shell.listeners).toHaveLength(4);
    view.unmount();
    await flush();
    expect(shell.listeners).toEqual([]);
  });

  it('shows captions of its own language only, and the empty state while connected without captions', async () => {
    const { send } = await open('?overlay-type=translation&language=ko');
    await send('kelvara:connection-status', { state: 'connected' });
    expect(screen.getByText('Waiting for translations...')).toBeTruthy();
    expect(screen.getByText('Translations will appear here')).toBeTruthy();
    await send('kelvara:websocket-message', { type: 'translation_complete', bubble_id: 'b1', translated_text: '안녕', language: 'ko', timestamp: 1 });
    await send('kelvara:websocket-message', { type: 'translation_complete', bubble_id: 'b2', translated_text: 'hallo', language: 'de', timestamp: 2 });
    await send('kelvara:realtime-message', { type: 'input_audio_buffer.speech_started', item_id: 'i1' });
    expect([...document.querySelectorAll('.speech-bubble-geometry')].map((b) => b.textContent)).toEqual(['안녕']);
    expect(screen.queryByText('Waiting for translations...')).toBeNull();
  });

  it('draws each relayed caption within the task that delivers it, before any frame can start', async () => {
    const { shell, send } = await open('?overlay-type=translation&language=ko');
    await send('kelvara:connection-status', { state: 'connected' });
    const texts = () => [...document.querySelectorAll('.speech-bubble-geometry')].map((b) => b.textContent);
    // Delivered as the shell does it, with nothing to flush React's work afterwards.
    const environment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const actEnvironment = environment.IS_REACT_ACT_ENVIRONMENT;
    environment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      shell.deliver('kelvara:websocket-message', { type: 'translation_streaming', bubble_id: 'b1', translated_text: '안' });
      expect(texts()).toEqual(['안']);
      shell.deliver('kelvara:websocket-message', { type: 'translation_streaming', bubble_id: 'b1', translated_text: '안녕' });
      expect(texts()).toEqual(['안녕']);
    } finally {
      environment.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });

  it.each([
    [{ state: 'error', reconnectCountdown: 2 }, 'Connection error - Retrying in 2 seconds...'],
    [{ state: 'disconnected', reconnectCountdown: 1, extra: true }, 'Reconnecting in 1 second...'],
    [{ state: 'connecting', error: 7 }, 'Connecting to server...'],
    [{ state: 'odd' }, 'Unknown connection state'],
    [null, 'Disconnected from server'],
    [42, 'Disconnected from server'],
    [[{ state: 'connected' }], 'Disconnected from server'],
  ])('translation overlay takes the stream status %j', async (payload, text) => {
    const { send } = await open('?overlay-type=translation&language=ko');
    await send('kelvara:connection-status', payload);
    expect(banner()).toBe(text);
  });

  it.each([
    ['new', 'Connecting to server...'],
    ['connecting', 'Connecting to server...'],
    ['disconnected', 'Disconnected from server'],
    ['failed', 'Connection error'],
    ['closed', 'Connection error'],
    ['toString', 'Unknown connection state'],
    [{ state: 'connected' }, 'Unknown connection state'],
  ])('speaker-caption overlay maps the peer state %j', async (state, text) => {
    const { send } = await open('?overlay-type=transcription');
    await send('kelvara:peer-connection-state', state);
    expect(banner()).toBe(text);
    // The error look: dark red text.
    expect(document.querySelector<HTMLElement>('.connection-status-banner')!.style.color === 'rgb(136, 0, 0)').toBe(text === 'Connection error');
  });

  it('speaker-caption overlay: connected shows its empty state, then audible captions', async () => {
    const { send } = await open('?overlay-type=transcription');
    await send('kelvara:connection-status', { state: 'error' });
    await send('kelvara:peer-connection-state', 'connected');
    expect(screen.getByText('Waiting for speech...')).toBeTruthy();
    expect(screen.getByText('Start speaking to see live transcription')).toBeTruthy();
    await send('kelvara:realtime-message', { type: 'conversation.item.input_audio_transcription.completed', item_id: 'q', transcript: 'quiet', logprobs: [{ logprob: -2 }] });
    expect(screen.getByText('Waiting for speech...')).toBeTruthy();
    await send('kelvara:realtime-message', { type: 'input_audio_buffer.speech_started', item_id: 'i1' });
    await send('kelvara:speech-timeout-progress', { remainingMs: 250, totalMs: 1000 });
    const bubble = document.querySelector('.speech-bubble-geometry [style*="width: 75%"]');
    expect(bubble).not.toBeNull();
  });

  const session = (language?: string) => ({
    type: 'session.updated',
    session: { type: 'transcription', audio: { input: { transcription: language === undefined ? { model: 'm' } : { model: 'm', language } } } },
  });
  it.each([
    { what: 'a translation overlay: its language', query: '?overlay-type=translation&language=ja', reports: [], lang: 'ja' },
    { what: 'a translation overlay: a region kept', query: '?overlay-type=translation&language=pt-BR', reports: [], lang: 'pt-BR' },
    { what: 'a translation overlay: Chinese by the region of its script', query: '?overlay-type=translation&language=zh', reports: [], lang: 'zh-CN' },
    { what: 'a translation overlay: traditional Chinese', query: '?overlay-type=translation&language=zh-Hant', reports: [], lang: 'zh-TW' },
    { what: 'a translation overlay: no malformed tag', query: '?overlay-type=translation&language=ja%22%20x', reports: [], lang: null },
    // The speaker overlay's captions carry theirs one by one (below).
    { what: 'the speaker overlay: none for the list', query: '?overlay-type=transcription', reports: [session('ko')], lang: null },
  ])('captions carry their language: $what', async ({ query, reports, lang }) => {
    const { send } = await open(query);
    for (const report of reports) await send('kelvara:realtime-message', report);
    await send(query.includes('transcription') ? 'kelvara:peer-connection-state' : 'kelvara:connection-status', query.includes('transcription') ? 'connecting' : { state: 'connecting' });
    expect(document.querySelector('.overlay-body')!.getAttribute('lang')).toBe(lang);
    // The header's own texts stay in the page's language.
    expect(document.querySelector('.overlay-header')?.closest('[lang]')?.getAttribute('lang') ?? null).toBe(null);
  });

  const spoken = (id: string, transcript: string) => [
    { type: 'input_audio_buffer.speech_started', item_id: id },
    { type: 'conversation.item.input_audio_transcription.completed', item_id: id, transcript },
  ];
  it.each([
    { what: 'the language the service reports', events: [session('ko'), ...spoken('a', '我们来了')], langs: ['ko'] },
    { what: 'no malformed tag, and then the script', events: [session('ko_KR!'), ...spoken('a', '我们来了')], langs: ['zh-CN'] },
    { what: 'detected: kana is Japanese, with Han beside it', events: spoken('a', '東京へ行きます'), langs: ['ja'] },
    { what: 'detected: hangul is Korean, with Han beside it', events: spoken('a', '漢字 한국어'), langs: ['ko'] },
    { what: 'detected: Han alone is Chinese', events: spoken('a', '我们来了'), langs: ['zh-CN'] },
    { what: 'detected: Latin letters name none', events: spoken('a', 'hello there'), langs: [null] },
    { what: 'detected: a script past the first 400 characters names none', events: spoken('a', 'a'.repeat(400) + 'ひらがな'), langs: [null] },
    {
      what: 'earlier captions keep theirs when the language changes',
      events: [session('ja'), ...spoken('a', '東京'), session(), ...spoken('b', '我们来了'), session('ko'), ...spoken('c', '我们来了'), session('zh-Hant')],
      langs: ['ja', 'zh-CN', 'ko'],
    },
  ])('each speaker caption carries its own language: $what', async ({ events, langs }) => {
    const { send } = await open('?overlay-type=transcription');
    await send('kelvara:peer-connection-state', 'connected');
    for (const event of events) await send('kelvara:realtime-message', event);
    const bubbles = [...document.querySelectorAll('.speech-bubble-geometry')];
    expect(bubbles.map((b) => b.getAttribute('lang'))).toEqual(langs);
    expect(document.querySelector('.overlay-body')!.getAttribute('lang')).toBe(null);
  });

  it('changes the caption size in steps of 5 between 50 and 200', async () => {
    const { send } = await open('?overlay-type=translation&language=ko');
    await send('kelvara:connection-status', { state: 'connected' });
    await send('kelvara:websocket-message', { type: 'translation_complete', bubble_id: 'b1', translated_text: 'text', timestamp: 1 });
    const size = () => (screen.getByText('text') as HTMLElement).style.fontSize;
    expect(size()).toBe('16px');
    for (let i = 0; i < 12; i++) fireEvent.click(screen.getByText('\u2212'));
    expect(size()).toBe('8px');
    fireEvent.click(screen.getByText('+'));
    expect(size()).toBe('8.8px');
    for (let i = 0; i < 40; i++) fireEvent.click(screen.getByText('+'));
    expect(size()).toBe('32px');
  });

  it('in transparency mode shows the panel only while the pointer is inside, the window focused, or the link down', async () => {
    const { send } = await open('?overlay-type=translation&language=ko', 'overlay:translation-ko');
    const shown = () => wrapper().classList.contains('background-shown');
    await send('kelvara:connection-status', { state: 'connected' });
    fireEvent.click(screen.getByText('Transparency'));
    expect(screen.getByText('Transparency').className).toContain('active');
    expect(shown()).toBe(false);
    fireEvent.pointerOver(screen.getByText('Translation - ko'));
    expect(shown()).toBe(true);
    await send('vessa://blur', null, 'overlay:translation-ko');
    expect(shown()).toBe(false);
    fireEvent.pointerOver(document.body);
    await send('vessa://focus', null, 'overlay:translation-ko');
    expect(shown()).toBe(true);
    fireEvent.pointerOut(document.body, { relatedTarget: null });
    expect(shown()).toBe(false);
    // Leaving the window as the engine reports it: mouse events only.
    fireEvent.pointerOver(document.body);
    fireEvent.mouseOut(screen.getByText('Translation - ko'), { relatedTarget: document.body });
    expect(shown()).toBe(true);
    fireEvent.mouseOut(document.body, { relatedTarget: null });
    expect(shown()).toBe(false);
    for (const [status, expected] of [
      [{ state: 'disconnected', reconnectCountdown: 3 }, true],
      [{ state: 'connected', reconnectCountdown: 1 }, true],
      [{ state: 'connecting' }, true],
      [{ state: 'error' }, true],
      [{ state: 'connected' }, false],
      [{}, false],
    ] as const) {
      await send('kelvara:connection-status', status);
      expect([status, shown()]).toEqual([status, expected]);
    }
    fireEvent.click(screen.getByText('Transparency'));
    expect(shown()).toBe(true);
  });

  it('asks the shell to close its own window with the close control, and shrugs off a refusal', async () => {
    const { shell } = await open('?overlay-type=transcription', 'overlay:transcription');
    fireEvent.click(screen.getByText('\u2715'));
    await flush();
    expect(shell.argsOf('window|close')).toEqual([{ label: 'overlay:transcription' }]);
    shell.refuse = () => 'Command plugin:window|close not allowed by ACL';
    fireEvent.click(screen.getByText('\u2715'));
    await flush();
    expect(screen.getByText('Speaker Transcription')).toBeTruthy();
  });

  it('shows in its header the title and the buttons\' signs, and no other text', async () => {
    await open('?overlay-type=translation&language=ko');
    const header = document.querySelector('.overlay-header')!;
    expect([...header.querySelectorAll('span, button')].map((e) => e.textContent)).toEqual(['Translation - ko', '\u2212', '+', 'Transparency', '\u2715']);
    expect([...header.querySelectorAll('[title], [aria-label], [placeholder], [alt]')]).toEqual([]);
  });

  it('marks the header and the title as drag regions, and no button', async () => {
    await open('?overlay-type=transcription');
    const marked = [...document.querySelectorAll('[data-vessa-drag-region]')];
    expect(marked.map((e) => [e.className, e.getAttribute('data-vessa-drag-region')])).toEqual([
      ['overlay-header', 'true'],
      ['overlay-title', 'true'],
    ]);
  });
});
