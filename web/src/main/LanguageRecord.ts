/** One language as the transcription backend lists it (the built-in table has the same members). */
export interface LanguageRecord {
  code: string;
  native_name: string;
  english_name: string;
  korean_name: string;
  country_english_name?: string;
  country_korean_name?: string;
  is_priority: boolean;
  /** false keeps the language out of the speaker list; absent counts as true. */
  supports_transcription?: boolean;
}
