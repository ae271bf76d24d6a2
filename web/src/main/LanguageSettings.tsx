import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useIntl } from 'react-intl';
import { asCode, languageKey, uniqueLanguages } from '../languageCodes';
import { BACKEND_BASE_URL } from './api';
import { filterAndSortLanguages } from './filterAndSortLanguages';
import type { LanguageRecord } from './LanguageRecord';
import { filterTranscriptionLanguages, getLanguageLabel, getLanguageShortLabel } from './languageLabels';
import { MAX_TRANSLATION_LANGUAGES } from './Presentation';
import { useLanguages } from './useLanguages';
import './settings.css';

export interface LanguageSettingsProps {
  speakerLanguage: string;
  translationLanguages: readonly string[];
  showTranscriptionOverlay: boolean;
  onSpeakerLanguageChange: (code: string) => void;
  onTranslationLanguagesChange: (codes: string[]) => void;
  onShowTranscriptionOverlayChange: (show: boolean) => void;
}

/** Entries drawn at first; more follow as the list is scrolled, so a huge list stays quick to search. */
export const ENTRIES_PER_PAGE = 100;

interface LanguageFieldState {
  open: boolean;
  search: string;
  setSearch: (s: string) => void;
  toggle: () => void;
  close: () => void;
  shown: number;
  showMore: () => void;
}

/** Open state and search text of one language field. */
function useLanguageField(): LanguageFieldState {
  const [open, setOpen] = useState(false);
  const [search, setSearchText] = useState('');
  const [shown, setShown] = useState(ENTRIES_PER_PAGE);
  const setSearch = (text: string) => {
    setSearchText(text);
    setShown(ENTRIES_PER_PAGE);
  };
  // Stable, so the outside-click watch subscribes once per opening.
  const close = useCallback(() => {
    setOpen(false);
    setSearchText('');
    setShown(ENTRIES_PER_PAGE);
  }, []);
  const toggle = () => {
    if (!open) setSearch('');
    setOpen(!open);
  };
  const showMore = () => setShown((n) => n + ENTRIES_PER_PAGE);
  return { open, search, setSearch, toggle, close, shown, showMore };
}

interface FieldProps {
  field: LanguageFieldState;
  id: string;
  button: ReactNode;
  /** An entry before the languages (the speaker list's "Auto-detect"). */
  first?: ReactNode;
  languages: readonly LanguageRecord[];
  renderLanguage: (language: LanguageRecord) => ReactNode;
  /** What stands after the languages (a no-result entry). */
  last?: ReactNode;
}

