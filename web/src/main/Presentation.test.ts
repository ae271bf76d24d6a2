import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../testing/fakeShell';
import { FakeStores } from '../testing/fakeStores';
import { deferred, FakeSessionKit } from '../testing/fakeSessionManagers';
import { BACKEND_BASE_URL, REALTIME_CALLS_URL } from './api';
import { CLOSE_WAIT_MS, MAX_TRANSLATION_LANGUAGES, Presentation } from './Presentation';
import { PAGE_SESSION_ID } from './sessionId';
import {
  MAX_SPEECH_TIME_MS,
  NOISE_REDUCTION,
  SELECTED_LANGUAGES,
  SELECTED_MICROPHONE_ID,
  SettingsService,
  SHOW_TRANSCRIPTION_OVERLAY,
  SPEAKER_LANGUAGE,
} from './SettingsService';

const TOKEN = 'header.payload.sig';

let shell: FakeShell;
let stores: FakeStores;
let kit: FakeSessionKit;
let consoleError: ReturnType<typeof vi.spyOn>;
/** Undoes `show` of the presentation under test, as the screen going away does. */
let hide: () => void;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  shell = new FakeShell('main').install();
  stores = new FakeStores(shell);
  kit = new FakeSessionKit(shell);
});

afterEach(async () => {
  vi.useRealTimers();
  await flush();
  vi.restoreAllMocks();
  delete window.__VESSA_INTERNALS__;
});

/** Lets every pending promise callback run. */
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A presentation as a freshly shown screen has it, once the stored settings are read. */
async function shown(settings: Record<string, unknown> = {}) {
  stores.seed('settings.json', settings);
  const presentation = new Presentation({ ...kit.factories, settings: new SettingsService() });
  hide = presentation.show();
  presentation.setOverlayNames((code) => (code === 'en' ? 'English' : code));
  await flush();
  return presentation;
}

async function presenting(settings: Record<string, unknown> = { [SELECTED_LANGUAGES]: ['en'] }) {
  const presentation = await shown(settings);
  expect(await presentation.start(TOKEN)).toBe('started');
  return presentation;
}

const openOverlays = () => [...shell.windows.keys()].filter((l) => l.startsWith('overlay:')).sort();
const userCloses = async (label: string) => {
  shell.deliver('vessa://close-requested', null, label);
  await flush();
};
const storedSettings = () => stores.stores.get('settings.json');
const emitted = (event: string) => shell.argsOf('event|emit').filter((a) => a.event === event).map((a) => a.payload);

