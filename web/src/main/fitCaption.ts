// A caption whose event would be larger than the shell lets one event be is cut to fit rather than
// lost: the overlay shows the start of a very long transcript or translation instead of nothing.

/** The shell's cap on one event's payload: UTF-8 bytes of its JSON text, as the page writes it. */
export const MAX_EVENT_PAYLOAD_BYTES = 64 * 1024;

// The members that hold a caption's text: the speech service's transcript and its deltas, the
// translation stream's text.
const CAPTION_TEXTS = ['transcript', 'delta', 'translated_text'] as const;

const encoder = new TextEncoder();

/** UTF-8 bytes of the value's JSON text. */
const jsonBytes = (value: unknown): number => encoder.encode(JSON.stringify(value) ?? '').length;

/** What one UTF-16 unit takes in a JSON string, in UTF-8 bytes (a pair of surrogates counts apart). */
function jsonUnitBytes(c: number): number {
  if (c === 0x22 || c === 0x5c || c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d) return 2;
  if (c < 0x20) return 6;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  // A lone surrogate is written as an escape.
  return c >= 0xd800 && c <= 0xdfff ? 6 : 3;
}

/** The longest start of `text` whose JSON string takes at most `budget` bytes, no character split. */
function cutToBytes(text: string, budget: number): string {
  let used = 0;
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    const next = text.charCodeAt(i + 1);
    const pair = c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
    const cost = pair ? 4 : jsonUnitBytes(c);
    if (used + cost > budget) break;
    used += cost;
    i += pair ? 2 : 1;
  }
  return text.slice(0, i);
}

/**
 * The payload as it is when it fits one event; else with its longest caption text cut so that it
 * fits, which the log says once. A payload that is too large without its text goes as it is: the
 * shell refuses it, and the relay says so.
 */
export function fitCaptionToEventCap<T extends { readonly [member: string]: unknown }>(event: string, payload: T): T {
  // A UTF-16 unit is at most 3 bytes: a short text needs no count.
  if ((JSON.stringify(payload) ?? '').length * 3 <= MAX_EVENT_PAYLOAD_BYTES) return payload;
  const bytes = jsonBytes(payload);
  if (bytes <= MAX_EVENT_PAYLOAD_BYTES) return payload;
  let field: (typeof CAPTION_TEXTS)[number] | undefined;
  for (const name of CAPTION_TEXTS) {
    const text = payload[name];
    if (typeof text === 'string' && (field === undefined || text.length > (payload[field] as string).length)) field = name;
  }
  if (field === undefined) return payload;
  const rest = jsonBytes({ ...payload, [field]: '' });
  if (rest > MAX_EVENT_PAYLOAD_BYTES) return payload;
  const cut = { ...payload, [field]: cutToBytes(payload[field] as string, MAX_EVENT_PAYLOAD_BYTES - rest) };
  console.warn(`Caption cut to fit one event: ${event} of ${bytes} bytes sent as ${jsonBytes(cut)} (${field} cut)`);
  return cut;
}
