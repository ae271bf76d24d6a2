import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { IntlProvider } from 'react-intl';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { catalogues, type Locale } from '../i18n/catalogues';
import { FakeInternals } from '../testing/fakeInternals';
import { FakeStores } from '../testing/fakeStores';
import { BUILTIN_LANGUAGES } from './builtinLanguages';
import { LanguageSettings } from './LanguageSettings';
import { MicrophoneSelector } from './MicrophoneSelector';
import { NoiseReductionSelector } from './NoiseReductionSelector';
import { MAX_TRANSLATION_LANGUAGES } from './Presentation';
import { SELECTED_MICROPHONE_ID, SELECTED_MICROPHONE_LABEL } from './SettingsService';
import { SpeechTimeoutSelector } from './SpeechTimeoutSelector';

let shell: FakeInternals;
let stores: FakeStores;
beforeEach(() => {
  shell = new FakeInternals('main').install();
  stores = new FakeStores(shell);
  // The backend is out of reach: the panels list the built-in table.
  vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete window.__VESSA_INTERNALS__;
});

const intl = (locale: Locale, children: React.ReactNode) => (
  <IntlProvider locale={locale} messages={catalogues[locale]}>
    {children}
  </IntlProvider>
);

interface Initial {
  speaker?: string;
  translation?: string[];
  overlay?: boolean;
  locale?: Locale;
}

/** The panel with its values kept the way the main screen keeps them, and every report recorded. */
function drawLanguages({ speaker = 'auto', translation = [], overlay = true, locale = 'en' }: Initial = {}) {
  const reports: unknown[][] = [];
  function Host() {
    const [s, setS] = useState(speaker);
    const [t, setT] = useState(translation);
    const [o, setO] = useState(overlay);
    return (
      <>
        <LanguageSettings
          speakerLanguage={s}
          translationLanguages={t}
          showTranscriptionOverlay={o}
          onSpeakerLanguageChange={(v) => (reports.push(['speaker', v]), setS(v))}
          onTranslationLanguagesChange={(v) => (reports.push(['translation', v]), setT(v))}
          onShowTranscriptionOverlayChange={(v) => (reports.push(['overlay', v]), setO(v))}
        />
        <p data-testid="outside">outside</p>
      </>
    );
  }
  render(intl(locale, <Host />));
  return reports;
}

const speakerButton = () => document.getElementById('speaker-language')!;
const translationButton = () => document.getElementById('translation-languages')!;
const openList = () => document.querySelector('.language-dropdown') as HTMLElement | null;
const entries = () => [...document.querySelectorAll('.language-dropdown .language-option')].map((e) => e.textContent);
const search = (text: string) => fireEvent.change(document.querySelector('.language-search input')!, { target: { value: text } });