describe('Presentation start', () => {
  it('with nothing to show, starts nothing', async () => {
    const presentation = await shown({ [SHOW_TRANSCRIPTION_OVERLAY]: false, [SELECTED_LANGUAGES]: [] });
    expect(await presentation.start(TOKEN)).toBe('nothing-to-show');
    expect(kit.translations).toHaveLength(0);
    expect(kit.transcriptions).toHaveLength(0);
    expect(openOverlays()).toEqual([]);
  });

  it('starts both managers with the stored settings, then sets up the presentation in order', async () => {
    // "xx" has no name: its overlay is named by its code and it stays stored.
    const settings = {
      [SELECTED_LANGUAGES]: ['en', 'xx'],
      [SPEAKER_LANGUAGE]: 'ko',
      [SELECTED_MICROPHONE_ID]: 'mic-1',
      [SHOW_TRANSCRIPTION_OVERLAY]: true,
      [NOISE_REDUCTION]: 'far_field',
      [MAX_SPEECH_TIME_MS]: 20000,
    };
    const presentation = await shown(settings);
    const from = kit.journal.length;
    expect(await presentation.start(TOKEN)).toBe('started');

    const common = { sessionId: PAGE_SESSION_ID, authToken: TOKEN, backendUrl: BACKEND_BASE_URL };
    expect(kit.translation.starts).toEqual([{ ...common, languages: ['en', 'xx'] }]);
    expect(kit.transcription.starts).toEqual([
      { ...common, realtimeCallsUrl: REALTIME_CALLS_URL, speakerLanguage: 'ko', deviceId: 'mic-1', noiseReduction: 'far_field' },
    ]);
    expect(kit.steps(from)).toEqual([
      'transcription.setSpeechTimeoutMs 20000',
      'listen kelvara:overlay-ready',
      'translation.updateLanguages en,xx',
      'create overlay:translation-en',
      'create overlay:translation-xx',
      'transcription.updateSpeakerLanguage ko',
      'create overlay:transcription',
    ]);
    expect(shell.windows.get('overlay:translation-en')?.title).toBe('Translation - English');
    expect(shell.windows.get('overlay:translation-xx')?.title).toBe('Translation - xx');
    expect(presentation.status.get()).toEqual({ presenting: true, starting: false, currentDevice: null });
    expect(storedSettings()).toEqual(settings);
    expect(stores.saved.size).toBe(0);
  });

  it.each([
    { name: 'settings of the wrong form', seed: { [SELECTED_LANGUAGES]: 'en', [SPEAKER_LANGUAGE]: 7, [SELECTED_MICROPHONE_ID]: {}, [SHOW_TRANSCRIPTION_OVERLAY]: 'yes', [NOISE_REDUCTION]: 'loud', [MAX_SPEECH_TIME_MS]: 12345 }, failing: false },
    { name: 'an unreadable settings file', seed: { [SELECTED_LANGUAGES]: ['en'] }, failing: true },
  ])('with $name, starts with the defaults', async ({ seed, failing }) => {
    if (failing) stores.failing.set('store|get', 'read failed');
    const presentation = await shown(seed);
    await presentation.start(TOKEN);
    expect(kit.translation.starts).toEqual([expect.objectContaining({ languages: [] })]);
    expect(kit.transcription.starts).toEqual([expect.objectContaining({ speakerLanguage: 'auto', deviceId: null, noiseReduction: 'off' })]);
    expect(kit.journal.some((e) => e.startsWith('transcription.setSpeechTimeoutMs'))).toBe(false);
    expect(openOverlays()).toEqual(['overlay:transcription']);
    expect(storedSettings()).toEqual(seed);
  });

  it('takes only the chosen codes the language list holds, and follows the list when it changes', async () => {
    const settings = { [SELECTED_LANGUAGES]: ['en', 'xx', 'qya', 'de'], [SPEAKER_LANGUAGE]: 'qya', [SHOW_TRANSCRIPTION_OVERLAY]: false };
    const presentation = await shown(settings);
    const name = (code: string) => code;
    presentation.setOverlayNames(name, new Set(['ko', 'en', 'de']));
    const from = kit.journal.length;
    expect(await presentation.start(TOKEN)).toBe('started');
    expect(kit.translation.starts).toEqual([expect.objectContaining({ languages: ['en', 'de'] })]);
    expect(kit.transcription.starts).toEqual([expect.objectContaining({ speakerLanguage: 'auto' })]);
    expect(openOverlays()).toEqual(['overlay:translation-de', 'overlay:translation-en']);

    // The backend's list arrives: it offers "qya" too.
    presentation.setOverlayNames(name, new Set(['ko', 'en', 'de', 'qya']));
    expect(kit.steps(from).slice(-3)).toEqual([
      'translation.updateLanguages en,qya,de',
      'create overlay:translation-qya',
      'transcription.updateSpeakerLanguage qya',
    ]);
    // A list without any chosen language leaves nothing to show: the presentation ends.
    presentation.setOverlayNames(name, new Set(['ko']));
    expect(openOverlays()).toEqual([]);
    expect([kit.translation.stops, kit.transcription.stops]).toEqual([1, 1]);
    expect(presentation.status.get().presenting).toBe(false);
    expect(storedSettings()).toEqual(settings);
  });

  it('takes each language once whatever the case of its code, and at most the first ten', async () => {
    // Well-formed codes both in the stored choice and in the backend's list, written in every case.
    const many = Array.from({ length: 40 }, (_, i) => `q${i}-x-zzzzzzzz-yyyyyyyy`);
    const stored = ['ko', 'KO', 'kO', 'x-a', 'X-A', ...many];
    const presentation = await shown({ [SELECTED_LANGUAGES]: stored, [SPEAKER_LANGUAGE]: 'X-A', [SHOW_TRANSCRIPTION_OVERLAY]: false });
    presentation.setOverlayNames((code) => code, new Set(['KO', 'ko', 'x-A', ...many.map((c) => c.toUpperCase())]));
    expect(await presentation.start(TOKEN)).toBe('started');
    const taken = ['KO', 'x-A', ...many.slice(0, MAX_TRANSLATION_LANGUAGES - 2).map((c) => c.toUpperCase())];
    expect(kit.translation.starts).toEqual([expect.objectContaining({ languages: taken })]);
    expect(kit.transcription.starts).toEqual([expect.objectContaining({ speakerLanguage: 'x-A' })]);
    expect(openOverlays()).toEqual(taken.map((code) => 'overlay:translation-' + code).sort());
    // Closing the Korean overlay removes the language however it was stored.
    await userCloses('overlay:translation-KO');
    expect(storedSettings()?.[SELECTED_LANGUAGES]).toEqual(['x-a', ...many]);
    expect(openOverlays()).toHaveLength(MAX_TRANSLATION_LANGUAGES);
  });

  it('starts once for two quick starts, and is starting until both managers have settled', async () => {
    const [a, b] = [deferred(), deferred()];
    kit.plan.translation = () => a.promise;
    kit.plan.transcription = () => b.promise;
    const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'] });
    const first = presentation.start(TOKEN);
    expect(await presentation.start(TOKEN)).toBe('busy');
    expect(presentation.status.get().starting).toBe(true);
    a.resolve();
    await flush();
    expect(presentation.status.get().starting).toBe(true);
    b.resolve();
    expect(await first).toBe('started');
    expect(presentation.status.get()).toMatchObject({ starting: false, presenting: true });
    expect(kit.translations).toHaveLength(1);
    expect(kit.transcriptions).toHaveLength(1);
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
      const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'] });
      const outcome = presentation.start(TOKEN);
      const settle = [() => good.resolve(), () => bad.reject(new Error(error))];
      if (!otherFirst) settle.reverse();
      for (const step of settle) {
        step();
        await flush();
      }

      expect(await outcome).toBe('failed');
      expect(shell.argsOf('dialog|message')).toEqual([{ message: error, title: 'Unable to start recording', kind: 'error' }]);
      const managers = { translation: kit.translation, transcription: kit.transcription };
      expect(managers[other].stops).toBe(1);
      expect(managers[failing].stops).toBe(0);
      expect(kit.journal).not.toContain('listen kelvara:overlay-ready');
      expect(openOverlays()).toEqual([]);
      expect(presentation.status.get()).toMatchObject({ starting: false, presenting: false });
    },
  );
});

