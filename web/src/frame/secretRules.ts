/**
 * The rules that find secrets in a decoded text, as scanners rather than regular expressions: a
 * backtracking pattern over a text a page or a service controls can take time that grows with the
 * square of its length or more. Each scanner walks the text forward and never starts again inside a
 * stretch it has already ruled out. The shell masks console lines with the same rules.
 */

export const FILTERED = '[Filtered]';

type Replacement = readonly [start: number, end: number, text: string];

function withReplacements(text: string, replacements: readonly Replacement[]): string {
  if (replacements.length === 0) return text;
  let out = '';
  let at = 0;
  for (const [start, end, replacement] of replacements) {
    out += text.slice(at, start) + replacement;
    at = end;
  }
  return out + text.slice(at);
}

// --- character classes (UTF-16 code units) ---

const inRange = (c: number, low: number, high: number): boolean => c >= low && c <= high;
// White space as `\s` knows it: the ASCII blanks, no-break space, ideographic space and the other
// Unicode spaces.
const isSpace = (c: number): boolean =>
  inRange(c, 0x09, 0x0d) || c === 0x20 || c === 0xa0 || c === 0x1680 || inRange(c, 0x2000, 0x200a) ||
  c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
const isUpper = (c: number): boolean => inRange(c, 0x41, 0x5a);
const isLower = (c: number): boolean => inRange(c, 0x61, 0x7a);
const isDigit = (c: number): boolean => inRange(c, 0x30, 0x39);
const isAlnum = (c: number): boolean => isUpper(c) || isLower(c) || isDigit(c);
/** What ends a word for a word boundary. */
const isWord = (c: number): boolean => isAlnum(c) || c === 0x5f;
/** The characters of key names, ids and base64url. */
const isKeyChar = (c: number): boolean => isWord(c) || c === 0x2d;
const isHex = (c: number): boolean => isDigit(c) || inRange(c, 0x41, 0x46) || inRange(c, 0x61, 0x66);
const isHangul = (c: number): boolean => inRange(c, 0xac00, 0xd7a3);
const isAssign = (c: number): boolean => c === 0x3a || c === 0x3d || c === 0xff1a || c === 0xff1d;
const isQuote = (c: number): boolean => c === 0x22 || c === 0x27;
const isBase64 = (c: number): boolean => isKeyChar(c) || c === 0x2b || c === 0x2f;
const isTokenChar = (c: number): boolean => isKeyChar(c) || '.~+/='.includes(String.fromCharCode(c));
/** Where a plain value ends. */
const endsPlainValue = (c: number): boolean => isSpace(c) || ',;&}"\']'.includes(String.fromCharCode(c));

/** The text with reads past its end giving NaN, which is in no class. */
class Text {
  constructor(readonly text: string) {}
  get size(): number {
    return this.text.length;
  }
  at(i: number): number {
    return this.text.charCodeAt(i);
  }
  wordBoundaryBefore(i: number): boolean {
    return i === 0 || !isWord(this.at(i - 1));
  }
  runEnd(i: number, inClass: (c: number) => boolean): number {
    while (i < this.size && inClass(this.at(i))) i++;
    return i;
  }
  skipSpaces(i: number): number {
    return this.runEnd(i, isSpace);
  }
  /** Whether `word` stands at `i`; `ignoreCase` takes ASCII capitals for the small letters of `word`. */
  startsWith(i: number, word: string, ignoreCase = false): boolean {
    if (i + word.length > this.size) return false;
    for (let k = 0; k < word.length; k++) {
      const c = this.at(i + k);
      if (c !== word.charCodeAt(k) && !(ignoreCase && isUpper(c) && c + 0x20 === word.charCodeAt(k))) return false;
    }
    return true;
  }
}

// --- keys named like secrets, and their values ---

// The words that make a key a secret's when they end its name, in English and in Korean ("password",
// its short form and loan word, "cipher", "token", "auth key", "secret").
const SECRET_WORDS = ['token', 'secret', 'password', 'passwd', 'pwd', 'key', 'authorization', 'cookie', 'credentials', 'jwt'];
const KOREAN_SECRET_WORDS = ['비밀번호', '비번', '패스워드', '암호', '토큰', '인증키', '시크릿'];
const PARTICLES = '은는이가을를';
const AUTH_SCHEMES = ['bearer', 'basic'];