describe('LanguageSettings', () => {
  it('speaker list: auto first, only transcribable languages, search keeps "Auto-detect" for "to"', () => {
    const reports = drawLanguages();
    expect(speakerButton().textContent).toContain('Auto-detect');
    fireEvent.click(speakerButton());
    expect(document.activeElement).toBe(document.querySelector('.language-search input'));
    expect(entries()[0]).toBe('Auto-detect✓');
    expect(entries()).toHaveLength(1 + 52);
    for (const hidden of ['မြန်မာ', 'Монгол']) expect(entries().some((e) => e!.startsWith(hidden))).toBe(false);
    search('to');
    expect(entries()[0]).toBe('Auto-detect✓');
    search('x');
    expect(entries()).not.toContain('Auto-detect✓');
    search('india');
    expect(entries()).toHaveLength(8);
    search('qqq');
    expect(entries()).toEqual(['No languages found']);
    search('kor');
    fireEvent.click(screen.getByText('한국어 · Korean (South Korea)'));
    expect(reports).toEqual([['speaker', 'ko']]);
    expect(openList()).toBeNull();
    expect(speakerButton().textContent).toContain('Korean (South Korea)');
    // Opening again starts with an empty search box.
    fireEvent.click(speakerButton());
    expect((document.querySelector('.language-search input') as HTMLInputElement).value).toBe('');
    expect(document.querySelector('.language-option.selected')?.textContent).toBe('한국어 · Korean (South Korea)✓');
  });

  it('closes an open list on a click outside its field, not on one inside it', () => {
    drawLanguages();
    fireEvent.click(speakerButton());
    search('de');
    fireEvent.click(document.querySelector('.language-search input')!);
    expect(openList()).toBeTruthy();
    fireEvent.click(screen.getByTestId('outside'));
    expect(openList()).toBeNull();
    fireEvent.click(speakerButton());
    fireEvent.click(speakerButton());
    expect(openList()).toBeNull();
  });

  it('translation list: every language not chosen, the speaker language marked, chips in the order chosen', () => {
    const reports = drawLanguages({ speaker: 'de', translation: ['fr', 'zz'] });
    // The unknown code keeps no chip and no count but stays in the setting.
    expect(translationButton().textContent).toContain('1 language selected');
    expect([...document.querySelectorAll('.language-chip')].map((c) => c.firstChild?.textContent)).toEqual(['French (France)']);
    fireEvent.click(translationButton());
    expect(entries()).toHaveLength(57);
    search('deu');
    const german = document.querySelector('.language-option.duplicate') as HTMLElement;
    expect(german.title).toBe('Same as speaker language - translation may be redundant');
    expect(within(german).getByText('⚠️').title).toBe(german.title);
    fireEvent.click(german);
    expect(reports.at(-1)).toEqual(['translation', ['fr', 'zz', 'de']]);
    expect(document.querySelector('.language-chip.duplicate')?.textContent).toContain('German (Germany)');
    fireEvent.click(translationButton());
    search('Монгол');
    fireEvent.click(screen.getByText('Монгол · Mongolian (Mongolia)'));
    expect(translationButton().textContent).toContain('3 languages selected');
    fireEvent.click(within(document.querySelector('.language-chip')!).getByRole('button'));
    expect(reports.at(-1)).toEqual(['translation', ['zz', 'de', 'mn']]);
  });

  it('takes codes in any case as the list\'s, and at the limit of translation languages adds none and says so', () => {
    const others = BUILTIN_LANGUAGES.map((l) => l.code).filter((c) => c !== 'ko' && c !== 'de');
    const reports = drawLanguages({ speaker: 'DE', translation: ['ko', 'KO', 'kO', ...others.slice(0, MAX_TRANSLATION_LANGUAGES - 2)] });
    expect(document.querySelector('.language-limit')).toBeNull();
    expect(document.querySelectorAll('.language-chip')).toHaveLength(MAX_TRANSLATION_LANGUAGES - 1);
    fireEvent.click(translationButton());
    // Korean is chosen already; German is the speaker language, however either is written.
    search('Korean');
    expect(entries()).toEqual(['No languages found']);
    search('deu');
    fireEvent.click(document.querySelector('.language-option.duplicate') as HTMLElement);
    expect(reports.at(-1)?.[1]).toHaveLength(MAX_TRANSLATION_LANGUAGES + 2);
    const limit = 'Up to 10 translation languages are used at a time: the first 10 of this list.';
    expect(document.querySelector('.language-limit')?.textContent).toBe(limit);
    fireEvent.click(translationButton());
    search('Монгол');
    fireEvent.click(screen.getByText('Монгол · Mongolian (Mongolia)'));
    expect(reports).toHaveLength(1);
    cleanup();
    // A stored choice beyond the limit says so at once.
    drawLanguages({ translation: others.slice(0, MAX_TRANSLATION_LANGUAGES + 5), locale: 'ko' });
    expect(document.querySelector('.language-limit')?.textContent).toBe(catalogues.ko.translationLanguageLimit.replaceAll('{max}', '10'));
  });

  it('shows "All languages selected" or "No languages found", and the empty texts', () => {
    drawLanguages({ translation: BUILTIN_LANGUAGES.map((l) => l.code) });
    fireEvent.click(translationButton());
    expect(entries()).toEqual(['All languages selected']);
    search('a');
    expect(entries()).toEqual(['No languages found']);
    cleanup();
    drawLanguages({ speaker: 'xx' });
    expect(speakerButton().textContent).toContain('xx');
    expect(translationButton().querySelector('.language-placeholder')?.textContent).toBe('Select translation languages');
    expect(screen.getByText('No translation languages selected')).toBeTruthy();
    expect(document.querySelector('.language-option.duplicate')).toBeNull();
  });

  it('the caption switch reports the opposite value', () => {
    const reports = drawLanguages({ overlay: false });
    const box = document.querySelector('.overlay-switch-box')!;
    expect(box.textContent).toBe('');
    fireEvent.click(screen.getByText('Show presenter captions'));
    expect(reports).toEqual([['overlay', true]]);
    expect(box.textContent).toBe('✔');
  });

  it('Korean screens: Korean labels and the one-form count', () => {
    drawLanguages({ locale: 'ko', speaker: 'en', translation: ['ko', 'de'] });
    expect(speakerButton().textContent).toContain('영어 (미국)');
    expect(translationButton().textContent).toContain('2개 언어 선택됨');
    fireEvent.click(speakerButton());
    expect(entries()).toContain('English · 영어 (미국)✓');
    search('독일');
    expect(entries()).toEqual(['Deutsch · 독일어 (독일)']);
  });
});