describe('Presentation while presenting', () => {
  it('stops the transcription, then the translation, then removes the ready answer and the overlays', async () => {
    const presentation = await presenting();
    const from = kit.journal.length;
    presentation.stop();
    await flush();
    expect(kit.steps(from)).toEqual([
      'transcription.stop',
      'translation.stop',
      'unlisten kelvara:overlay-ready',
      'destroy overlay:translation-en',
      'destroy overlay:transcription',
    ]);
    expect(presentation.status.get().presenting).toBe(false);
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
      name: 'the caption is switched off with no language',
      settings: { [SELECTED_LANGUAGES]: [] },
      act: (p: Presentation) => p.setShowTranscriptionOverlay(false),
      stored: { [SELECTED_LANGUAGES]: [], [SHOW_TRANSCRIPTION_OVERLAY]: false },
      stops: true,
    },
    {
      name: 'the microphone track ends',
      settings: { [SELECTED_LANGUAGES]: ['en'] },
      act: () => kit.transcription.callbacks.onTrackEnded(),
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
    const presentation = await presenting(settings);
    const from = kit.journal.length;
    await happen(presentation);
    await flush();
    expect(storedSettings()).toEqual(stored);
    if (stops) {
      expect(kit.steps(from).filter((e) => e.endsWith('.stop'))).toEqual(['transcription.stop', 'translation.stop']);
      expect(openOverlays()).toEqual([]);
      expect(presentation.status.get().presenting).toBe(false);
    } else {
      expect(kit.translation.stops + kit.transcription.stops).toBe(0);
      expect(openOverlays()).toEqual(['overlay:translation-en']);
      expect(presentation.status.get().presenting).toBe(true);
    }
  });

  it('relays every manager callback to the overlays as its own event', async () => {
    const presentation = await presenting();
    const rows = [
      ['kelvara:websocket-message', () => kit.translation.callbacks.onWebSocketMessage?.({ type: 'translation', text: 'hi' }), { type: 'translation', text: 'hi' }],
      ['kelvara:connection-status', () => kit.translation.callbacks.onConnectionStatus?.({ state: 'error', error: 'gone' }), { state: 'error', error: 'gone' }],
      ['kelvara:realtime-message', () => kit.transcription.callbacks.onRealtimeMessage({ type: 'speech_started' }), { type: 'speech_started' }],
      ['kelvara:peer-connection-state', () => kit.transcription.callbacks.onConnectionState?.('failed'), 'failed'],
      ['kelvara:speech-timeout-progress', () => kit.transcription.callbacks.onSpeechTimeoutProgress?.({ remainingMs: 1000, totalMs: 5000 }), { remainingMs: 1000, totalMs: 5000 }],
    ] as const;
    for (const [event, fire, payload] of rows) {
      fire();
      await flush();
      expect(emitted(event)).toEqual([payload]);
    }
    // The backend going away changes nothing stored and leaves the presentation running.
    expect(presentation.status.get().presenting).toBe(true);
    expect(stores.saved.size).toBe(0);
  });

  it('answers an overlay announcement with the current states only while presenting', async () => {
    const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'] });
    const announce = async () => {
      shell.deliver('kelvara:overlay-ready', null, undefined, 'overlay:transcription');
      await flush();
    };
    await announce();
    await presentation.start(TOKEN);
    await flush();
    kit.translation.state = 'connected';
    kit.transcription.state = 'connecting';
    await announce();
    expect(emitted('kelvara:connection-status')).toEqual([{ state: 'connected' }]);
    expect(emitted('kelvara:peer-connection-state')).toEqual(['connecting']);
    presentation.stop();
    await announce();
    expect(emitted('kelvara:connection-status')).toHaveLength(1);
  });

  it('stops the presentation and closes its overlays when the screen goes', async () => {
    await presenting();
    const from = kit.journal.length;
    hide();
    await flush();
    expect(kit.steps(from).slice(0, 2)).toEqual(['transcription.stop', 'translation.stop']);
    expect(openOverlays()).toEqual([]);
  });

  it('stops the managers whose starts succeed after the screen has gone', async () => {
    const [a, b] = [deferred(), deferred()];
    kit.plan.translation = () => a.promise;
    kit.plan.transcription = () => b.promise;
    const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'] });
    const outcome = presentation.start(TOKEN);
    hide();
    a.resolve();
    b.resolve();
    expect(await outcome).toBe('failed');
    await flush();
    expect([kit.translation.stops, kit.transcription.stops]).toEqual([1, 1]);
    expect(kit.journal).not.toContain('listen kelvara:overlay-ready');
    expect(openOverlays()).toEqual([]);
    expect(presentation.status.get().presenting).toBe(false);
  });
});

