import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, renderPage } from '../frame/renderPage';
import type { RealtimeCallbacks } from '../kit/realtimeTypes';
import type { TranslationCallbacks } from '../kit/TranslationSessionManager';
import { FakeShell } from '../shell/fakeShell';
import { FakeStores } from '../shell/fakeStores';
import { BACKEND_BASE_URL, REALTIME_CALLS_URL } from './api';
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
import { badgeText, CLOSE_WAIT_MS, TranslatorScreen } from './TranslatorScreen';

// The live session kit needs a microphone, WebRTC and a backend; here its two managers are stand-ins
// that write what they are asked into one journal, beside the shell commands of the screen.
const kit = vi.hoisted(() => {
  const journal: string[] = [];
  /** How each start settles; every start succeeds at once unless a test says otherwise. */
  const plan: { translation?: () => Promise<void>; transcription?: () => Promise<void> } = {};
  /** Manager methods that fail, by name, with their error. */
  const failing = new Map<string, unknown>();
  const check = (name: string) => {
    const error = failing.get(name);
    if (error) throw error;
  };

  class FakeTranslation {
    static made: FakeTranslation[] = [];
    starts: unknown[] = [];
    stops = 0;
    state = 'connected';
    constructor(readonly callbacks: TranslationCallbacks) {
      FakeTranslation.made.push(this);
    }
    startSession(options: unknown): Promise<void> {
      this.starts.push(options);
      return plan.translation?.() ?? Promise.resolve();
    }
    stopSession() {
      this.stops++;
      journal.push('translation.stop');
      return { success: true };
    }
    updateLanguages(codes: readonly string[]) {
      journal.push('translation.updateLanguages ' + codes.join(','));
    }
    queryConnectionStatus() {
      return { state: this.state };
    }
  }

  class FakeTranscription {
    static made: FakeTranscription[] = [];
    starts: unknown[] = [];
    stops = 0;
    state = 'connected';
    constructor(readonly callbacks: RealtimeCallbacks) {
      FakeTranscription.made.push(this);
    }
    startSession(options: unknown): Promise<void> {
      this.starts.push(options);
      return plan.transcription?.() ?? Promise.resolve();
    }
    stopSession() {
      this.stops++;
      journal.push('transcription.stop');
    }
    updateSpeakerLanguage(code: string) {
      journal.push('transcription.updateSpeakerLanguage ' + code);
    }
    async setAudioDevice(id: string) {
      journal.push('transcription.setAudioDevice ' + id);
      check('setAudioDevice');
    }
    async setNoiseReduction(mode: string) {
      journal.push('transcription.setNoiseReduction ' + mode);
      check('setNoiseReduction');
    }
    setSpeechTimeoutMs(ms: number | null) {
      journal.push('transcription.setSpeechTimeoutMs ' + String(ms));
      check('setSpeechTimeoutMs');
    }
    queryConnectionState() {
      return this.state;
    }
  }
  return { journal, plan, failing, FakeTranslation, FakeTranscription };
});
vi.mock('../kit/TranslationSessionManager', () => ({ TranslationSessionManager: kit.FakeTranslation }));
vi.mock('../kit/SessionManager', () => ({ SessionManager: kit.FakeTranscription }));
vi.mock('qrcode', () => ({ toDataURL: async (text: string) => `data:image/png;base64,${btoa(text)}` }));

const EN = BUILTIN_LANGUAGES.find((l) => l.code === 'en')!;
const KO = BUILTIN_LANGUAGES.find((l) => l.code === 'ko')!;
const KO_LABEL = '한국어 · Korean (South Korea)';

let shell: FakeShell;
let stores: FakeStores;
let consoleError: ReturnType<typeof vi.spyOn>;
let onLogout: ReturnType<typeof vi.fn<() => void>>;
let shareLink = 'https://view.example.test/live/1';

/** A shell command as the journal names it. */
function entry(cmd: string, args: Record<string, unknown>): string {
  switch (cmd) {
    case 'webview|create_webview_window':
      return 'create ' + (args.options as { label: string }).label;
    case 'window|destroy':
      return 'destroy ' + String(args.label);
    case 'event|listen':
    case 'event|unlisten':
    case 'event|emit':
      return cmd.slice('event|'.length) + ' ' + String(args.event);
    default:
      return cmd;
  }
}

