/**
 * Takes what looks like a secret out of crash-report data before it leaves the page: a page or a
 * library may have logged a request with its sign-in token, a key the backend issued, or a form
 * with its e-mail and password, and may have done so URL-encoded, as HTML entities or as JSON inside
 * a text. Texts are decoded before they are matched, so no encoding hides a secret; a text holding
 * one leaves in its decoded form with the secret replaced by "[Filtered]", every other text as it
 * was. The rules are those the shell masks console lines with.
 */

import { FILTERED, maskSecretText } from './secretRules';

export { FILTERED };

/**
 * The longest text that is scrubbed, in UTF-16 units, as long as the longest console line the shell
 * writes: the rest of a longer one is cut off before any rule reads it, so no text costs more.
 */
export const MAX_TEXT_CHARS = 16 * 1024;
/** Deeper than any report the library builds; what lies below is dropped rather than walked. */
const MAX_DEPTH = 20;
/**
 * How often a text is decoded at most: a value URL-encoded inside JSON inside a URL, and so on. A
 * text that still changes after that many rounds is no honest log line and is filtered whole.
 */
const MAX_DECODE_ROUNDS = 16;
const MAX_EMBEDDED_JSON_TRIES = 200;

// A key names a secret when its last word does: "token", "authToken", "client_secret", "X-Api-Key"
// and "password" do; "tokenExpiry" and "keyboard" do not.
const SECRET_WORDS = new Set(['token', 'secret', 'password', 'passwd', 'pwd', 'key', 'apikey', 'authorization', 'cookie', 'credentials', 'jwt']);

export function isSecretKey(whole: string): boolean {
  const key = whole.slice(0, MAX_TEXT_CHARS);
  const words = key.replace(/([a-z0-9])([A-Z])/g, '$1 $2').toLowerCase().split(/[^a-z0-9]+/).filter(Boolean);
  return SECRET_WORDS.has(words.at(-1) ?? '') || SECRET_WORDS.has(words.join(''));
}

function decodePercent(text: string): string {
  return text.replace(/(?:%[0-9A-Fa-f]{2})+/g, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return run;
    }
  });
}

// The entities a page may write markup-safe text with; numeric ones stand for any character.
const NAMED_ENTITIES = new Map(
  Object.entries({
    amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ', equals: '=', colon: ':', commat: '@', period: '.',
    lowbar: '_', sol: '/', bsol: '\\', num: '#', percnt: '%', excl: '!', quest: '?', comma: ',', semi: ';', plus: '+',
    lcub: '{', rcub: '}', lbrace: '{', rbrace: '}', lsqb: '[', rsqb: ']', lbrack: '[', rbrack: ']', lpar: '(', rpar: ')',
  }),
);

function decodeEntities(text: string): string {
  return text.replace(/&(?:#([0-9]{1,7})|#[xX]([0-9A-Fa-f]{1,6})|([A-Za-z]+));?/g, (entity, decimal?: string, hex?: string, name?: string) => {
    if (name !== undefined) return entity.endsWith(';') ? (NAMED_ENTITIES.get(name) ?? entity) : entity;
    const code = decimal !== undefined ? parseInt(decimal, 10) : parseInt(hex ?? '', 16);
    const isCharacter = code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return isCharacter ? String.fromCodePoint(code) : entity;
  });
}

