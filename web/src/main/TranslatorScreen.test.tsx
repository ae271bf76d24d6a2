import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, renderPage } from '../testing/renderPage';
import { FakeShell } from '../testing/fakeShell';
import { FakeStores } from '../testing/fakeStores';
import { deferred, FakeSessionKit } from '../testing/fakeSessionManagers';
import { BACKEND_BASE_URL } from './api';
import { TOKEN_CREDENTIAL } from './AuthService';
import { BUILTIN_LANGUAGES } from './builtinLanguages';
import { PAGE_SESSION_ID } from './sessionId';
import {
  MAX_SPEECH_TIME_MS,
  NOISE_REDUCTION,
  SELECTED_LANGUAGES,
  SELECTED_MICROPHONE_ID,
  SHOW_TRANSCRIPTION_OVERLAY,
  SPEAKER_LANGUAGE,
} from './SettingsService';
import { badgeText, TranslatorScreen } from './TranslatorScreen';

// jsdom has no canvas to draw a QR code on.
vi.mock('qrcode', () => ({ toDataURL: async (text: string) => `data:image/png;base64,${btoa(text)}` }));

const EN = BUILTIN_LANGUAGES.find((l) => l.code === 'en')!;
const KO = BUILTIN_LANGUAGES.find((l) => l.code === 'ko')!;
const KO_LABEL = '한국어 · Korean (South Korea)';

let shell: FakeShell;
let stores: FakeStores;
let kit: FakeSessionKit;
let consoleError: ReturnType<typeof vi.spyOn>;
let onLogout: ReturnType<typeof vi.fn<() => void>>;
let shareLink = 'https://view.example.test/live/1';

beforeEach(() => {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  shell = new FakeShell('main').install();
  stores = new FakeStores(shell);
  kit = new FakeSessionKit(shell);
  onLogout = vi.fn<() => void>();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      if (url === `${BACKEND_BASE_URL}/languages`) return Response.json({ languages: [EN, KO] });
      if (url.endsWith('/link')) return Response.json({ link: shareLink });
      return new Response('{}', { status: 404 });
    }),
  );
});

afterEach(async () => {
  cleanup();
  await flush();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (navigator as { mediaDevices?: unknown }).mediaDevices;
  delete window.__VESSA_INTERNALS__;
});

async function showScreen(settings: Record<string, unknown> = {}, username = 'ann') {
  stores.seed('settings.json', settings);
  return renderPage(<TranslatorScreen authToken="header.payload.sig" username={username} onLogout={onLogout} managers={kit.factories} />);
}

const presentationButton = () => document.querySelector<HTMLButtonElement>('.presentation-button')!;
const clickPresentation = async () => {
  fireEvent.click(presentationButton());
  await flush();
};
const openOverlays = () => [...shell.windows.keys()].filter((l) => l.startsWith('overlay:')).sort();

