import { DEFAULT_LOCALE, isLocale, type Locale } from './catalogues';

/**
 * Picks the catalogue for this page from the web view's preferred languages: the first tag that is a
 * catalogue key as written, or whose primary subtag (lower-cased) is one; English when none is.
 */
export function chooseLocale(): Locale {
  const listed = navigator.languages;
  const tags = listed && listed.length > 0 ? listed : [navigator.language];
  for (const tag of tags) {
    if (typeof tag !== 'string') continue;
    if (isLocale(tag)) return tag;
    const primary = tag.split('-')[0].toLowerCase();
    if (isLocale(primary)) return primary;
  }
  return DEFAULT_LOCALE;
}
