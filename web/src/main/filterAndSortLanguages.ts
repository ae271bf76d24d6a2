// The language pickers' search and order: priority languages first, then by native name.
import type { LanguageRecord } from './LanguageRecord';
import { textOf } from './languageLabels';

interface Indexed {
  record: LanguageRecord;
  /**
   * Lower-cased native name, English name, code and English country, then the Korean name and
   * country as they are, joined by a character no one types, so one search covers them all.
   */
  text: string;
}

const SEPARATOR = '\u0000';

// The order does not depend on the search, so each list is sorted once and only filtered per key
// press (filtering keeps the order). Keyed by the list object, which the components keep.
const sortedLists = new WeakMap<readonly LanguageRecord[], Indexed[]>();

function sortedIndex(languages: readonly LanguageRecord[]): Indexed[] {
  let sorted = sortedLists.get(languages);
  if (!sorted) {
    // The web view's locale-aware string order.
    const collator = new Intl.Collator();
    const rank = (record: LanguageRecord) => (record.is_priority === true ? 0 : 1);
    sorted = languages
      .map((record) => ({
        record,
        native: textOf(record.native_name),
        text: [
          ...[record.native_name, record.english_name, record.code, record.country_english_name].map((v) => textOf(v).toLowerCase()),
          textOf(record.korean_name),
          textOf(record.country_korean_name),
        ].join(SEPARATOR),
      }))
      .sort((a, b) => rank(a.record) - rank(b.record) || collator.compare(a.native, b.native))
      .map(({ record, text }) => ({ record, text }));
    sortedLists.set(languages, sorted);
  }
  return sorted;
}

export function filterAndSortLanguages(languages: readonly LanguageRecord[], search: string): LanguageRecord[] {
  const sorted = sortedIndex(languages);
  if (search === '') return sorted.map((entry) => entry.record);
  const needle = search.toLowerCase();
  const out: LanguageRecord[] = [];
  for (const entry of sorted) {
    if (entry.text.includes(needle)) out.push(entry.record);
  }
  return out;
}