function LanguageField({ field, id, button, first, languages, renderLanguage, last }: FieldProps) {
  const intl = useIntl();
  const fieldRef = useRef<HTMLDivElement>(null);
  const { open, close } = field;
  // A click outside an open field closes it.
  useEffect(() => {
    if (!open) return;
    const onClick = (event: MouseEvent) => {
      if (!fieldRef.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('click', onClick);
    return () => document.removeEventListener('click', onClick);
  }, [open, close]);
  return (
    <div className="language-field" ref={fieldRef}>
      <button
        type="button"
        id={id}
        className="language-field-button"
        aria-haspopup="listbox"
        aria-expanded={field.open}
        onClick={(event) => {
          // The click that opens a list must not reach the outside-click watch.
          event.stopPropagation();
          field.toggle();
        }}
      >
        <span className="language-field-value">{button}</span>
        <span className={field.open ? 'language-field-arrow open' : 'language-field-arrow'} aria-hidden="true">
          ▾
        </span>
      </button>
      {field.open && (
        <div className="language-dropdown">
          <div className="language-search">
            <input
              type="text"
              autoFocus
              autoComplete="off"
              placeholder={intl.formatMessage({ id: 'searchLanguages' })}
              value={field.search}
              onChange={(event) => field.setSearch(event.target.value)}
            />
          </div>
          <ul
            className="language-options"
            role="listbox"
            onScroll={(event) => {
              const list = event.currentTarget;
              if (field.shown < languages.length && list.scrollTop + list.clientHeight >= list.scrollHeight - 200) field.showMore();
            }}
          >
            {first}
            {languages.slice(0, field.shown).map((language) => renderLanguage(language))}
            {last}
          </ul>
        </div>
      )}
    </div>
  );
}

// Stable keys per record, so narrowing a search keeps the entries already drawn (codes from a
// backend need not be unique).
const recordKeys = new WeakMap<LanguageRecord, number>();
let nextRecordKey = 0;
function keyOf(record: LanguageRecord): number {
  let key = recordKeys.get(record);
  if (key === undefined) recordKeys.set(record, (key = nextRecordKey++));
  return key;
}

function NoResult({ id }: { id: string }) {
  const intl = useIntl();
  return <li className="language-option no-result">{intl.formatMessage({ id })}</li>;
}

/** The language card's panel: speaker language, the caption-overlay switch, translation languages. */
export function LanguageSettings(props: LanguageSettingsProps) {
  const { speakerLanguage, translationLanguages, showTranscriptionOverlay } = props;
  const intl = useIntl();
  const locale = intl.locale;
  const { languages } = useLanguages(BACKEND_BASE_URL);
  const transcribable = useMemo(() => filterTranscriptionLanguages(languages), [languages]);
  // By the compared form of the code: "KO" chosen is the list's "ko".
  const byCode = useMemo(() => {
    const map = new Map<string, LanguageRecord>();
    for (const language of languages) if (!map.has(languageKey(language.code))) map.set(languageKey(language.code), language);
    return map;
  }, [languages]);
  const recordOf = (code: string) => byCode.get(languageKey(code));
  const speaker = useLanguageField();
  const translation = useLanguageField();

  const speakerRecord = speakerLanguage === 'auto' ? undefined : recordOf(speakerLanguage);
  const speakerText =
    speakerLanguage === 'auto'
      ? intl.formatMessage({ id: 'autoDetectLanguage' })
      : speakerRecord
        ? getLanguageShortLabel(speakerRecord, locale)
        : speakerLanguage;

  const speakerMatches = speaker.open ? filterAndSortLanguages(transcribable, speaker.search) : [];
  const showAuto = speaker.search === '' || 'auto'.includes(speaker.search.toLowerCase());
  const chooseSpeaker = (code: string) => {
    props.onSpeakerLanguageChange(code);
    speaker.close();
  };

  const chosen = new Set(translationLanguages.map(languageKey));
  const translationMatches = translation.open
    ? filterAndSortLanguages(languages, translation.search).filter((l) => !chosen.has(languageKey(l.code)))
    : [];
  const known = uniqueLanguages(
    translationLanguages.filter((code) => recordOf(code)),
    asCode,
  );
  // A presentation takes only the first languages of the list: more are not added, and a stored
  // list that holds more says so.
  const full = known.length >= MAX_TRANSLATION_LANGUAGES;
  const isDuplicate = (code: string) => speakerLanguage !== 'auto' && languageKey(code) === languageKey(speakerLanguage);
  const duplicateInfo = intl.formatMessage({ id: 'duplicateLanguageInfo' });
  const addTranslation = (code: string) => {
    if (!chosen.has(languageKey(code)) && !full) props.onTranslationLanguagesChange([...translationLanguages, code]);
    translation.close();
  };

  return (
    <div className="language-settings">
      <section className="settings-section">
        <label className="settings-label" htmlFor="speaker-language">
          {intl.formatMessage({ id: 'speakerLanguage' })}
        </label>
        <LanguageField
          field={speaker}
          id="speaker-language"
          button={speakerText}
          first={
            showAuto && (
            <li
              role="option"
              aria-selected={speakerLanguage === 'auto'}
              className={speakerLanguage === 'auto' ? 'language-option selected' : 'language-option'}
              onClick={() => chooseSpeaker('auto')}
            >
              <span>{intl.formatMessage({ id: 'autoDetectLanguage' })}</span>
              {speakerLanguage === 'auto' && <span className="language-check">✓</span>}
            </li>
            )
          }
          languages={speakerMatches}
          renderLanguage={(language) => (
            <li
              key={keyOf(language)}
              role="option"
              aria-selected={language.code === speakerLanguage}
              className={language.code === speakerLanguage ? 'language-option selected' : 'language-option'}
              onClick={() => chooseSpeaker(language.code)}
            >
              <span>{getLanguageLabel(language, locale)}</span>
              {language.code === speakerLanguage && <span className="language-check">✓</span>}
            </li>
          )}
          last={speaker.search !== '' && speakerMatches.length === 0 && <NoResult id="noLanguagesFound" />}
        />
        <button
          type="button"
          className="overlay-switch"
          aria-pressed={showTranscriptionOverlay}
          onClick={() => props.onShowTranscriptionOverlayChange(!showTranscriptionOverlay)}
        >
          <span className={showTranscriptionOverlay ? 'overlay-switch-box on' : 'overlay-switch-box'}>{showTranscriptionOverlay ? '✔' : ''}</span>
          <span>{intl.formatMessage({ id: 'showOverlay' })}</span>
        </button>
      </section>
      <section className="settings-section">
        <label className="settings-label" htmlFor="translation-languages">
          {intl.formatMessage({ id: 'translationLanguagesTitle' })}
        </label>
        <LanguageField
          field={translation}
          id="translation-languages"
          button={
            known.length === 0 ? (
              <span className="language-placeholder">{intl.formatMessage({ id: 'translationDropdownPlaceholder' })}</span>
            ) : (
              intl.formatMessage({ id: 'translationDropdownSelected' }, { count: known.length })
            )
          }
          languages={translationMatches}
          renderLanguage={(language) => {
            const duplicate = isDuplicate(language.code);
            return (
              <li
                key={keyOf(language)}
                role="option"
                aria-selected={false}
                className={duplicate ? 'language-option duplicate' : 'language-option'}
                title={duplicate ? duplicateInfo : undefined}
                onClick={() => addTranslation(language.code)}
              >
                <span>{getLanguageLabel(language, locale)}</span>
                {duplicate && (
                  <span className="duplicate-sign" title={duplicateInfo}>
                    ⚠️
                  </span>
                )}
              </li>
            );
          }}
          last={translationMatches.length === 0 && <NoResult id={translation.search !== '' ? 'noLanguagesFound' : 'allLanguagesSelected'} />}
        />
        <div className="language-chips">
          {known.length === 0 ? (
            <span className="no-chips">{intl.formatMessage({ id: 'noLanguagesSelected' })}</span>
          ) : (
            known.map((code, index) => (
              <span key={`${code}-${index}`} className={isDuplicate(code) ? 'language-chip duplicate' : 'language-chip'}>
                {getLanguageShortLabel(recordOf(code)!, locale)}
                <button
                  type="button"
                  className="language-chip-remove"
                  aria-label={intl.formatMessage({ id: 'remove' })}
                  onClick={() => props.onTranslationLanguagesChange(translationLanguages.filter((c) => languageKey(c) !== languageKey(code)))}
                >
                  ×
                </button>
              </span>
            ))
          )}
        </div>
        {full && (
          <p className="language-limit" role="note">
            {intl.formatMessage({ id: 'translationLanguageLimit' }, { max: MAX_TRANSLATION_LANGUAGES })}
          </p>
        )}
      </section>
    </div>
  );
}
