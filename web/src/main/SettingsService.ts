// The presenter's choices in "settings.json": every key with its default. A stored value of the wrong
// form reads as the default.
import { LazyStore } from '../shell';
import { asCode, isLanguageCode, uniqueLanguages } from '../languageCodes';

export const SELECTED_LANGUAGES = 'quorin_selected_languages';
export const SPEAKER_LANGUAGE = 'quorin_speaker_language';
export const SELECTED_MICROPHONE_ID = 'quorin_selected_microphone_id';
/** The chosen microphone's label: the engine gives devices new ids at every start, the label stays. */
export const SELECTED_MICROPHONE_LABEL = 'quorin_selected_microphone_label';
export const SHOW_TRANSCRIPTION_OVERLAY = 'quorin_show_transcription_overlay';
export const NOISE_REDUCTION = 'quorin_noise_reduction';
export const MAX_SPEECH_TIME_MS = 'quorin_max_speech_time_ms';
export const DARK_MODE = 'quorin_dark_mode';
export const BUBBLE_OPACITY = 'quorin_bubble_opacity';

export const SPEECH_TIME_CHOICES: readonly (number | null)[] = [null, 10000, 15000, 20000, 25000, 30000];
export const NOISE_REDUCTION_VALUES = ['off', 'near_field', 'far_field'] as const;
export type NoiseReduction = (typeof NOISE_REDUCTION_VALUES)[number];

export class SettingsService {
  private static instance?: SettingsService;

  static getInstance(): SettingsService {
    return (SettingsService.instance ??= new SettingsService());
  }

  constructor(private readonly store: LazyStore = new LazyStore('settings.json')) {}

  /** Any key's value; null when absent. */
  async get<T = unknown>(key: string): Promise<T | null> {
    const value = await this.store.get<T>(key);
    return value === undefined ? null : value;
  }

  async set(key: string, value: unknown): Promise<void> {
    await this.store.set(key, value);
    await this.store.save();
  }

  async remove(key: string): Promise<void> {
    await this.store.delete(key);
    await this.store.save();
  }

  /**
   * The stored translation languages: the entries that are language codes, each language once
   * (codes differing only in case are one), in their order. Anything else in the list (markup, a path, an overlong text) may have been written by
   * another program and names no overlay.
   */
  async getSelectedLanguages(): Promise<string[]> {
    const value = await this.get(SELECTED_LANGUAGES);
    if (!Array.isArray(value) || !value.every((code) => typeof code === 'string')) return [];
    return uniqueLanguages(value.filter(isLanguageCode), asCode);
  }

  setSelectedLanguages(codes: readonly string[]): Promise<void> {
    return this.set(SELECTED_LANGUAGES, [...codes]);
  }

  /** "auto" or a language code; a stored text that is neither reads as "auto". */
  async getSpeakerLanguage(): Promise<string> {
    const value = await this.get(SPEAKER_LANGUAGE);
    return isLanguageCode(value) ? value : 'auto';
  }

  setSpeakerLanguage(code: string): Promise<void> {
    return this.set(SPEAKER_LANGUAGE, code);
  }

  /** The chosen microphone's id; null for the default microphone. */
  async getSelectedMicrophoneId(): Promise<string | null> {
    const value = await this.get(SELECTED_MICROPHONE_ID);
    return typeof value === 'string' && value !== '' ? value : null;
  }

  /**
   * An empty or missing id means the default microphone: the key goes. A given `label` is kept beside
   * the id (an empty one, or the default microphone, removes it), all in one save.
   */
  async setSelectedMicrophoneId(id: string | null | undefined, label?: string): Promise<void> {
    if (label === undefined) {
      return id ? this.set(SELECTED_MICROPHONE_ID, id) : this.remove(SELECTED_MICROPHONE_ID);
    }
    if (id) await this.store.set(SELECTED_MICROPHONE_ID, id);
    else await this.store.delete(SELECTED_MICROPHONE_ID);
    if (id && label) await this.store.set(SELECTED_MICROPHONE_LABEL, label);
    else await this.store.delete(SELECTED_MICROPHONE_LABEL);
    await this.store.save();
  }

  /** The label stored with the chosen microphone; null when there is none. */
  async getSelectedMicrophoneLabel(): Promise<string | null> {
    const value = await this.get(SELECTED_MICROPHONE_LABEL);
    return typeof value === 'string' && value !== '' ? value : null;
  }

  async getShowTranscriptionOverlay(): Promise<boolean> {
    const value = await this.get(SHOW_TRANSCRIPTION_OVERLAY);
    return typeof value === 'boolean' ? value : true;
  }

  setShowTranscriptionOverlay(show: boolean): Promise<void> {
    return this.set(SHOW_TRANSCRIPTION_OVERLAY, show);
  }

  async getNoiseReduction(): Promise<NoiseReduction> {
    const value = await this.get(NOISE_REDUCTION);
    return NOISE_REDUCTION_VALUES.find((known) => known === value) ?? 'off';
  }

  setNoiseReduction(value: NoiseReduction): Promise<void> {
    return this.set(NOISE_REDUCTION, value);
  }

  async getMaxSpeechTimeMs(): Promise<number | null> {
    const value = await this.get(MAX_SPEECH_TIME_MS);
    return typeof value === 'number' && SPEECH_TIME_CHOICES.includes(value) ? value : null;
  }

  setMaxSpeechTimeMs(value: number | null): Promise<void> {
    return this.set(MAX_SPEECH_TIME_MS, value);
  }

  async getDarkMode(): Promise<boolean> {
    const value = await this.get(DARK_MODE);
    return typeof value === 'boolean' ? value : false;
  }

  setDarkMode(value: boolean): Promise<void> {
    return this.set(DARK_MODE, value);
  }

  async getBubbleOpacity(): Promise<number> {
    const value = await this.get(BUBBLE_OPACITY);
    return typeof value === 'number' && Number.isFinite(value) ? value : 1;
  }

  setBubbleOpacity(value: number): Promise<void> {
    return this.set(BUBBLE_OPACITY, value);
  }
}
