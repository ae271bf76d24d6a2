import { renderHook, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_LANGUAGES } from './builtinLanguages';
import { filterAndSortLanguages } from './filterAndSortLanguages';
import type { LanguageRecord } from './LanguageRecord';
import { filterTranscriptionLanguages, getLanguageLabel, getLocalizedCountryName, getLocalizedLanguageName } from './languageLabels';
import { LANGUAGE_CACHE_MS, LanguageService } from './LanguageService';
import { useLanguages } from './useLanguages';
import { json, startTestBackend, type TestBackend } from '../testing/testBackend';

const byCode = (code: string) => BUILTIN_LANGUAGES.find((l) => l.code === code)!;
const codes = (list: readonly LanguageRecord[]) => list.map((l) => l.code);

describe('built-in table', () => {
  it('holds 58 languages: 16 priority first, the rest by code, Mongolian last', () => {
    expect(BUILTIN_LANGUAGES).toHaveLength(58);
    expect(codes(BUILTIN_LANGUAGES.slice(0, 16))).toEqual(['en', 'ko', 'zh', 'vi', 'th', 'ne', 'my', 'bn', 'si', 'fil', 'id', 'ru', 'uz', 'kk', 'km', 'lo']);
    expect(BUILTIN_LANGUAGES.filter((l) => l.is_priority)).toHaveLength(16);
    const rest = codes(BUILTIN_LANGUAGES.slice(16, 57));
    expect(rest).toEqual([...rest].sort());
    expect(BUILTIN_LANGUAGES[57].code).toBe('mn');
    expect(codes(BUILTIN_LANGUAGES.filter((l) => !l.supports_transcription))).toEqual(['my', 'si', 'uz', 'km', 'lo', 'mn']);
    for (const l of BUILTIN_LANGUAGES) {
      for (const text of [l.native_name, l.english_name, l.korean_name, l.country_english_name, l.country_korean_name]) expect(text).toBeTruthy();
      // Korean region forms have no blank before the bracket.
      expect(l.country_korean_name).not.toMatch(/ \(/);
    }
    expect(new Set(codes(BUILTIN_LANGUAGES)).size).toBe(58);
  });
});

describe('labels', () => {
  it.each([
    ['ko', 'en', '한국어 · Korean (South Korea)'],
    ['en', 'en', 'English (United States)'],
    ['fil', 'en', 'Filipino · Tagalog (Philippines)'],
    ['te', 'en', 'తెలుగు · Telugu (India (Andhra Pradesh, Telangana))'],
    ['ko', 'ko', '한국어 (대한민국)'],
    ['en', 'ko', 'English · 영어 (미국)'],
    ['ko', 'ko-KR', '한국어 (대한민국)'],
    ['ko', 'KO', '한국어 (대한민국)'],
    ['ko', 'en-GB', '한국어 · Korean (South Korea)'],
    ['ko', 'ja', '한국어 · Korean (South Korea)'],
  ])('%s on %s screens reads "%s"', (code, locale, label) => {
    expect(getLanguageLabel(byCode(code), locale)).toBe(label);
  });

  it('use the web view language without a locale, and leave out what a record lacks', () => {
    const language = vi.spyOn(navigator, 'language', 'get');
    language.mockReturnValue('ko-KR');
    expect(getLocalizedLanguageName(byCode('de'))).toBe('독일어');
    language.mockReturnValue('fr');
    expect(getLocalizedCountryName(byCode('de'))).toBe('Germany');
    language.mockRestore();
    const bare = { code: 'xx', native_name: 'Xx', english_name: 'Ex', is_priority: false } as unknown as LanguageRecord;
    expect(getLanguageLabel(bare, 'en')).toBe('Xx · Ex');
    expect(getLanguageLabel(bare, 'ko')).toBe('Xx · ');
    expect(getLanguageLabel({ code: 'yy' } as unknown as LanguageRecord, 'en')).toBe('');
  });

  it('keep a record without "supports_transcription" for the speaker list', () => {
    const list = [{ code: 'a' }, { code: 'b', supports_transcription: false }, { code: 'c', supports_transcription: true }] as LanguageRecord[];
    expect(codes(filterTranscriptionLanguages(list))).toEqual(['a', 'c']);
  });
});

describe('search and order', () => {
  it.each([
    ['india', ['gu', 'hi', 'kn', 'ml', 'mr', 'pa', 'ta', 'te']],
    ['KO', ['ko']],
    ['한국', ['ko']],
    ['인도(', ['gu', 'hi', 'kn', 'ml', 'mr', 'pa', 'ta', 'te']],
    ['zzz', []],
  ])('"%s" keeps %j', (search, expected) => {
    expect(codes(filterAndSortLanguages(BUILTIN_LANGUAGES, search)).sort()).toEqual([...expected].sort());
  });

  it('puts priority languages first, each group by native name, also while searching', () => {
    const collator = new Intl.Collator();
    for (const search of ['', 'a', 'an']) {
      const list = filterAndSortLanguages(BUILTIN_LANGUAGES, search);
      const firstOther = list.findIndex((l) => !l.is_priority);
      if (firstOther >= 0) expect(list.slice(firstOther).every((l) => !l.is_priority)).toBe(true);
      const groups = [list.filter((l) => l.is_priority), list.filter((l) => !l.is_priority)];
      for (const group of groups) {
        const names = group.map((l) => l.native_name);
        expect(names).toEqual([...names].sort(collator.compare));
      }
    }
    expect(filterAndSortLanguages(BUILTIN_LANGUAGES, '')).toHaveLength(58);
  });

  it('does not trim the search text and survives records missing names', () => {
    expect(filterAndSortLanguages(BUILTIN_LANGUAGES, ' de')).toHaveLength(0);
    const odd = [{ code: 'q', is_priority: false }, { code: 'r', native_name: 'Rr', is_priority: true }] as LanguageRecord[];
    expect(codes(filterAndSortLanguages(odd, ''))).toEqual(['r', 'q']);
    expect(codes(filterAndSortLanguages(odd, 'q'))).toEqual(['q']);
  });
});

let backend: TestBackend;
beforeAll(async () => {
  backend = await startTestBackend();
});
afterAll(() => backend.close());
beforeEach(() => {
  backend.seen.length = 0;
  backend.hold = Promise.resolve();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const LIST = [{ code: 'de', native_name: 'Deutsch', english_name: 'German', korean_name: '독일어', is_priority: false }];

describe('LanguageService', () => {
  it('shares one request between overlapping calls and caches the answer for 300 s', async () => {
    let now = 1_000_000;
    const service = new LanguageService(backend.base, BUILTIN_LANGUAGES, () => now);
    backend.answer = json(200, { languages: LIST, other: 1 });
    let release!: () => void;
    backend.hold = new Promise((resolve) => (release = resolve));
    const both = Promise.all([service.getLanguages(), service.getLanguageByCode('de')]);
    await vi.waitFor(() => expect(backend.seen.length).toBe(1));
    release();
    const [list, german] = await both;
    expect(list).toEqual(LIST);
    expect(german?.english_name).toBe('German');
    expect(await service.getLanguagesByCodes(['xx', 'de'])).toEqual(LIST);
    now += LANGUAGE_CACHE_MS - 1;
    await service.getLanguages();
    expect(backend.seen.length).toBe(1);
    now += 1;
    await service.getLanguages();
    expect(backend.seen.length).toBe(2);
    service.clearCache();
    await service.getLanguages();
    expect(backend.seen.length).toBe(3);
  });

  it.each([
    ['a 500', json(500, { languages: LIST })],
    ['a body that is not JSON', json(200, '<html>')],
    ['no "languages" list', json(200, { languages: 'de' })],
    ['an answer of null', json(200, 'null')],
  ])('falls back to the built-in table on %s, and tries again next time', async (_name, failure) => {
    const service = new LanguageService(backend.base);
    backend.answer = failure;
    expect(await service.getLanguages()).toEqual(BUILTIN_LANGUAGES);
    backend.answer = json(200, { languages: LIST });
    expect(await service.getLanguages()).toEqual(LIST);
    expect(backend.seen.length).toBe(2);
  });

  it('returns the older list when a refresh fails, and the fallback when the backend is unreachable', async () => {
    let now = 0;
    const service = new LanguageService(backend.base, BUILTIN_LANGUAGES, () => now);
    backend.answer = json(200, { languages: LIST });
    await service.getLanguages();
    now = LANGUAGE_CACHE_MS;
    backend.answer = json(503, {});
    expect(await service.getLanguages()).toEqual(LIST);
    expect(console.warn).toHaveBeenCalledWith('Returning expired cache due to fetch error');
    const unreachable = new LanguageService('http://127.0.0.1:1');
    expect(await unreachable.getLanguages()).toHaveLength(58);
    expect(console.warn).toHaveBeenCalledWith('Using fallback languages');
  });

  it('offers nothing for an empty list and drops entries that are not records', async () => {
    backend.answer = json(200, { languages: [] });
    expect(await new LanguageService(backend.base).getLanguages()).toEqual([]);
    backend.answer = json(200, { languages: [null, 3, LIST[0], ['x']] });
    expect(await new LanguageService(backend.base).getLanguages()).toEqual(LIST);
  });

  it('takes only records whose code looks like a language tag', async () => {
    const record = (code: unknown) => ({ ...LIST[0], code });
    const good = ['en', 'fil', 'zh-Hant', 'sr-Latn-RS', 'x'.repeat(8) + '-abc'];
    const bad = ['xx"><img src=x onerror=alert(1)>&overlay-type=transcription#', 'en&x=1', 'en/../qr', 'ko kr', '', '-en', 'en-', 'en--us', 'abcdefghi', 'ko%2Fx', 'é', `en${'-abcdefgh'.repeat(4)}`, 42, null, undefined];
    backend.answer = json(200, { languages: [...good, ...bad].map(record) });
    expect(codes(await new LanguageService(backend.base).getLanguages())).toEqual(good);
  });

  it('offers each language once whatever the case of its code, and finds it in any case', async () => {
    const record = (code: string) => ({ ...LIST[0], code });
    backend.answer = json(200, { languages: ['ko', 'KO', 'kO', 'x-a', 'X-A', 'zh-Hant', 'ZH-hant'].map(record) });
    const service = new LanguageService(backend.base);
    expect(codes(await service.getLanguages())).toEqual(['ko', 'x-a', 'zh-Hant']);
    expect((await service.getLanguageByCode('ZH-HANT'))?.code).toBe('zh-Hant');
    expect(codes(await service.getLanguagesByCodes(['Ko', 'X-a']))).toEqual(['ko', 'x-a']);
  });
});

describe('useLanguages', () => {
  it('shows the fallback at once and the answer when it comes', async () => {
    backend.answer = json(200, { languages: LIST });
    const { result } = renderHook(() => useLanguages(backend.base));
    expect(result.current).toEqual({ languages: BUILTIN_LANGUAGES, loading: true, error: null });
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current).toEqual({ languages: LIST, loading: false, error: null });
    expect(backend.seen.length).toBe(1);
  });
});