describe('TranslatorScreen presentation button', () => {
  it('with nothing to show, warns at the top and starts nothing', async () => {
    await showScreen({ [SHOW_TRANSCRIPTION_OVERLAY]: false, [SELECTED_LANGUAGES]: [] });
    await clickPresentation();
    expect(document.querySelector('.toast-container--top-center .toast-item--warning')?.textContent).toContain('Please select translation languages');
    expect(kit.translations).toHaveLength(0);
    expect(kit.transcriptions).toHaveLength(0);
    expect(openOverlays()).toEqual([]);
  });

  it('starts with the stored settings the language list offers and the token, names overlays after the list, and stops again', async () => {
    // "xx" is missing from the language list: it opens no overlay and goes to no service.
    await showScreen({ [SELECTED_LANGUAGES]: ['en', 'xx'], [SPEAKER_LANGUAGE]: 'ko' });
    await clickPresentation();
    expect(kit.translation.starts).toEqual([expect.objectContaining({ authToken: 'header.payload.sig', languages: ['en'] })]);
    expect(kit.transcription.starts).toEqual([expect.objectContaining({ authToken: 'header.payload.sig', speakerLanguage: 'ko' })]);
    expect(shell.windows.get('overlay:translation-en')?.title).toBe('Translation - English (United States)');
    expect(openOverlays()).toEqual(['overlay:transcription', 'overlay:translation-en']);
    expect(presentationButton().textContent).toBe('Stop presentation');
    expect(presentationButton().className).toBe('presentation-button active');
    await clickPresentation();
    expect([kit.translation.stops, kit.transcription.stops]).toEqual([1, 1]);
    expect(openOverlays()).toEqual([]);
    expect(presentationButton().textContent).toBe('Start presentation');
    expect(presentationButton().className).toBe('presentation-button');
  });

  it('starts once for two quick clicks, with the button disabled until both starts have settled', async () => {
    const [a, b] = [deferred(), deferred()];
    kit.plan.translation = () => a.promise;
    kit.plan.transcription = () => b.promise;
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    fireEvent.click(presentationButton());
    fireEvent.click(presentationButton());
    await flush();
    expect(presentationButton().disabled).toBe(true);
    await act(async () => a.resolve());
    expect(presentationButton().disabled).toBe(true);
    await act(async () => b.resolve());
    expect(presentationButton().disabled).toBe(false);
    expect(kit.translations).toHaveLength(1);
    expect(kit.transcriptions).toHaveLength(1);
    expect(presentationButton().textContent).toBe('Stop presentation');
  });

  it('is usable again at once after a failed start', async () => {
    kit.plan.transcription = () => Promise.reject(new Error('Permission denied'));
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    await clickPresentation();
    expect(shell.argsOf('dialog|message')).toEqual([{ message: 'Permission denied', title: 'Unable to start recording', kind: 'error' }]);
    expect(presentationButton().textContent).toBe('Start presentation');
    expect(presentationButton().disabled).toBe(false);
  });

  it('reads "Start presentation" again when the user closes the last overlay', async () => {
    await showScreen({ [SELECTED_LANGUAGES]: ['en'], [SHOW_TRANSCRIPTION_OVERLAY]: false });
    await clickPresentation();
    shell.deliver('vessa://close-requested', null, 'overlay:translation-en');
    await flush();
    expect(stores.stores.get('settings.json')?.[SELECTED_LANGUAGES]).toEqual([]);
    expect(presentationButton().textContent).toBe('Start presentation');
  });
});

describe('TranslatorScreen sign-out', () => {
  it('stops the presentation and closes its overlays before signing out', async () => {
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    await clickPresentation();
    const from = kit.journal.length;
    let stepsBeforeLogout: string[] = [];
    onLogout.mockImplementation(() => (stepsBeforeLogout = kit.steps(from)));
    fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
    await flush();
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(stepsBeforeLogout.slice(0, 2)).toEqual(['transcription.stop', 'translation.stop']);
    expect(openOverlays()).toEqual([]);
  });

  it('stops the managers whose starts succeed after the screen has gone', async () => {
    const [a, b] = [deferred(), deferred()];
    kit.plan.translation = () => a.promise;
    kit.plan.transcription = () => b.promise;
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    await clickPresentation();
    fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
    expect(onLogout).toHaveBeenCalledTimes(1);
    cleanup();
    await act(async () => {
      a.resolve();
      b.resolve();
    });
    expect([kit.translation.stops, kit.transcription.stops]).toEqual([1, 1]);
    expect(kit.journal).not.toContain('listen kelvara:overlay-ready');
    expect(openOverlays()).toEqual([]);
  });

  it('logs a refused close listener, and removes the listener when the screen goes', async () => {
    shell.refuse = (cmd, args) => (cmd === 'event|listen' && args.event === 'vessa://close-requested' ? 'not allowed' : undefined);
    await showScreen();
    expect(consoleError).toHaveBeenCalledWith('Error subscribing to onCloseRequested', 'not allowed');

    shell.refuse = () => undefined;
    const view = await showScreen();
    const mainListeners = () => shell.listeners.filter((l) => l.event === 'vessa://close-requested' && l.target.kind !== 'Any' && l.target.label === 'main');
    expect(mainListeners()).toHaveLength(1);
    view.unmount();
    await flush();
    expect(mainListeners()).toHaveLength(0);
  });
});

