import { en, type MessageId } from './en';
import { ko } from './ko';

/** A text for every id of the English catalogue: a catalogue that misses one does not compile. */
export type Catalogue = Record<MessageId, string>;

/** Every catalogue by locale, English first. */
export const catalogues: Record<'en' | 'ko', Catalogue> = { en, ko };

export type Locale = keyof typeof catalogues;

export const DEFAULT_LOCALE: Locale = 'en';

export function isLocale(value: string): value is Locale {
  // Own keys only: a tag such as "constructor" must not count as a catalogue.
  return Object.prototype.hasOwnProperty.call(catalogues, value);
}