const endsInSecretWord = (t: Text, start: number, end: number): boolean =>
  SECRET_WORDS.some((word) => end - start >= word.length && t.startsWith(end - word.length, word, true));

/**
 * Where the value starts after a key that ends at `i` ("=", ":", full-width ones, or a Korean particle
 * before something that is no Korean word: "password는 hunter2", but not "token이 만료되었습니다"); a
 * Korean key may also stand before its value with a blank alone. -1 when no value follows.
 */
function valueStartAfterKey(t: Text, i: number, korean: boolean): number {
  if (isQuote(t.at(i))) i++;
  const j = t.skipSpaces(i);
  if (j < t.size && isAssign(t.at(j))) return t.skipSpaces(j + 1);
  if (j < t.size && PARTICLES.includes(t.text[j])) {
    let k = j + 1;
    const assign = t.skipSpaces(k);
    if (assign < t.size && isAssign(t.at(assign))) k = assign + 1;
    const value = t.skipSpaces(k);
    return value < t.size && !isHangul(t.at(value)) ? value : -1;
  }
  return korean && j > i && j < t.size && !isHangul(t.at(j)) ? j : -1;
}

/**
 * Calls `found(valueStart)` for each key named like a secret with a separator after it, in order,
 * resuming after what `found` returns (the value's end, or -1 to go on after the key).
 */
function forEachSecretKey(t: Text, found: (value: number) => number): void {
  for (let i = 0; i < t.size; ) {
    let resume = i + 1;
    let value = -1;
    if (isKeyChar(t.at(i))) {
      const end = t.runEnd(i, isKeyChar);
      resume = end;
      if (endsInSecretWord(t, i, end)) value = valueStartAfterKey(t, end, false);
    } else if (isHangul(t.at(i))) {
      // Korean keys also end compound words ("새비밀번호"): any position may start one.
      for (const word of KOREAN_SECRET_WORDS) {
        if (!t.startsWith(i, word)) continue;
        value = valueStartAfterKey(t, i + word.length, true);
        if (value >= 0) break;
      }
    }
    if (value >= 0) resume = Math.max(resume, found(value));
    i = resume;
  }
}

/**
 * The end of the bracketed value at `i`: only brackets of its own kind count, quoted strings are
 * skipped whole; an object the text does not close runs to the text's end.
 */
function bracketEnd(t: Text, i: number): number {
  const open = t.at(i);
  const close = open === 0x7b ? 0x7d : 0x5d;
  let depth = 0;
  for (let j = i; j < t.size; j++) {
    const c = t.at(j);
    if (c === 0x22) {
      for (j++; j < t.size && t.at(j) !== 0x22; j++) if (t.at(j) === 0x5c) j++;
    } else if (c === open) {
      depth++;
    } else if (c === close && --depth === 0) {
      return j + 1;
    }
  }
  return t.size;
}

/** The end of a quoted value at `i`; one the text does not close runs to the text's end. */
function quotedEnd(t: Text, i: number): number {
  const quote = t.at(i);
  for (let j = i + 1; j < t.size; j++) {
    if (quote === 0x22 && t.at(j) === 0x5c) j++;
    else if (t.at(j) === quote) return j + 1;
  }
  return t.size;
}

/** Where the value that starts at `i` ends; -1 when there is none or it is filtered already. */
function valueEnd(t: Text, i: number): number {
  if (i >= t.size || t.startsWith(i, FILTERED) || t.startsWith(i, '"' + FILTERED)) return -1;
  const endFrom = (at: number): number => {
    const c = t.at(at);
    if (c === 0x7b || c === 0x5b) return bracketEnd(t, at);
    if (isQuote(c)) return quotedEnd(t, at);
    const end = t.runEnd(at, (x) => !endsPlainValue(x));
    return end > at ? end : -1;
  };
  // "Bearer …" or "Basic …": the scheme goes with its value.
  for (const scheme of AUTH_SCHEMES) {
    if (!t.startsWith(i, scheme, true) || !isSpace(t.at(i + scheme.length))) continue;
    const value = t.skipSpaces(i + scheme.length);
    const end = value < t.size ? endFrom(value) : -1;
    if (end >= 0) return end;
  }
  return endFrom(i);
}

