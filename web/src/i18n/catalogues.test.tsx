import { cleanup, render, screen } from '@testing-library/react';
import { createIntl, FormattedMessage, useIntl } from 'react-intl';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { catalogues, type Catalogue } from './catalogues';
import { LocaleProvider } from './LocaleProvider';

const intlFor = (locale: 'en' | 'ko') =>
  createIntl({ locale, defaultLocale: 'en', messages: catalogues[locale], onError: () => {} });

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('catalogues', () => {
  it('hold the same 73 ids, English first', () => {
    expect(Object.keys(catalogues)).toEqual(['en', 'ko']);
    expect(Object.keys(catalogues.en)).toHaveLength(73);
    expect(Object.keys(catalogues.ko)).toEqual(Object.keys(catalogues.en));
    for (const text of Object.values(catalogues.ko)) expect(text).not.toBe('');
  });

  it('must hold every English id to compile', () => {
    // @ts-expect-error a catalogue that lacks ids of the English one is refused by the typecheck
    const partial: Catalogue = { logout: '로그아웃' };
    expect(Object.keys(partial)).toEqual(['logout']);
  });

  it('parse as ICU messages in both locales', () => {
    for (const locale of ['en', 'ko'] as const) {
      const errors: unknown[] = [];
      const intl = createIntl({ locale, messages: catalogues[locale], onError: (e) => errors.push(e) });
      const values = { version: '1.2.3', percentage: 42, count: 2, max: 10 };
      for (const id of Object.keys(catalogues[locale])) intl.formatMessage({ id }, values);
      expect(errors).toEqual([]);
    }
  });

  it.each([
    ['en', 'translationDropdownSelected', { count: 1 }, '1 language selected'],
    ['en', 'translationDropdownSelected', { count: 3 }, '3 languages selected'],
    ['en', 'translationDropdownSelected', { count: 0 }, '0 languages selected'],
    ['ko', 'translationDropdownSelected', { count: 1 }, '1개 언어 선택됨'],
    ['ko', 'translationDropdownSelected', { count: 3 }, '3개 언어 선택됨'],
    ['ko', 'translationDropdownSelected', { count: 0 }, '0개 언어 선택됨'],
    ['en', 'updateDownloadProgress', { percentage: 42 }, '42%'],
    ['ko', 'updateDownloadProgress', { percentage: 42 }, '42%'],
    ['en', 'downloadingUpdate', { version: '0.2.0' }, 'Downloading update 0.2.0'],
    ['ko', 'downloadingUpdate', { version: '0.2.0' }, '업데이트 0.2.0 다운로드 중'],
    ['en', 'maxSpeechTimeSeconds', { count: 30 }, '30 seconds'],
    ['ko', 'maxSpeechTimeSeconds', { count: 30 }, '30초'],
  ] as const)('%s %s %j reads "%s"', (locale, id, values, expected) => {
    expect(intlFor(locale).formatMessage({ id }, values)).toBe(expected);
  });
});

describe('LocaleProvider', () => {
  function Probe() {
    const intl = useIntl();
    return (
      <>
        <p data-testid="locale">{intl.locale}</p>
        <p data-testid="known">{intl.formatMessage({ id: 'logout' })}</p>
        <p data-testid="unknown">{intl.formatMessage({ id: 'Saved {draft}' })}</p>
        <p data-testid="element">
          <FormattedMessage id="translationDropdownSelected" values={{ count: 2 }} />
        </p>
      </>
    );
  }

  it.each([
    [['ko-KR'], 'ko', '로그아웃', '2개 언어 선택됨'],
    [['en-US'], 'en', 'Logout', '2 languages selected'],
  ])('for %j formats ids in %s and shows an unknown id as itself', (languages, locale, logout, selected) => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
    const consoleError = vi.spyOn(console, 'error');
    render(
      <LocaleProvider>
        <Probe />
      </LocaleProvider>,
    );
    expect(screen.getByTestId('locale').textContent).toBe(locale);
    expect(screen.getByTestId('known').textContent).toBe(logout);
    expect(screen.getByTestId('unknown').textContent).toBe('Saved {draft}');
    expect(screen.getByTestId('element').textContent).toBe(selected);
    expect(consoleError).not.toHaveBeenCalled();
  });

  it('keeps the locale it chose at first mount', () => {
    const languages = vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ko']);
    const view = render(
      <LocaleProvider>
        <Probe />
      </LocaleProvider>,
    );
    languages.mockReturnValue(['en']);
    view.rerender(
      <LocaleProvider>
        <Probe />
      </LocaleProvider>,
    );
    expect(screen.getByTestId('locale').textContent).toBe('ko');
  });
});
