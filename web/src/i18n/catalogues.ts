import { en } from './en';
import { ko } from './ko';

/** Every catalogue by locale, English first. */
export const catalogues: Record<'en' | 'ko', Record<string, string>> = { en, ko };

export type Locale = keyof typeof catalogues;

export const DEFAULT_LOCALE: Locale = 'en';

export function isLocale(value: string): value is Locale {
  // Own keys only: a tag such as "constructor" must not count as a catalogue.
  return Object.prototype.hasOwnProperty.call(catalogues, value);
}