describe('Presentation ended while it starts', () => {
  type Part = 'translation' | 'transcription';
  const PHASES: { phase: string; settled: Part[] }[] = [
    { phase: 'neither part has started', settled: [] },
    { phase: 'the translation stream has started', settled: ['translation'] },
    { phase: 'the speech link has started', settled: ['transcription'] },
  ];
  const ENDS: { end: string; act: (p: Presentation, pending: Record<Part, ReturnType<typeof deferred>>, settled: Part[]) => unknown }[] = [
    { end: 'stop', act: (p) => p.stop() },
    { end: 'sign-out', act: () => hide() },
    { end: 'the main window closed', act: () => shell.deliver('vessa://close-requested', null, 'main') },
    {
      end: 'a failed part',
      act: (_, pending, settled) => pending[settled.includes('transcription') ? 'translation' : 'transcription'].reject(new Error('Refused')),
    },
    { end: 'nothing left to show', act: (p) => p.setTranslationLanguages([]) },
  ];
  const rows = ENDS.flatMap((end) => PHASES.map((phase) => ({ ...end, ...phase })));

  it.each(rows)('$end while $phase: every part stopped at once, nothing recorded, nothing left for the next', async ({ end, act, settled }) => {
    const pending = { translation: deferred(), transcription: deferred() };
    kit.plan.translation = () => pending.translation.promise;
    kit.plan.transcription = () => pending.transcription.promise;
    const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'], [SHOW_TRANSCRIPTION_OVERLAY]: false });
    const outcome = presentation.start(TOKEN);
    for (const part of settled) pending[part].resolve();
    await flush();
    // The service has reported its session to this start.
    kit.transcription.callbacks.onRealtimeMessage({ type: 'session.created', session: { audio: { input: { transcription: { language: 'ja' } } } } });

    await act(presentation, pending, settled);
    await flush();
    const failed = end === 'a failed part' ? (settled.includes('transcription') ? 'translation' : 'transcription') : null;
    const managers = { translation: kit.translation, transcription: kit.transcription };
    // Stopped at once, the part still starting too: nothing waits for the slowest part.
    for (const part of ['translation', 'transcription'] as const) expect(managers[part].stops).toBe(part === failed ? 0 : 1);
    expect(presentation.status.get()).toMatchObject({ starting: false, presenting: false });

    // What was still starting succeeds after all: nothing is recorded, nothing more is asked of it.
    for (const part of ['translation', 'transcription'] as const) if (!settled.includes(part) && part !== failed) pending[part].resolve();
    expect(await outcome).toBe('failed');
    await flush();
    for (const part of ['translation', 'transcription'] as const) expect(managers[part].stops).toBe(part === failed ? 0 : 1);
    expect(kit.journal).not.toContain('listen kelvara:overlay-ready');
    expect(openOverlays()).toEqual([]);
    expect(shell.argsOf('dialog|message')).toEqual(failed ? [{ message: 'Refused', title: 'Unable to start recording', kind: 'error' }] : []);

    // The next presentation starts afresh, and its overlays hear nothing of the ended start's session.
    hide();
    kit.plan.translation = kit.plan.transcription = undefined;
    const next = await shown({ [SELECTED_LANGUAGES]: ['en'] });
    expect(await next.start(TOKEN)).toBe('started');
    const from = shell.argsOf('event|emit').length;
    shell.deliver('kelvara:overlay-ready', null, undefined, 'overlay:transcription');
    await flush();
    expect(shell.argsOf('event|emit').slice(from).map((a) => a.event)).toEqual(['kelvara:connection-status', 'kelvara:peer-connection-state']);
    expect([kit.translations.length, kit.transcriptions.length]).toEqual([2, 2]);
  });
});