/** The text with the value of every key named like a secret filtered. */
export function maskKeyValues(text: string): string {
  const t = new Text(text);
  const out: Replacement[] = [];
  forEachSecretKey(t, (value) => {
    const end = valueEnd(t, value);
    if (end >= 0) out.push([value, end, FILTERED]);
    return end;
  });
  return withReplacements(text, out);
}

function hasSecretKey(text: string): boolean {
  let found = false;
  forEachSecretKey(new Text(text), () => {
    found = true;
    return text.length;
  });
  return found;
}

// --- the other rules ---

/** A password in an address's user part: scheme://user:password@host. */
function maskAddressPasswords(text: string): string {
  const t = new Text(text);
  const out: Replacement[] = [];
  for (let i = text.indexOf('://'); i >= 0; i = text.indexOf('://', i)) {
    const start = i + 3;
    let end = start;
    let lastAt = -1;
    for (; end < t.size; end++) {
      const c = t.at(end);
      if ('/?#<>'.includes(text[end]) || isQuote(c) || isSpace(c)) break;
      if (c === 0x40) lastAt = end;
    }
    let colon = start;
    while (colon < lastAt && t.at(colon) !== 0x3a) colon++;
    if (colon + 1 < lastAt && !t.startsWith(colon + 1, FILTERED + '@')) out.push([colon + 1, lastAt, FILTERED]);
    i = end;
  }
  return withReplacements(text, out);
}

/** An authorization header's value on its own: "Bearer abc" becomes "Bearer [Filtered]". */
function maskAuthSchemes(text: string): string {
  const t = new Text(text);
  const out: Replacement[] = [];
  for (let i = 0; i < t.size; i++) {
    if (!t.wordBoundaryBefore(i)) continue;
    for (const scheme of AUTH_SCHEMES) {
      const after = i + scheme.length;
      if (!t.startsWith(i, scheme, true) || !isSpace(t.at(after))) continue;
      const value = t.skipSpaces(after);
      const end = t.runEnd(value, isTokenChar);
      if (end === value) continue;
      out.push([i, end, `${text.slice(i, after)} ${FILTERED}`]);
      i = end - 1;
      break;
    }
  }
  return withReplacements(text, out);
}

/** JWT-shaped runs: base64url parts joined by dots, the first a JSON header ("eyJ" is the start of '{"'). */
function maskJwts(text: string): string {
  const t = new Text(text);
  const out: Replacement[] = [];
  for (let i = 0; i < t.size; ) {
    if (!t.startsWith(i, 'eyJ') || !t.wordBoundaryBefore(i)) {
      i++;
      continue;
    }
    const headerEnd = t.runEnd(i + 3, isKeyChar);
    const payloadEnd = t.at(headerEnd) === 0x2e ? t.runEnd(headerEnd + 1, isKeyChar) : -1;
    if (headerEnd - i - 3 >= 5 && payloadEnd - headerEnd - 1 >= 5) {
      const end = t.at(payloadEnd) === 0x2e ? t.runEnd(payloadEnd + 1, isKeyChar) : payloadEnd;
      out.push([i, end, FILTERED]);
      i = end;
    } else {
      // A later start in the same run ends where this one did, and fails the same way.
      i = Math.max(i + 1, headerEnd);
    }
  }
  return withReplacements(text, out);
}

function base64Value(c: number): number {
  if (isUpper(c)) return c - 0x41;
  if (isLower(c)) return c - 0x61 + 26;
  if (isDigit(c)) return c - 0x30 + 52;
  return c === 0x2b || c === 0x2d ? 62 : 63;
}

