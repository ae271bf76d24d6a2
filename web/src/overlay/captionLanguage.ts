// The language a caption is marked with, so the engine draws it in that language's type: Chinese,
// Japanese and Korean share characters whose shapes differ, and a line in no language at all is
// drawn with whichever of their fonts comes first for each character.
import { isLanguageCode } from '../languageCodes';

// Chinese tags as the engine needs them to pick the type of their script: it goes by region, and
// takes a bare "zh" (the Chinese of China) or a script subtag for no Chinese in particular.
const CHINESE_BY_SCRIPT: Readonly<Record<string, string>> = { zh: 'zh-CN', 'zh-hans': 'zh-CN', 'zh-hant': 'zh-TW' };

/** The tag the captions of a language code are marked with; none for a code that is no tag. */
export function captionTag(code: string | undefined): string | undefined {
  if (!isLanguageCode(code)) return undefined;
  return CHINESE_BY_SCRIPT[code.toLowerCase()] ?? code;
}

/** How much of a caption its script is told by: the first characters say it well enough. */
export const SCRIPT_SCAN_CHARS = 400;

const isKana = (c: number) => (c >= 0x3040 && c <= 0x30ff) || (c >= 0x31f0 && c <= 0x31ff) || (c >= 0xff66 && c <= 0xff9f);
const isHangul = (c: number) =>
  (c >= 0xac00 && c <= 0xd7ff) || (c >= 0x1100 && c <= 0x11ff) || (c >= 0x3130 && c <= 0x318f) || (c >= 0xa960 && c <= 0xa97f) || (c >= 0xffa0 && c <= 0xffdc);
// Unified ideographs and their extension A, the compatibility ideographs, and the high surrogates of
// the planes that hold the later extensions.
const isHan = (c: number) => (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xd840 && c <= 0xd8bf);

/**
 * The language a caption's own script names, for when the service names none: kana is Japanese,
 * hangul Korean, Han characters alone Chinese; anything else names no language. One pass over at
 * most SCRIPT_SCAN_CHARS characters.
 */
export function scriptLanguage(text: string | undefined): string | undefined {
  if (!text) return undefined;
  let han = false;
  const end = Math.min(text.length, SCRIPT_SCAN_CHARS);
  for (let i = 0; i < end; i++) {
    const c = text.charCodeAt(i);
    if (isKana(c)) return 'ja';
    if (isHangul(c)) return 'ko';
    if (!han && isHan(c)) han = true;
  }
  return han ? 'zh' : undefined;
}