describe('Presentation live settings', () => {
  it.each<{ name: string; change: (p: Presentation) => unknown; live: string[]; key: string; value: unknown }>([
    { name: 'speaker language', change: (p: Presentation) => p.setSpeakerLanguage('ko'), live: ['transcription.updateSpeakerLanguage ko'], key: SPEAKER_LANGUAGE, value: 'ko' },
    {
      name: 'added translation language',
      change: (p: Presentation) => p.setTranslationLanguages(['en', 'ko']),
      live: ['translation.updateLanguages en,ko', 'create overlay:translation-ko'],
      key: SELECTED_LANGUAGES,
      value: ['en', 'ko'],
    },
    {
      name: 'removed translation language',
      change: (p: Presentation) => p.setTranslationLanguages([]),
      live: ['translation.updateLanguages ', 'destroy overlay:translation-en'],
      key: SELECTED_LANGUAGES,
      value: [],
    },
    { name: 'caption overlay switch', change: (p: Presentation) => p.setShowTranscriptionOverlay(false), live: ['destroy overlay:transcription'], key: SHOW_TRANSCRIPTION_OVERLAY, value: false },
    { name: 'noise reduction', change: (p: Presentation) => p.setNoiseReduction('near_field'), live: ['transcription.setNoiseReduction near_field'], key: NOISE_REDUCTION, value: 'near_field' },
    { name: 'maximum speech time', change: (p: Presentation) => p.setMaxSpeechTimeMs(15000), live: ['transcription.setSpeechTimeoutMs 15000'], key: MAX_SPEECH_TIME_MS, value: 15000 },
  ])('a changed $name is stored and takes effect at once', async ({ change, live, key, value }) => {
    const presentation = await presenting();
    const from = kit.journal.length;
    await change(presentation);
    await flush();
    const after = kit.journal.slice(from);
    expect(kit.steps(from)).toEqual(live);
    // Noise reduction and speech time are saved before they are applied.
    if (key === NOISE_REDUCTION || key === MAX_SPEECH_TIME_MS) expect(after.indexOf('store|save')).toBeLessThan(after.indexOf(live[0]));
    expect(stores.file('settings.json')?.[key]).toEqual(value);
    expect(presentation.status.get().presenting).toBe(true);
  });

  it.each([
    ['mic-2', 'mic-2'],
    ['', null],
  ])('a microphone chosen as %j (stored by the selector) is switched to at once', async (id, kept) => {
    const presentation = await presenting();
    const from = kit.journal.length;
    await presentation.setMicrophone(id);
    expect(kit.steps(from)).toEqual(['transcription.setAudioDevice ' + id]);
    expect(presentation.settings.microphoneId.get()).toBe(kept);
    expect(stores.commands('store|set')).toEqual([]);
  });

  it.each([
    { method: 'setAudioDevice', change: (p: Presentation) => p.setMicrophone('mic-2'), setting: 'microphoneId', value: 'mic-2', key: null, logged: null },
    { method: 'setNoiseReduction', change: (p: Presentation) => p.setNoiseReduction('far_field'), setting: 'noiseReduction', value: 'far_field', key: NOISE_REDUCTION, logged: 'Failed to update noise reduction:' },
    { method: 'setSpeechTimeoutMs', change: (p: Presentation) => p.setMaxSpeechTimeMs(30000), setting: 'maxSpeechTimeMs', value: 30000, key: MAX_SPEECH_TIME_MS, logged: 'Failed to update speech timeout:' },
  ] as const)('a $setting change the recorder refuses keeps the new choice and reports it', async ({ method, change, setting, value, key, logged }) => {
    const presentation = await presenting();
    const refusal = new Error('No active recording');
    kit.failing.set(method, refusal);
    await change(presentation);
    expect(presentation.settings[setting].get()).toBe(value);
    if (key) expect(stores.file('settings.json')?.[key]).toEqual(value);
    if (logged) {
      expect(consoleError).toHaveBeenCalledWith(logged, refusal);
      expect(shell.argsOf('dialog|message')).toEqual([]);
    } else {
      expect(shell.argsOf('dialog|message')).toEqual([{ message: 'No active recording', title: 'Unable to switch microphone', kind: 'error' }]);
    }
    expect(presentation.status.get().presenting).toBe(true);
  });

  it('names a platform failure that is not an Error in both dialogs, never as "[object …]"', async () => {
    // The engine's refusal of a device that is gone: a plain object with a name and a constraint.
    const refusal = { name: 'OverconstrainedError', message: '', constraint: 'deviceId' };
    kit.plan.transcription = () => Promise.reject(refusal);
    const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'] });
    expect(await presentation.start(TOKEN)).toBe('failed');
    kit.plan.transcription = undefined;
    expect(await presentation.start(TOKEN)).toBe('started');
    kit.failing.set('setAudioDevice', refusal);
    await presentation.setMicrophone('mic-2');
    expect(shell.argsOf('dialog|message')).toEqual([
      { message: 'OverconstrainedError: deviceId', title: 'Unable to start recording', kind: 'error' },
      { message: 'OverconstrainedError: deviceId', title: 'Unable to switch microphone', kind: 'error' },
    ]);
  });

  it('keeps the device the recorder reports; a stale id changes no stored choice', async () => {
    const presentation = await presenting({ [SELECTED_LANGUAGES]: ['en'], [SELECTED_MICROPHONE_ID]: 'gone' });
    kit.transcription.callbacks.onStaleDeviceId?.('gone');
    kit.transcription.callbacks.onDeviceUpdate?.({ deviceId: 'mic-2', deviceLabel: 'Headset' });
    expect(presentation.status.get().currentDevice).toEqual({ deviceId: 'mic-2', deviceLabel: 'Headset' });
    expect(presentation.settings.microphoneId.get()).toBe('gone');
    expect(storedSettings()?.[SELECTED_MICROPHONE_ID]).toBe('gone');
  });

  it.each([
    {
      what: 'a microphone',
      stored: { [SELECTED_MICROPHONE_ID]: 'old' },
      choose: (p: Presentation) => p.setMicrophone('new'),
      startedWith: { deviceId: 'old' },
      applied: 'transcription.setAudioDevice new',
    },
    {
      what: 'a noise reduction',
      stored: { [NOISE_REDUCTION]: 'near_field' },
      choose: (p: Presentation) => p.setNoiseReduction('far_field'),
      startedWith: { noiseReduction: 'near_field' },
      applied: 'transcription.setNoiseReduction far_field',
    },
    // The recorder holds both until the service has reported its session (its own tests say so).
    {
      what: 'a speaker language',
      stored: { [SPEAKER_LANGUAGE]: 'de' },
      choose: (p: Presentation) => p.setSpeakerLanguage('ja'),
      startedWith: { speakerLanguage: 'de' },
      applied: 'transcription.updateSpeakerLanguage ja',
    },
  ])('applies $what chosen while the start ran, once the start has succeeded', async ({ stored, choose, startedWith, applied }) => {
    const command = applied.slice(0, applied.indexOf(' '));
    const transcriptionStarted = deferred();
    kit.plan.transcription = () => transcriptionStarted.promise;
    const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'], ...stored });
    const outcome = presentation.start(TOKEN);
    await choose(presentation);
    expect(kit.journal.filter((e) => e.startsWith(command))).toEqual([]);
    transcriptionStarted.resolve();
    expect(await outcome).toBe('started');
    expect(kit.transcription.starts).toEqual([expect.objectContaining(startedWith)]);
    await flush();
    expect(kit.journal.filter((e) => e.startsWith(command))).toEqual([applied]);
  });

  it('stores a change while idle without touching a manager; the next start uses it', async () => {
    const presentation = await shown({ [SELECTED_LANGUAGES]: ['en'] });
    await presentation.setNoiseReduction('near_field');
    expect(stores.file('settings.json')?.[NOISE_REDUCTION]).toBe('near_field');
    expect(kit.journal.some((e) => e.startsWith('transcription.') || e.startsWith('translation.'))).toBe(false);
    await presentation.start(TOKEN);
    expect(kit.transcription.starts).toEqual([expect.objectContaining({ noiseReduction: 'near_field' })]);
  });
});