function decodeBase64(run: string): string {
  const bytes: number[] = [];
  let bits = 0;
  let count = 0;
  for (let i = 0; i < run.length; i++) {
    bits = ((bits << 6) | base64Value(run.charCodeAt(i))) & 0xffffff;
    if (++count % 4 === 0) bytes.push(bits >> 16, (bits >> 8) & 0xff, bits & 0xff);
  }
  if (count % 4 === 2) bytes.push((bits >> 4) & 0xff);
  if (count % 4 === 3) bytes.push((bits >> 10) & 0xff, (bits >> 2) & 0xff);
  return new TextDecoder().decode(new Uint8Array(bytes));
}

/** Base64 of a form or a JSON object with a secret's key: "cGFzc3dvcmQ9…" is "password=…". */
function maskEncodedForms(text: string): string {
  // "pwd=" is six characters encoded.
  const SHORTEST = 6;
  const t = new Text(text);
  const out: Replacement[] = [];
  for (let i = 0; i < t.size; ) {
    if (!isBase64(t.at(i))) {
      i++;
      continue;
    }
    const end = t.runEnd(i, isBase64);
    if (end - i >= SHORTEST && hasSecretKey(decodeBase64(text.slice(i, end)))) {
      let padded = end;
      while (padded < end + 2 && t.at(padded) === 0x3d) padded++;
      out.push([i, padded, FILTERED]);
    }
    i = end;
  }
  return withReplacements(text, out);
}

/** Keys issued by the realtime speech service and service keys, by their usual prefixes. */
function prefixedKeyEnd(t: Text, i: number): number {
  if (!'espr'.includes(t.text[i]) || t.text[i + 1] !== 'k' || !'-_'.includes(t.text[i + 2] ?? 'x')) return -1;
  const firstEnd = t.runEnd(i + 3, isAlnum);
  if (firstEnd > i + 3 && (t.at(firstEnd) === 0x2d || t.at(firstEnd) === 0x5f)) {
    const secondEnd = t.runEnd(firstEnd + 1, isAlnum);
    if (secondEnd - firstEnd - 1 >= 16) return secondEnd;
  }
  return firstEnd - i - 3 >= 16 ? firstEnd : -1;
}

/** Keys of well-known services by their fixed shapes. */
function knownKeyEnd(t: Text, i: number): number {
  const allOf = (from: number, to: number, inClass: (c: number) => boolean) => t.runEnd(from, inClass) >= to;
  const boundaryAt = (at: number) => isWord(t.at(at - 1)) !== isWord(t.at(at));
  if (t.startsWith(i, 'AKIA') && allOf(i + 4, i + 20, (c) => isUpper(c) || isDigit(c)) && boundaryAt(i + 20)) return i + 20;
  if (t.startsWith(i, 'AIza') && allOf(i + 4, i + 39, isKeyChar) && boundaryAt(i + 39)) return i + 39;
  if (t.startsWith(i, 'gh') && 'pousr'.includes(t.text[i + 2] ?? 'x') && t.text[i + 3] === '_') {
    const end = t.runEnd(i + 4, isAlnum);
    if (end - i - 4 >= 36 && !isWord(t.at(end))) return end;
  }
  return -1;
}

function maskServiceKeys(text: string): string {
  const t = new Text(text);
  const out: Replacement[] = [];
  for (let i = 0; i < t.size; i++) {
    if (!t.wordBoundaryBefore(i)) continue;
    const end = Math.max(prefixedKeyEnd(t, i), knownKeyEnd(t, i));
    if (end < 0) continue;
    out.push([i, end, FILTERED]);
    i = end - 1;
  }
  return withReplacements(text, out);
}

/** Whole runs of a class that `masked` picks: key-like runs and long hex runs. */
function maskRuns(text: string, inClass: (c: number) => boolean, masked: (run: string) => boolean): string {
  const t = new Text(text);
  const out: Replacement[] = [];
  for (let i = 0; i < t.size; ) {
    const end = t.runEnd(i, inClass);
    if (end === i) {
      i++;
      continue;
    }
    if (masked(text.slice(i, end))) out.push([i, end, FILTERED]);
    i = end;
  }
  return withReplacements(text, out);
}