beforeEach(() => {
  kit.journal.length = 0;
  kit.plan.translation = kit.plan.transcription = undefined;
  kit.failing.clear();
  kit.FakeTranslation.made = [];
  kit.FakeTranscription.made = [];
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  shell = new FakeShell('main').install();
  stores = new FakeStores(shell);
  const serve = shell.handler;
  shell.handler = (cmd, args) => {
    kit.journal.push(entry(cmd, args));
    return serve(cmd, args);
  };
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
  vi.useRealTimers();
  await flush();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (navigator as { mediaDevices?: unknown }).mediaDevices;
  delete window.__VESSA_INTERNALS__;
});


async function showScreen(settings: Record<string, unknown> = {}, username = 'ann') {
  stores.seed('settings.json', settings);
  return renderPage(<TranslatorScreen authToken="header.payload.sig" username={username} onLogout={onLogout} />);
}

const presentationButton = () => document.querySelector<HTMLButtonElement>('.presentation-button')!;
const clickPresentation = async () => {
  fireEvent.click(presentationButton());
  await flush();
};
const openOverlays = () => [...shell.windows.keys()].filter((l) => l.startsWith('overlay:')).sort();
const userCloses = async (label: string) => {
  shell.deliver('vessa://close-requested', null, label);
  await flush();
};
/** The journal without the screen's window listeners and store traffic, from `from` on. */
const steps = (from = 0) => kit.journal.slice(from).filter((e) => !/^(listen|unlisten) vessa:|^store\||^emit |^event\|emit_to/.test(e));
const translation = () => kit.FakeTranslation.made.at(-1)!;
const transcription = () => kit.FakeTranscription.made.at(-1)!;
const storedSettings = () => stores.stores.get('settings.json');
const emitted = (event: string) => shell.argsOf('event|emit').filter((a) => a.event === event).map((a) => a.payload);
const deferred = () => {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};

