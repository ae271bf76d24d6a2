import { afterEach, describe, expect, it, vi } from 'vitest';
import { chooseLocale } from './chooseLocale';

function preferLanguages(languages: readonly string[] | undefined, language = 'en-US') {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages as readonly string[]);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
}

afterEach(() => vi.restoreAllMocks());

describe('chooseLocale', () => {
  it.each([
    [['ko-KR', 'en-US'], 'ko'],
    [['en-GB', 'ko'], 'en'],
    [['fr-FR', 'ko'], 'ko'],
    [['fr-FR', 'de'], 'en'],
    [['KO'], 'ko'],
    [['ko'], 'ko'],
    [['EN-us', 'ko'], 'en'],
    [['constructor', 'toString', 'ko'], 'ko'],
    [['__proto__-x'], 'en'],
  ])('%j chooses %s', (languages, expected) => {
    preferLanguages(languages);
    expect(chooseLocale()).toBe(expected);
  });

  it.each([
    [undefined, 'ko-KR', 'ko'],
    [[], 'ko', 'ko'],
    [[], 'fr', 'en'],
  ])('without a list (%j) uses the single language %s', (languages, language, expected) => {
    preferLanguages(languages, language);
    expect(chooseLocale()).toBe(expected);
  });
});
