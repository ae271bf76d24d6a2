import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeInternals } from '../testing/fakeInternals';
import { FakeStores } from '../testing/fakeStores';
import { LazyStore } from '../shell/store';
import {
  BUBBLE_OPACITY,
  DARK_MODE,
  MAX_SPEECH_TIME_MS,
  NOISE_REDUCTION,
  SELECTED_LANGUAGES,
  SELECTED_MICROPHONE_ID,
  SettingsService,
  SHOW_TRANSCRIPTION_OVERLAY,
  SPEAKER_LANGUAGE,
} from './SettingsService';

let stores: FakeStores;
beforeEach(() => {
  stores = new FakeStores(new FakeInternals('main').install());
});
afterEach(() => {
  delete window.__VESSA_INTERNALS__;
});

const settings = () => new SettingsService(new LazyStore('settings.json'));
const readAll = async (s: SettingsService) => ({
  languages: await s.getSelectedLanguages(),
  speaker: await s.getSpeakerLanguage(),
  microphone: await s.getSelectedMicrophoneId(),
  overlay: await s.getShowTranscriptionOverlay(),
  noise: await s.getNoiseReduction(),
  maxSpeech: await s.getMaxSpeechTimeMs(),
  dark: await s.getDarkMode(),
  opacity: await s.getBubbleOpacity(),
});
const DEFAULTS = { languages: [], speaker: 'auto', microphone: null, overlay: true, noise: 'off', maxSpeech: null, dark: false, opacity: 1 };

describe('SettingsService', () => {
  it('reads the defaults from a fresh file, opening it once', async () => {
    expect(await readAll(settings())).toEqual(DEFAULTS);
    expect(stores.commands('store|load')).toHaveLength(1);
    expect(stores.saved.size).toBe(0);
  });

  it.each([
    ['empty values', { [SELECTED_LANGUAGES]: [], [SPEAKER_LANGUAGE]: '', [SELECTED_MICROPHONE_ID]: '', [SHOW_TRANSCRIPTION_OVERLAY]: null, [NOISE_REDUCTION]: '', [MAX_SPEECH_TIME_MS]: null, [DARK_MODE]: null, [BUBBLE_OPACITY]: null }, DEFAULTS],
    [
      'values of the wrong form',
      { [SELECTED_LANGUAGES]: 'de', [SPEAKER_LANGUAGE]: 7, [SELECTED_MICROPHONE_ID]: { id: 1 }, [SHOW_TRANSCRIPTION_OVERLAY]: 'no', [NOISE_REDUCTION]: 'loud', [MAX_SPEECH_TIME_MS]: '10000', [DARK_MODE]: 1, [BUBBLE_OPACITY]: 'x' },
      DEFAULTS,
    ],
    ['a list with a non-code and a time outside the choices', { [SELECTED_LANGUAGES]: ['de', 3], [MAX_SPEECH_TIME_MS]: 12345 }, DEFAULTS],
    [
      'codes that are no language tags, and duplicates',
      {
        [SELECTED_LANGUAGES]: ['de', '<img src=x onerror=alert(1)>', '../..', 'x'.repeat(220), 'ko\u202Etxt', 'de', '', 'zh-Hant', 'ko', 'DE'],
        [SPEAKER_LANGUAGE]: 'en"><script>',
      },
      // "DE" is "de": language tags do not tell case apart.
      { ...DEFAULTS, languages: ['de', 'zh-Hant', 'ko'] },
    ],
    ['a speaker language with a control character', { [SPEAKER_LANGUAGE]: '\u202Een' }, DEFAULTS],
    ['a speaker language of 220 characters', { [SPEAKER_LANGUAGE]: 'e'.repeat(220) }, DEFAULTS],
    [
      'stored choices, a false switch included',
      { [SELECTED_LANGUAGES]: ['de', 'ko'], [SPEAKER_LANGUAGE]: 'en', [SELECTED_MICROPHONE_ID]: 'mic-1', [SHOW_TRANSCRIPTION_OVERLAY]: false, [NOISE_REDUCTION]: 'far_field', [MAX_SPEECH_TIME_MS]: 20000, [DARK_MODE]: true, [BUBBLE_OPACITY]: 0.5 },
      { languages: ['de', 'ko'], speaker: 'en', microphone: 'mic-1', overlay: false, noise: 'far_field', maxSpeech: 20000, dark: true, opacity: 0.5 },
    ],
  ])('reads %s', async (_name, contents, expected) => {
    stores.seed('settings.json', contents);
    expect(await readAll(settings())).toEqual(expected);
  });

  it('writes and saves every change in order; the default microphone deletes its key', async () => {
    const s = settings();
    await s.setSelectedLanguages(['de', 'fr']);
    await s.setSpeakerLanguage('ko');
    await s.setSelectedMicrophoneId('mic-1');
    await s.setShowTranscriptionOverlay(false);
    await s.setNoiseReduction('near_field');
    await s.setMaxSpeechTimeMs(15000);
    expect(stores.file('settings.json')).toEqual({
      [SELECTED_LANGUAGES]: ['de', 'fr'],
      [SPEAKER_LANGUAGE]: 'ko',
      [SELECTED_MICROPHONE_ID]: 'mic-1',
      [SHOW_TRANSCRIPTION_OVERLAY]: false,
      [NOISE_REDUCTION]: 'near_field',
      [MAX_SPEECH_TIME_MS]: 15000,
    });
    await s.setSelectedMicrophoneId('');
    await s.setMaxSpeechTimeMs(null);
    expect(stores.file('settings.json')?.[SELECTED_MICROPHONE_ID]).toBeUndefined();
    expect(stores.file('settings.json')?.[MAX_SPEECH_TIME_MS]).toBeNull();
    const writes = stores.commands('store|').filter((c) => c !== 'store|load');
    expect(writes).toEqual(Array.from({ length: 8 }, (_, i) => [i === 6 ? 'store|delete' : 'store|set', 'store|save']).flat());
  });

  it('opens the file again after a failed opening, once it can', async () => {
    const s = settings();
    stores.failing.set('store|load', 'no data folder');
    await expect(s.getSpeakerLanguage()).rejects.toBe('no data folder');
    stores.failing.delete('store|load');
    stores.seed('settings.json', { [SPEAKER_LANGUAGE]: 'de' });
    expect(await s.getSpeakerLanguage()).toBe('de');
    await s.getNoiseReduction();
    expect(stores.commands('store|load')).toHaveLength(2);
  });

  it('generic access: null when absent, remove deletes and saves; a failing store fails the call', async () => {
    const s = settings();
    expect(await s.get('missing')).toBeNull();
    await s.set('quorin_extra', { a: 1 });
    expect(await s.get('quorin_extra')).toEqual({ a: 1 });
    await s.remove('quorin_extra');
    expect(stores.file('settings.json')).toEqual({});
    stores.failing.set('store|save', 'disk full');
    await expect(s.setSpeakerLanguage('de')).rejects.toBe('disk full');
  });
});