describe('speech time and noise reduction', () => {
  it('offer their entries and report what is chosen', () => {
    const times: unknown[] = [];
    const noise: unknown[] = [];
    render(
      intl(
        'en',
        <>
          <SpeechTimeoutSelector maxSpeechTimeMs={null} onMaxSpeechTimeMsChange={(v) => times.push(v)} />
          <NoiseReductionSelector noiseReduction="off" onNoiseReductionChange={(v) => noise.push(v)} />
        </>,
      ),
    );
    const time = document.getElementById('speech-timeout-select') as HTMLSelectElement;
    expect([...time.options].map((o) => [o.value, o.textContent])).toEqual([
      ['null', 'Off'],
      ['10000', '10 seconds'],
      ['15000', '15 seconds'],
      ['20000', '20 seconds'],
      ['25000', '25 seconds'],
      ['30000', '30 seconds'],
    ]);
    fireEvent.change(time, { target: { value: '20000' } });
    fireEvent.change(time, { target: { value: 'null' } });
    expect(times).toEqual([20000, null]);
    const reduction = document.getElementById('noise-reduction-select') as HTMLSelectElement;
    expect([...reduction.options].map((o) => [o.value, o.textContent])).toEqual([
      ['off', 'Off'],
      ['near_field', 'Near field'],
      ['far_field', 'Far field'],
    ]);
    fireEvent.change(reduction, { target: { value: 'far_field' } });
    expect(noise).toEqual(['far_field']);
    expect(screen.getByText(/Useful for long speeches/)).toBeTruthy();
  });
});

/** Media devices whose list a test changes, with a permission answer of its choice. */
function fakeMedia(list: { deviceId: string; label: string; kind?: string }[], permission = true) {
  const target = new EventTarget();
  const media = Object.assign(target, {
    devices: list,
    enumerateCalls: 0,
    getUserMedia: vi.fn(async () => {
      if (!permission) throw new DOMException('denied', 'NotAllowedError');
      return { getTracks: () => [{ stop: vi.fn() }] };
    }),
    enumerateDevices: vi.fn(async () => {
      media.enumerateCalls += 1;
      return media.devices.map((d) => ({ kind: 'audioinput', groupId: 'g', ...d }));
    }),
  });
  Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
  return media;
}