describe('TranslatorScreen live settings', () => {
  function fakeMicrophones() {
    const devices = [
      { deviceId: 'mic-1', label: 'Desk mic', kind: 'audioinput', groupId: 'g' },
      { deviceId: 'mic-2', label: 'Headset', kind: 'audioinput', groupId: 'g' },
    ];
    const media = Object.assign(new EventTarget(), {
      getUserMedia: async () => ({ getTracks: () => [] }),
      enumerateDevices: async () => devices,
    });
    Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
  }
  const choose = (id: string, value: string) => fireEvent.change(document.getElementById(id)!, { target: { value } });
  const pickLanguage = (field: string, name: string | RegExp) => {
    fireEvent.click(document.getElementById(field)!);
    fireEvent.click(screen.getByRole('option', { name }));
  };

  it.each([
    { name: 'speaker language', change: () => pickLanguage('speaker-language', KO_LABEL), live: ['transcription.updateSpeakerLanguage ko'], key: SPEAKER_LANGUAGE, value: 'ko' },
    {
      name: 'added translation language',
      change: () => pickLanguage('translation-languages', KO_LABEL),
      live: ['translation.updateLanguages en,ko', 'create overlay:translation-ko'],
      key: SELECTED_LANGUAGES,
      value: ['en', 'ko'],
    },
    {
      name: 'removed translation language',
      change: () => fireEvent.click(screen.getByRole('button', { name: 'Remove' })),
      live: ['translation.updateLanguages ', 'destroy overlay:translation-en'],
      key: SELECTED_LANGUAGES,
      value: [],
    },
    {
      name: 'caption overlay switch',
      change: () => fireEvent.click(screen.getByRole('button', { name: /Show presenter captions/ })),
      live: ['destroy overlay:transcription'],
      key: SHOW_TRANSCRIPTION_OVERLAY,
      value: false,
    },
    { name: 'microphone', change: () => choose('microphone-select', 'mic-2'), live: ['transcription.setAudioDevice mic-2'], key: SELECTED_MICROPHONE_ID, value: 'mic-2' },
    { name: 'default microphone', change: () => choose('microphone-select', ''), live: ['transcription.setAudioDevice '], key: SELECTED_MICROPHONE_ID, value: undefined },
    { name: 'noise reduction', change: () => choose('noise-reduction-select', 'near_field'), live: ['transcription.setNoiseReduction near_field'], key: NOISE_REDUCTION, value: 'near_field' },
    { name: 'maximum speech time', change: () => choose('speech-timeout-select', '15000'), live: ['transcription.setSpeechTimeoutMs 15000'], key: MAX_SPEECH_TIME_MS, value: 15000 },
  ])('a changed $name is stored and takes effect at once', async ({ change, live, key, value }) => {
    fakeMicrophones();
    await showScreen({ [SELECTED_LANGUAGES]: ['en'], [SELECTED_MICROPHONE_ID]: 'mic-1' });
    await clickPresentation();
    const from = kit.journal.length;
    change();
    await flush();
    await flush();
    const after = kit.journal.slice(from);
    expect(kit.steps(from)).toEqual(live);
    // Noise reduction and speech time are saved before they are applied.
    if (key === NOISE_REDUCTION || key === MAX_SPEECH_TIME_MS) expect(after.indexOf('store|save')).toBeLessThan(after.indexOf(live[0]));
    expect(stores.file('settings.json')?.[key]).toEqual(value);
    expect(presentationButton().textContent).toBe('Stop presentation');
  });

  it.each([
    { name: 'microphone', method: 'setAudioDevice', change: () => choose('microphone-select', 'mic-2'), key: SELECTED_MICROPHONE_ID, value: 'mic-2', logged: null },
    { name: 'noise reduction', method: 'setNoiseReduction', change: () => choose('noise-reduction-select', 'far_field'), key: NOISE_REDUCTION, value: 'far_field', logged: 'Failed to update noise reduction:' },
    { name: 'maximum speech time', method: 'setSpeechTimeoutMs', change: () => choose('speech-timeout-select', '30000'), key: MAX_SPEECH_TIME_MS, value: 30000, logged: 'Failed to update speech timeout:' },
  ])('a $name change the recorder refuses keeps the new choice and reports it', async ({ method, change, key, value, logged }) => {
    fakeMicrophones();
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    await clickPresentation();
    const refusal = new Error('No active recording');
    kit.failing.set(method, refusal);
    change();
    await flush();
    await flush();
    expect(stores.file('settings.json')?.[key]).toEqual(value);
    expect((document.getElementById(key === SELECTED_MICROPHONE_ID ? 'microphone-select' : key === NOISE_REDUCTION ? 'noise-reduction-select' : 'speech-timeout-select') as HTMLSelectElement).value).toBe(String(value));
    if (logged) {
      expect(consoleError).toHaveBeenCalledWith(logged, refusal);
      expect(shell.argsOf('dialog|message')).toEqual([]);
    } else {
      expect(shell.argsOf('dialog|message')).toEqual([{ message: 'No active recording', title: 'Unable to switch microphone', kind: 'error' }]);
    }
    expect(presentationButton().textContent).toBe('Stop presentation');
  });

  it('shows the device the recorder reports while presenting; a stale id changes no stored choice', async () => {
    fakeMicrophones();
    await showScreen({ [SELECTED_LANGUAGES]: ['en'], [SELECTED_MICROPHONE_ID]: 'gone' });
    await clickPresentation();
    await act(async () => {
      kit.transcription.callbacks.onStaleDeviceId?.('gone');
      kit.transcription.callbacks.onDeviceUpdate?.({ deviceId: 'mic-2', deviceLabel: 'Headset' });
    });
    expect(document.querySelector('.currently-active')?.textContent).toBe('Currently active: Headset');
    expect(stores.stores.get('settings.json')?.[SELECTED_MICROPHONE_ID]).toBe('gone');
    await clickPresentation();
    expect(document.querySelector('.currently-active')).toBeNull();
  });
});