describe('TranslatorScreen start', () => {
  it('with nothing to show, warns at the top and starts nothing', async () => {
    await showScreen({ [SHOW_TRANSCRIPTION_OVERLAY]: false, [SELECTED_LANGUAGES]: [] });
    await clickPresentation();
    expect(document.querySelector('.toast-container--top-center .toast-item--warning')?.textContent).toContain('Please select translation languages');
    expect(kit.FakeTranslation.made).toHaveLength(0);
    expect(kit.FakeTranscription.made).toHaveLength(0);
    expect(openOverlays()).toEqual([]);
  });

  it('starts both managers with the stored settings, then sets up the presentation in order', async () => {
    // "xx" is missing from the backend's list: its overlay is named by its code and it stays stored.
    const settings = {
      [SELECTED_LANGUAGES]: ['en', 'xx'],
      [SPEAKER_LANGUAGE]: 'ko',
      [SELECTED_MICROPHONE_ID]: 'mic-1',
      [SHOW_TRANSCRIPTION_OVERLAY]: true,
      [NOISE_REDUCTION]: 'far_field',
      [MAX_SPEECH_TIME_MS]: 20000,
    };
    await showScreen(settings);
    const from = kit.journal.length;
    await clickPresentation();

    const common = { sessionId: PAGE_SESSION_ID, authToken: 'header.payload.sig', backendUrl: BACKEND_BASE_URL };
    expect(translation().starts).toEqual([{ ...common, languages: ['en', 'xx'] }]);
    expect(transcription().starts).toEqual([
      { ...common, realtimeCallsUrl: REALTIME_CALLS_URL, speakerLanguage: 'ko', deviceId: 'mic-1', noiseReduction: 'far_field' },
    ]);
    expect(steps(from)).toEqual([
      'transcription.setSpeechTimeoutMs 20000',
      'listen kelvara:overlay-ready',
      'translation.updateLanguages en,xx',
      'create overlay:translation-en',
      'create overlay:translation-xx',
      'transcription.updateSpeakerLanguage ko',
      'create overlay:transcription',
    ]);
    expect(shell.windows.get('overlay:translation-en')?.title).toBe('Translation - English (United States)');
    expect(shell.windows.get('overlay:translation-xx')?.title).toBe('Translation - xx');
    expect(presentationButton().textContent).toBe('Stop presentation');
    expect(presentationButton().className).toBe('presentation-button active');
    expect(storedSettings()).toEqual(settings);
    expect(stores.saved.size).toBe(0);
  });

  it.each([
    { name: 'settings of the wrong form', seed: { [SELECTED_LANGUAGES]: 'en', [SPEAKER_LANGUAGE]: 7, [SELECTED_MICROPHONE_ID]: {}, [SHOW_TRANSCRIPTION_OVERLAY]: 'yes', [NOISE_REDUCTION]: 'loud', [MAX_SPEECH_TIME_MS]: 12345 }, failing: false },
    { name: 'an unreadable settings file', seed: { [SELECTED_LANGUAGES]: ['en'] }, failing: true },
  ])('with $name, starts with the defaults', async ({ seed, failing }) => {
    if (failing) stores.failing.set('store|get', 'read failed');
    await showScreen(seed);
    await clickPresentation();
    expect(translation().starts).toEqual([expect.objectContaining({ languages: [] })]);
    expect(transcription().starts).toEqual([expect.objectContaining({ speakerLanguage: 'auto', deviceId: null, noiseReduction: 'off' })]);
    expect(kit.journal.some((e) => e.startsWith('transcription.setSpeechTimeoutMs'))).toBe(false);
    expect(openOverlays()).toEqual(['overlay:transcription']);
    expect(storedSettings()).toEqual(seed);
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
    expect(kit.FakeTranslation.made).toHaveLength(1);
    expect(kit.FakeTranscription.made).toHaveLength(1);
    expect(presentationButton().textContent).toBe('Stop presentation');
  });

  it.each([
    { failing: 'transcription', error: 'Permission denied', otherFirst: true },
    { failing: 'transcription', error: 'Permission denied', otherFirst: false },
    { failing: 'translation', error: 'WebSocket refused', otherFirst: true },
    { failing: 'translation', error: 'WebSocket refused', otherFirst: false },
  ] as const)(
    'when the $failing start fails (the other settling first: $otherFirst), shows the dialog and stops the other',
    async ({ failing, error, otherFirst }) => {
      const other = failing === 'translation' ? 'transcription' : 'translation';
      const [bad, good] = [deferred(), deferred()];
      kit.plan[failing] = () => bad.promise;
      kit.plan[other] = () => good.promise;
      await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
      await clickPresentation();
      const settle = [() => good.resolve(), () => bad.reject(new Error(error))];
      if (!otherFirst) settle.reverse();
      for (const step of settle) await act(async () => step());

      expect(shell.argsOf('dialog|message')).toEqual([{ message: error, title: 'Unable to start recording', kind: 'error' }]);
      const managers = { translation: translation(), transcription: transcription() };
      expect(managers[other].stops).toBe(1);
      expect(managers[failing].stops).toBe(0);
      expect(kit.journal).not.toContain('listen kelvara:overlay-ready');
      expect(openOverlays()).toEqual([]);
      expect(presentationButton().textContent).toBe('Start presentation');
      expect(presentationButton().disabled).toBe(false);
    },
  );
});