/** Long, with upper case, lower case and digits (ids in reports are hex). */
function isKeyLike(run: string): boolean {
  if (run.length < 32) return false;
  let upper = false;
  let lower = false;
  let digit = false;
  for (let i = 0; i < run.length; i++) {
    const c = run.charCodeAt(i);
    upper ||= isUpper(c);
    lower ||= isLower(c);
    digit ||= isDigit(c);
  }
  return upper && lower && digit;
}

// Classes of e-mail addresses, in any script, by code point: ASCII ones answered at once, others by
// their Unicode category.
const LETTER_OR_MARK = /^[\p{L}\p{M}]$/u;
const LABEL_CHAR = /^[\p{L}\p{M}\p{N}-]$/u;
const LOCAL_CHAR = /^[\p{L}\p{M}\p{N}._%+-]$/u;
const ASCII_CLASSES = new Map<RegExp, (c: number) => boolean>([
  [LETTER_OR_MARK, (c) => isUpper(c) || isLower(c)],
  [LABEL_CHAR, (c) => isAlnum(c) || c === 0x2d],
  [LOCAL_CHAR, (c) => isAlnum(c) || '._%+-'.includes(String.fromCharCode(c))],
]);

/** How many units the code point at `i` takes (0 past the end) and whether it is in the class. */
function codePointIn(text: string, i: number, inClass: RegExp): [units: number, inside: boolean] {
  const c = text.codePointAt(i);
  if (c === undefined) return [0, false];
  if (c < 0x80) return [1, ASCII_CLASSES.get(inClass)?.(c) ?? false];
  const point = String.fromCodePoint(c);
  return [point.length, inClass.test(point)];
}

function codePointRunEnd(text: string, i: number, inClass: RegExp): number {
  for (;;) {
    const [units, inside] = codePointIn(text, i, inClass);
    if (!inside) return i;
    i += units;
  }
}

/**
 * The end of an address's domain from `i`: labels joined by dots, the last one used beginning with two
 * or more letters; -1 when there is none.
 */
function domainEnd(text: string, i: number): number {
  let end = -1;
  let labelEnd = codePointRunEnd(text, i, LABEL_CHAR);
  if (labelEnd === i) return -1;
  while (text[labelEnd] === '.') {
    const label = labelEnd + 1;
    const nextEnd = codePointRunEnd(text, label, LABEL_CHAR);
    if (nextEnd === label) break;
    const lettersEnd = codePointRunEnd(text, label, LETTER_OR_MARK);
    if (lettersEnd - label >= 2) end = lettersEnd;
    labelEnd = nextEnd;
  }
  return end;
}

function maskEmailAddresses(text: string): string {
  const out: Replacement[] = [];
  for (let i = 0; i < text.length; ) {
    const localEnd = codePointRunEnd(text, i, LOCAL_CHAR);
    if (localEnd === i) {
      i += codePointIn(text, i, LOCAL_CHAR)[0];
      continue;
    }
    const end = text[localEnd] === '@' ? domainEnd(text, localEnd + 1) : -1;
    if (end < 0) {
      i = localEnd;
      continue;
    }
    out.push([i, end, FILTERED]);
    // An address starts no new one inside the run it ends in.
    i = codePointRunEnd(text, end, LOCAL_CHAR);
  }
  return withReplacements(text, out);
}

/** Every rule but the keys' values, in order, each over what the one before left. */
const TEXT_RULES: readonly ((text: string) => string)[] = [
  maskAddressPasswords,
  maskAuthSchemes,
  maskJwts,
  maskEncodedForms,
  maskServiceKeys,
  (text) => maskRuns(text, isKeyChar, isKeyLike),
  // A hex run longer than the 32 digits of a report's own ids: a key, or a secret written in hex.
  (text) => maskRuns(text, isHex, (run) => run.length > 32),
  maskEmailAddresses,
];

/** The text, decoded already, with every secret the rules find replaced by "[Filtered]". */
export function maskSecretText(text: string): string {
  return TEXT_RULES.reduce((out, rule) => rule(out), maskKeyValues(text));
}
