// The language list from the transcription backend, cached for five minutes per object, with the
// built-in table when the backend cannot be reached.
import { isLanguageCode, languageKey, uniqueLanguages } from '../languageCodes';
import { BUILTIN_LANGUAGES } from './builtinLanguages';
import type { LanguageRecord } from './LanguageRecord';

export const LANGUAGE_CACHE_MS = 300_000;

function isLanguageRecord(entry: unknown): entry is LanguageRecord {
  return entry !== null && typeof entry === 'object' && !Array.isArray(entry) && isLanguageCode((entry as { code?: unknown }).code);
}

export class LanguageService {
  private cache?: { languages: LanguageRecord[]; receivedAt: number };
  private pending?: Promise<LanguageRecord[]>;

  constructor(
    private readonly baseUrl: string,
    private readonly fallback: readonly LanguageRecord[] = BUILTIN_LANGUAGES,
    private readonly now: () => number = Date.now,
  ) {}

  async getLanguages(): Promise<LanguageRecord[]> {
    if (this.cache && this.now() - this.cache.receivedAt < LANGUAGE_CACHE_MS) return this.cache.languages;
    if (!this.pending) {
      this.pending = this.fetchLanguages().finally(() => (this.pending = undefined));
    }
    return this.pending;
  }

  async getLanguageByCode(code: string): Promise<LanguageRecord | undefined> {
    const key = languageKey(code);
    return (await this.getLanguages()).find((language) => languageKey(language.code) === key);
  }

  async getLanguagesByCodes(codes: readonly string[]): Promise<LanguageRecord[]> {
    const languages = await this.getLanguages();
    return codes.flatMap((code) => languages.find((language) => languageKey(language.code) === languageKey(code)) ?? []);
  }

  clearCache(): void {
    this.cache = undefined;
  }

  private async fetchLanguages(): Promise<LanguageRecord[]> {
    try {
      const response = await fetch(`${this.baseUrl}/languages`);
      if (!response.ok) throw new Error(`HTTP error! status: ${response.status}`);
      const body: unknown = await response.json();
      const list = body !== null && typeof body === 'object' ? (body as { languages?: unknown }).languages : undefined;
      if (!Array.isArray(list)) throw new Error('The answer holds no "languages" list');
      // Entries that are not objects with a language code cannot be offered as languages, and a
      // language is offered once, whatever the case its code is written in.
      const languages = uniqueLanguages(list.filter(isLanguageRecord), (record) => record.code);
      this.cache = { languages, receivedAt: this.now() };
      return languages;
    } catch (error) {
      console.error('Failed to fetch languages from backend:', error);
      if (this.cache) {
        console.warn('Returning expired cache due to fetch error');
        return this.cache.languages;
      }
      console.warn('Using fallback languages');
      return [...this.fallback];
    }
  }
}