describe('TranslatorScreen while presenting', () => {
  async function presenting(settings: Record<string, unknown> = { [SELECTED_LANGUAGES]: ['en'] }) {
    await showScreen(settings);
    await clickPresentation();
    expect(presentationButton().textContent).toBe('Stop presentation');
  }

  it('stops the transcription, then the translation, then removes the ready answer and the overlays', async () => {
    await presenting();
    const from = kit.journal.length;
    await clickPresentation();
    expect(steps(from)).toEqual([
      'transcription.stop',
      'translation.stop',
      'unlisten kelvara:overlay-ready',
      'destroy overlay:translation-en',
      'destroy overlay:transcription',
    ]);
    expect(presentationButton().textContent).toBe('Start presentation');
    expect(stores.saved.size).toBe(0);
  });

  it.each([
    {
      name: 'the last translation overlay is closed with the caption overlay off',
      settings: { [SELECTED_LANGUAGES]: ['en'], [SHOW_TRANSCRIPTION_OVERLAY]: false },
      act: () => userCloses('overlay:translation-en'),
      stored: { [SELECTED_LANGUAGES]: [], [SHOW_TRANSCRIPTION_OVERLAY]: false },
      stops: true,
    },
    {
      name: 'the caption overlay is closed with no language',
      settings: { [SELECTED_LANGUAGES]: [] },
      act: () => userCloses('overlay:transcription'),
      stored: { [SELECTED_LANGUAGES]: [], [SHOW_TRANSCRIPTION_OVERLAY]: false },
      stops: true,
    },
    {
      name: 'the caption is switched off in the panel with no language',
      settings: { [SELECTED_LANGUAGES]: [] },
      act: async () => {
        fireEvent.click(screen.getByRole('button', { name: /Show presenter captions/ }));
        await flush();
      },
      stored: { [SELECTED_LANGUAGES]: [], [SHOW_TRANSCRIPTION_OVERLAY]: false },
      stops: true,
    },
    {
      name: 'the microphone track ends',
      settings: { [SELECTED_LANGUAGES]: ['en'] },
      act: () => act(async () => transcription().callbacks.onTrackEnded()),
      stored: { [SELECTED_LANGUAGES]: ['en'] },
      stops: true,
    },
    {
      name: 'the caption overlay is closed while a language remains',
      settings: { [SELECTED_LANGUAGES]: ['en'] },
      act: () => userCloses('overlay:transcription'),
      stored: { [SELECTED_LANGUAGES]: ['en'], [SHOW_TRANSCRIPTION_OVERLAY]: false },
      stops: false,
    },
  ])('when $name, stops: $stops', async ({ settings, act: happen, stored, stops }) => {
    await presenting(settings);
    const from = kit.journal.length;
    await happen();
    expect(storedSettings()).toEqual(stored);
    if (stops) {
      expect(steps(from).filter((e) => e.endsWith('.stop'))).toEqual(['transcription.stop', 'translation.stop']);
      expect(openOverlays()).toEqual([]);
      expect(presentationButton().textContent).toBe('Start presentation');
    } else {
      expect(translation().stops + transcription().stops).toBe(0);
      expect(openOverlays()).toEqual(['overlay:translation-en']);
      expect(presentationButton().textContent).toBe('Stop presentation');
    }
  });

  it('relays every manager callback to the overlays as its own event', async () => {
    await presenting();
    const rows = [
      ['kelvara:websocket-message', () => translation().callbacks.onWebSocketMessage?.({ type: 'translation', text: 'hi' }), { type: 'translation', text: 'hi' }],
      ['kelvara:connection-status', () => translation().callbacks.onConnectionStatus?.({ state: 'error', error: 'gone' }), { state: 'error', error: 'gone' }],
      ['kelvara:realtime-message', () => transcription().callbacks.onRealtimeMessage({ type: 'speech_started' }), { type: 'speech_started' }],
      ['kelvara:peer-connection-state', () => transcription().callbacks.onConnectionState?.('failed'), 'failed'],
      ['kelvara:speech-timeout-progress', () => transcription().callbacks.onSpeechTimeoutProgress?.({ remainingMs: 1000, totalMs: 5000 }), { remainingMs: 1000, totalMs: 5000 }],
    ] as const;
    for (const [event, fire, payload] of rows) {
      await act(async () => fire());
      expect(emitted(event)).toEqual([payload]);
    }
    // The backend going away changes nothing stored and leaves the screen as it is.
    expect(presentationButton().textContent).toBe('Stop presentation');
    expect(stores.saved.size).toBe(0);
  });

  it('answers an overlay announcement with the current states only while presenting', async () => {
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    const announce = async () => {
      shell.deliver('kelvara:overlay-ready');
      await flush();
    };
    await announce();
    await clickPresentation();
    translation().state = 'connected';
    transcription().state = 'connecting';
    await announce();
    expect(emitted('kelvara:connection-status')).toEqual([{ state: 'connected' }]);
    expect(emitted('kelvara:peer-connection-state')).toEqual(['connecting']);
    await clickPresentation();
    await announce();
    expect(emitted('kelvara:connection-status')).toHaveLength(1);
  });

  it('stops the presentation and closes its overlays before signing out', async () => {
    await presenting();
    const from = kit.journal.length;
    fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
    await flush();
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(steps(from).slice(0, 2)).toEqual(['transcription.stop', 'translation.stop']);
    expect(openOverlays()).toEqual([]);
  });
});