function decodeJsonEscapes(text: string): string {
  return text.replace(/\\(?:u([0-9A-Fa-f]{4})|(["\\/]))/g, (_, hex: string | undefined, char: string | undefined) =>
    hex ? String.fromCharCode(parseInt(hex, 16)) : (char ?? ''),
  );
}

/**
 * The text with its URL, JSON-string and HTML-entity encodings undone, as far as they go; undefined
 * for a text that is still encoded after the most rounds.
 */
export function decodeText(text: string): string | undefined {
  let out = text;
  for (let round = 0; round < MAX_DECODE_ROUNDS; round++) {
    const next = decodeEntities(decodeJsonEscapes(decodePercent(out)));
    if (next === out) return out;
    out = next;
  }
  return undefined;
}

/**
 * The bracket pairs of the text that may hold JSON, as [open, close] in order of their opening:
 * one pass, quotes counted only inside brackets (prose may quote alone), pairs of one kind only.
 */
function bracketPairs(text: string): [number, number][] {
  const pairs: [number, number][] = [];
  const open: number[] = [];
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = open.length > 0;
    } else if (c === 0x7b || c === 0x5b) {
      open.push(i);
    } else if (c === 0x7d || c === 0x5d) {
      const start = open.pop();
      if (start !== undefined && text.charCodeAt(start) === (c === 0x7d ? 0x7b : 0x5b)) pairs.push([start, i]);
    }
  }
  return pairs.sort((a, b) => a[0] - b[0]);
}

/** Every JSON object or array written inside the text (the first ones), walked like any other value. */
function scrubEmbeddedJson(text: string, depth: number): string {
  let out = '';
  let at = 0;
  let tries = 0;
  for (const [start, end] of bracketPairs(text)) {
    // Inside JSON already walked; and a text of many stray brackets is not parsed for each.
    if (start < at || tries++ >= MAX_EMBEDDED_JSON_TRIES) continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text.slice(start, end + 1));
    } catch {
      continue;
    }
    if (typeof parsed !== 'object' || parsed === null) continue;
    out += text.slice(at, start) + JSON.stringify(scrubValue(parsed, depth + 1));
    at = end + 1;
  }
  return out + text.slice(at);
}

function scrubString(whole: string, depth: number): string {
  const text = whole.length > MAX_TEXT_CHARS ? whole.slice(0, MAX_TEXT_CHARS) + '…' : whole;
  const decoded = decodeText(text);
  if (decoded === undefined) return FILTERED;
  const embedded = /[{[]/.test(decoded) ? scrubEmbeddedJson(decoded, depth) : decoded;
  const scrubbed = maskSecretText(embedded);
  return scrubbed === decoded ? text : scrubbed;
}

export function scrubText(text: string): string {
  return scrubString(text, 0);
}

/** A copy of `value` with every secret-looking text and every value under a secret key filtered. */
export function scrubValue<T>(value: T, depth = 0): T {
  if (typeof value === 'string') return scrubString(value, depth) as T;
  if (value === null || typeof value !== 'object') return value;
  if (depth > MAX_DEPTH) return FILTERED as T;
  if (Array.isArray(value)) return value.map((item: unknown) => scrubValue(item, depth + 1)) as T;
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    // A secret's key filters all below it: `{"client_secret": {"value": …}}` holds it one level down.
    out[scrubString(key, depth)] = isSecretKey(key) && item !== null && item !== undefined ? FILTERED : scrubValue(item, depth + 1);
  }
  return out as T;
}

// Events name the machine they come from; a report has no business knowing it.
const DROPPED_EVENT_FIELDS = ['server_name'];

/**
 * The same for a serialized envelope: one JSON header line, then for each item a header line and its
 * payload. The envelope header (ids, time, the library's name and the reporting address) is the
 * library's own and stays; every other line that is JSON is scrubbed; an item header that gives its
 * payload's length gets the new length. Lines that are no JSON (binary attachments) are left alone.
 */
export function scrubEnvelope(envelope: string): string {
  const lines = envelope.split('\n');
  const encoder = new TextEncoder();
  const parsed = lines.map((line, i) => {
    if (i === 0) return undefined;
    try {
      return JSON.parse(line) as unknown;
    } catch {
      return undefined;
    }
  });
  const out = lines.map((line, i) => {
    const value = parsed[i];
    if (value === undefined) return line;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      const fields = { ...(value as Record<string, unknown>) };
      for (const field of DROPPED_EVENT_FIELDS) delete fields[field];
      return JSON.stringify(scrubValue(fields));
    }
    return JSON.stringify(scrubValue(value));
  });
  for (let i = 1; i + 1 < out.length; i++) {
    const header = parsed[i];
    if (header && typeof header === 'object' && 'length' in header && out[i + 1] !== lines[i + 1]) {
      out[i] = JSON.stringify({ ...header, length: encoder.encode(out[i + 1]).length });
    }
  }
  return out.join('\n');
}