describe('TranslatorScreen share panel', () => {
  it('shows a long link with "&" and "#" cut, and hands it whole to the QR window', async () => {
    shareLink = `https://view.example.test/live/${'x'.repeat(5000)}?a=1&b=2#end`;
    stores.credentials.set(TOKEN_CREDENTIAL, 'header.payload.sig');
    try {
      await showScreen();
      await flush();
      const text = document.querySelector('.share-panel__link-text')!;
      expect(text.textContent).toBe('view.example.test/live/xxxxxxxxx…');
      expect(text.getAttribute('title')).toBe(shareLink);
      fireEvent.click(screen.getByRole('button', { name: 'Expand QR code' }));
      await flush();
      const url = new URL(shell.windows.get('qr-code-window')!.url as string, 'vessa://localhost/');
      expect(url.searchParams.get('content')).toBe(shareLink);
      // The share link is the page's own session's.
      expect(vi.mocked(fetch).mock.calls.some(([u]) => String(u).includes(`/api/session/${PAGE_SESSION_ID}/link`))).toBe(true);
    } finally {
      shareLink = 'https://view.example.test/live/1';
    }
  });
});

describe('TranslatorScreen badge', () => {
  it.each([
    ['ab', 'AB'],
    ['', 'USE'],
    ['ann@example.com', 'ANN'],
  ])('shows %j as %j', async (username, shown) => {
    expect(badgeText(username)).toBe(shown);
    await showScreen({}, username);
    expect(document.querySelector('.translator-badge')?.textContent).toBe(shown);
  });
});