describe('TranslatorScreen sign-out during a start', () => {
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
    expect([translation().stops, transcription().stops]).toEqual([1, 1]);
    expect(kit.journal).not.toContain('listen kelvara:overlay-ready');
    expect(openOverlays()).toEqual([]);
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
    expect(steps(from)).toEqual(live);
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

  it('names a platform failure that is not an Error in both dialogs, never as "[object …]"', async () => {
    // The engine's refusal of a device that is gone: a plain object with a name and a constraint.
    const refusal = { name: 'OverconstrainedError', message: '', constraint: 'deviceId' };
    fakeMicrophones();
    kit.plan.transcription = () => Promise.reject(refusal);
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    await clickPresentation();
    await flush();
    kit.plan.transcription = undefined;
    await clickPresentation();
    kit.failing.set('setAudioDevice', refusal);
    choose('microphone-select', 'mic-2');
    await flush();
    await flush();
    expect(shell.argsOf('dialog|message')).toEqual([
      { message: 'OverconstrainedError: deviceId', title: 'Unable to start recording', kind: 'error' },
      { message: 'OverconstrainedError: deviceId', title: 'Unable to switch microphone', kind: 'error' },
    ]);
  });

  it('shows the device the recorder reports while presenting; a stale id changes no stored choice', async () => {
    fakeMicrophones();
    await showScreen({ [SELECTED_LANGUAGES]: ['en'], [SELECTED_MICROPHONE_ID]: 'gone' });
    await clickPresentation();
    await act(async () => {
      transcription().callbacks.onStaleDeviceId?.('gone');
      transcription().callbacks.onDeviceUpdate?.({ deviceId: 'mic-2', deviceLabel: 'Headset' });
    });
    expect(document.querySelector('.currently-active')?.textContent).toBe('Currently active: Headset');
    expect(storedSettings()?.[SELECTED_MICROPHONE_ID]).toBe('gone');
    await clickPresentation();
    expect(document.querySelector('.currently-active')).toBeNull();
  });

  it('stores a change while idle without touching a manager; the next start uses it', async () => {
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    choose('noise-reduction-select', 'near_field');
    await flush();
    expect(stores.file('settings.json')?.[NOISE_REDUCTION]).toBe('near_field');
    expect(kit.journal.some((e) => e.startsWith('transcription.') || e.startsWith('translation.'))).toBe(false);
    await clickPresentation();
    expect(transcription().starts).toEqual([expect.objectContaining({ noiseReduction: 'near_field' })]);
  });
});

describe('TranslatorScreen main window close', () => {
  const requestClose = () => shell.deliver('vessa://close-requested', null, 'main');

  it('destroys every overlay, then the main window, without stopping the presentation', async () => {
    await showScreen({ [SELECTED_LANGUAGES]: ['en', 'ko'] });
    await clickPresentation();
    expect(openOverlays()).toHaveLength(3);
    const from = kit.journal.length;
    requestClose();
    await flush();
    const destroyed = steps(from);
    expect(destroyed.slice(0, 3).sort()).toEqual(['destroy overlay:transcription', 'destroy overlay:translation-en', 'destroy overlay:translation-ko']);
    expect(destroyed.slice(3)).toEqual(['destroy main']);
    expect(shell.windows.has('main')).toBe(false);
    expect(translation().stops + transcription().stops).toBe(0);
  });

  it(`destroys the main window after ${CLOSE_WAIT_MS} ms when an overlay's destruction hangs`, async () => {
    await showScreen({ [SELECTED_LANGUAGES]: ['en'] });
    await clickPresentation();
    shell.answer('window|destroy', (args) => (args.label === 'main' ? null : new Promise(() => {})));
    vi.useFakeTimers();
    requestClose();
    await vi.advanceTimersByTimeAsync(CLOSE_WAIT_MS - 1);
    expect(shell.argsOf('window|destroy').map((a) => a.label)).not.toContain('main');
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.argsOf('window|destroy').map((a) => a.label)).toContain('main');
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