describe('MicrophoneSelector', () => {
  it('lists the inputs after the default entry, marks the one in use, and stores the choice', async () => {
    stores.seed('settings.json', { [SELECTED_MICROPHONE_ID]: 'bbbbbbbbbbbb' });
    fakeMedia([
      { deviceId: 'aaaa', label: 'Desk mic' },
      { deviceId: 'bbbbbbbbbbbb', label: '' },
      { deviceId: 'cam', label: 'Camera', kind: 'videoinput' },
    ]);
    const changes: string[] = [];
    render(intl('en', <MicrophoneSelector isRecording currentDevice={{ deviceId: 'aaaa', deviceLabel: 'Desk mic' }} onDeviceChange={(id) => changes.push(id)} />));
    expect(screen.getByText('Loading devices...')).toBeTruthy();
    const select = (await screen.findByRole('combobox')) as HTMLSelectElement;
    expect(select.id).toBe('microphone-select');
    expect([...select.options].map((o) => o.textContent)).toEqual(['Default microphone', 'Desk mic ✓', 'Microphone bbbbbbbb']);
    expect(select.value).toBe('bbbbbbbbbbbb');
    expect(screen.getByText('Currently active: Desk mic')).toBeTruthy();
    await act(async () => fireEvent.change(select, { target: { value: '' } }));
    expect(changes).toEqual(['']);
    expect(stores.file('settings.json')).toEqual({});
  });

  it('stores the label with the chosen microphone, and the default microphone removes both', async () => {
    fakeMedia([{ deviceId: 'aaaa', label: 'Desk mic' }, { deviceId: 'bbbbbbbbbbbb', label: '' }]);
    render(intl('en', <MicrophoneSelector isRecording={false} currentDevice={null} onDeviceChange={() => {}} />));
    const select = (await screen.findByRole('combobox')) as HTMLSelectElement;
    await act(async () => fireEvent.change(select, { target: { value: 'aaaa' } }));
    expect(stores.file('settings.json')).toEqual({ [SELECTED_MICROPHONE_ID]: 'aaaa', [SELECTED_MICROPHONE_LABEL]: 'Desk mic' });
    await act(async () => fireEvent.change(select, { target: { value: '' } }));
    expect(stores.file('settings.json')).toEqual({});
  });

  /** The selector over a desk and a USB microphone, once listed; `changes` collects what it hands on. */
  async function showDeskAndUsbMics() {
    fakeMedia([
      { deviceId: 'desk', label: 'Desk mic' },
      { deviceId: 'new', label: 'USB mic' },
    ]);
    const changes: string[] = [];
    render(intl('en', <MicrophoneSelector isRecording={false} currentDevice={null} onDeviceChange={(id) => changes.push(id)} />));
    const select = (await screen.findByRole('combobox')) as HTMLSelectElement;
    return { select, changes };
  }

  it.each([
    { name: 'a stored id that is gone, with a listed label', stored: { id: 'old', label: 'USB mic' }, found: 'new', shown: 'new' },
    { name: 'a stored id that is still listed', stored: { id: 'desk', label: 'USB mic' }, found: null, shown: 'desk' },
    // A value no entry has shows as no entry.
    { name: 'a stored id without a label', stored: { id: 'old' }, found: null, shown: '' },
    { name: 'a stored label no device has', stored: { id: 'old', label: 'Headset' }, found: null, shown: '' },
  ])('after a restart, $name', async ({ stored, found, shown }) => {
    const seed = { [SELECTED_MICROPHONE_ID]: stored.id, ...(stored.label ? { [SELECTED_MICROPHONE_LABEL]: stored.label } : {}), other: 1 };
    stores.seed('settings.json', seed);
    const { select, changes } = await showDeskAndUsbMics();
    await act(async () => {});
    expect(select.value).toBe(shown);
    expect(changes).toEqual(found ? [found] : []);
    if (found) expect(stores.file('settings.json')).toEqual({ ...seed, [SELECTED_MICROPHONE_ID]: found });
    else expect(stores.commands('store|').filter((c) => c !== 'store|load' && c !== 'store|get')).toEqual([]);
  });

  it.each([
    { name: 'found again after a restart', seed: { [SELECTED_MICROPHONE_ID]: 'old', [SELECTED_MICROPHONE_LABEL]: 'USB mic' }, choice: null },
    { name: 'chosen in the list', seed: {}, choice: 'new' },
  ])('hands on a microphone $name as soon as the list shows it, before the store has written it', async ({ seed, choice }) => {
    stores.seed('settings.json', seed);
    // The write never ends, as a busy shell's may not for a while.
    shell.answer('store|save', () => new Promise(() => {}));
    const { select, changes } = await showDeskAndUsbMics();
    if (choice) await act(async () => fireEvent.change(select, { target: { value: choice } }));
    expect(select.value).toBe('new');
    expect(changes).toEqual(['new']);
    expect(stores.commands('store|save')).toEqual(['store|save']);
    expect(stores.file('settings.json')).toBeUndefined();
  });

  it('with no device or no listing, shows the notice whose button lists again; a refusal is only logged', async () => {
    const media = fakeMedia([], false);
    render(intl('en', <MicrophoneSelector isRecording={false} currentDevice={null} onDeviceChange={() => {}} />));
    const button = await screen.findByRole('button', { name: 'Grant Microphone Access' });
    expect(screen.getByText(/No microphones found/)).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Failed to get microphone permission:', expect.anything());
    media.devices = [{ deviceId: 'new', label: 'USB mic' }];
    await act(async () => fireEvent.click(button));
    expect(media.getUserMedia).toHaveBeenCalledTimes(2);
    expect((await screen.findByRole('combobox')).textContent).toContain('USB mic');
    expect(screen.queryByText(/Currently active/)).toBeNull();
  });

  it('reads the list once, 500 ms after a burst of device changes, and keeps it while the ids stay', async () => {
    vi.useFakeTimers();
    const media = fakeMedia([{ deviceId: 'a', label: 'One' }]);
    render(intl('en', <MicrophoneSelector isRecording={false} currentDevice={null} onDeviceChange={() => {}} />));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(media.enumerateCalls).toBe(1);
    media.devices = [{ deviceId: 'a', label: 'Renamed' }];
    for (let i = 0; i < 5; i++) {
      media.dispatchEvent(new Event('devicechange'));
      await act(async () => vi.advanceTimersByTimeAsync(100));
    }
    expect(media.enumerateCalls).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(399));
    expect(media.enumerateCalls).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(media.enumerateCalls).toBe(2);
    // Same ids: the earlier labels stay.
    expect(screen.getByRole('combobox').textContent).toContain('One');
    media.devices = [{ deviceId: 'a', label: 'Renamed' }, { deviceId: 'b', label: 'Two' }];
    media.dispatchEvent(new Event('devicechange'));
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(screen.getByRole('combobox').textContent).toContain('Two');
    expect(console.log).toHaveBeenCalledWith('Audio devices changed, re-enumerating...');
  });
});
