/**
 * Takes what looks like a secret out of crash-report data before it leaves the page: console lines
 * become breadcrumbs, and a page may have logged a request with its sign-in token or a form with its
 * password. Values are replaced by "[Filtered]"; everything else stays as it was.
 */

export const FILTERED = '[Filtered]';

// Keys whose values are secrets whatever they look like.
const SECRET_KEY = /pass(word|wd)?|secret|token|authori[sz]ation|api[-_]?key|cookie/i;

const TEXT_RULES: [RegExp, string][] = [
  // An authorization header's value.
  [/\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+/gi, `$1 ${FILTERED}`],
  // JWT-shaped: three base64url parts, the first a JSON header ("eyJ" is the start of '{"').
  [/\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g, FILTERED],
  // "password": "…", password=…, password: … (also token, secret and their kin).
  [
    /(["']?\b[\w-]*(?:pass(?:word|wd)?|secret|token|api[-_]?key)\b["']?\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;&}"']+)/gi,
    `$1${FILTERED}`,
  ],
];

export function scrubText(text: string): string {
  return TEXT_RULES.reduce((out, [pattern, replacement]) => out.replace(pattern, replacement), text);
}

/** A copy of `value` with every secret-looking text and every value under a secret key filtered. */
export function scrubValue<T>(value: T, depth = 0): T {
  if (typeof value === 'string') return scrubText(value) as T;
  if (value === null || typeof value !== 'object' || depth > 20) return value;
  if (Array.isArray(value)) return value.map((item) => scrubValue(item, depth + 1)) as T;
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    out[key] = SECRET_KEY.test(key) && item !== null && typeof item !== 'object' ? FILTERED : scrubValue(item, depth + 1);
  }
  return out as T;
}

/**
 * The same for a serialized envelope: one JSON header line, then for each item a header line and its
 * payload. Every line that is JSON is scrubbed; an item header that gives its payload's length gets
 * the new length. Lines that are no JSON (binary attachments) are left alone.
 */
export function scrubEnvelope(envelope: string): string {
  const lines = envelope.split('\n');
  const encoder = new TextEncoder();
  const parsed = lines.map((line) => {
    try {
      return JSON.parse(line) as unknown;
    } catch {
      return undefined;
    }
  });
  const out = lines.map((line, i) => (parsed[i] === undefined ? line : JSON.stringify(scrubValue(parsed[i]))));
  for (let i = 1; i + 1 < out.length; i++) {
    const header = parsed[i];
    if (header && typeof header === 'object' && 'length' in header && out[i + 1] !== lines[i + 1]) {
      out[i] = JSON.stringify({ ...header, length: encoder.encode(out[i + 1]).length });
    }
  }
  return out.join('\n');
}