describe('Presentation main window close', () => {
  const requestClose = () => shell.deliver('vessa://close-requested', null, 'main');

  it('destroys every overlay, then the main window, without stopping the presentation', async () => {
    await presenting({ [SELECTED_LANGUAGES]: ['en', 'ko'] });
    expect(openOverlays()).toHaveLength(3);
    const from = kit.journal.length;
    requestClose();
    await flush();
    const destroyed = kit.steps(from);
    expect(destroyed.slice(0, 3).sort()).toEqual(['destroy overlay:transcription', 'destroy overlay:translation-en', 'destroy overlay:translation-ko']);
    expect(destroyed.slice(3)).toEqual(['destroy main']);
    expect(shell.windows.has('main')).toBe(false);
    // Nothing stops it afterwards either, whatever the page still hears while it goes.
    kit.transcription.callbacks.onTrackEnded();
    expect(kit.translation.stops + kit.transcription.stops).toBe(0);
  });

  it(`destroys the main window after ${CLOSE_WAIT_MS} ms when an overlay's destruction hangs`, async () => {
    await presenting();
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
    await shown();
    expect(consoleError).toHaveBeenCalledWith('Error subscribing to onCloseRequested', 'not allowed');
    hide();

    shell.refuse = () => undefined;
    await shown();
    const mainListeners = () => shell.listeners.filter((l) => l.event === 'vessa://close-requested' && l.target.kind !== 'Any' && l.target.label === 'main');
    expect(mainListeners()).toHaveLength(1);
    hide();
    await flush();
    expect(mainListeners()).toHaveLength(0);
  });
});
