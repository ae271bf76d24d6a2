// Language codes as every page takes them: what counts as one, and when two are the same language.
// The main window chooses them and names overlays after them; an overlay marks its captions with one.

/** The longest language code taken from the backend or a stored choice. */
export const MAX_LANGUAGE_CODE_LENGTH = 35;
const LANGUAGE_TAG = /^[A-Za-z0-9]{1,8}(?:-[A-Za-z0-9]{1,8})*$/;

/**
 * Whether `code` looks like a language tag ("en", "fil", "zh-Hant"): letters and digits in parts
 * joined by "-". A code names windows and goes into their addresses, so nothing else is taken.
 */
export function isLanguageCode(code: unknown): code is string {
  return typeof code === 'string' && code.length <= MAX_LANGUAGE_CODE_LENGTH && LANGUAGE_TAG.test(code);
}

/** The form codes are compared in: language tags do not tell case apart ("ko", "KO" and "kO" are one). */
export function languageKey(code: string): string {
  return code.toLowerCase();
}

/** `items` with each language once (the first of each kept), in their order. */
export function uniqueLanguages<T>(items: readonly T[], codeOf: (item: T) => string): T[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const key = languageKey(codeOf(item));
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** The same code list, for `uniqueLanguages` over codes themselves. */
export const asCode = (code: string) => code;
