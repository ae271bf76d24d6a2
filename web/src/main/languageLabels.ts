// How a language is named on screen, for the screen's locale ("ko…" is Korean, anything else English).
import type { LanguageRecord } from './LanguageRecord';

/** A member as text; a backend record may lack it or hold something else. */
export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function isKorean(locale?: string): boolean {
  const tag = locale ?? (typeof navigator !== 'undefined' ? navigator.language : undefined) ?? 'en';
  return tag.toLowerCase().startsWith('ko');
}

export function getLocalizedLanguageName(record: LanguageRecord, locale?: string): string {
  return textOf(isKorean(locale) ? record.korean_name : record.english_name);
}

export function getLocalizedCountryName(record: LanguageRecord, locale?: string): string {
  return textOf(isKorean(locale) ? record.country_korean_name : record.country_english_name);
}

/** "native · localised (country)", leaving out what is the same or empty. */
export function getLanguageLabel(record: LanguageRecord, locale?: string): string {
  const native = textOf(record.native_name);
  const name = getLocalizedLanguageName(record, locale);
  const country = getLocalizedCountryName(record, locale);
  let label = native;
  if (name !== native) label += ` · ${name}`;
  if (country !== '') label += ` (${country})`;
  return label;
}

/** The localised name with its country, as the chosen-language button and chips show it. */
export function getLanguageShortLabel(record: LanguageRecord, locale?: string): string {
  const name = getLocalizedLanguageName(record, locale);
  const country = getLocalizedCountryName(record, locale);
  return country === '' ? name : `${name} (${country})`;
}

export function filterTranscriptionLanguages(languages: readonly LanguageRecord[]): LanguageRecord[] {
  return languages.filter((language) => language.supports_transcription !== false);
}
