// Turns whatever a failed call threw into a text a presenter can read. Not every platform failure is
// an Error here: the engine's capture refusals (an over-constrained device, for one) are plain objects
// whose String() is "[object …]", so a failure's text is made from its own members.

const member = (value: object, key: 'name' | 'message' | 'constraint'): string => {
  const text: unknown = (value as Record<string, unknown>)[key];
  return typeof text === 'string' ? text : '';
};

/**
 * The failure's own message, else its name with its message or constraint ("OverconstrainedError:
 * deviceId"), else its name, else `fallback`. Texts and plain values are shown as they are.
 */
export function failureText(error: unknown, fallback = 'Unknown error'): string {
  if (typeof error === 'string') return error || fallback;
  if (typeof error === 'number' || typeof error === 'boolean' || typeof error === 'bigint') return String(error);
  if (typeof error !== 'object' || error === null) return fallback;
  const message = member(error, 'message');
  // The program's own failures are worded for the presenter: their message stands alone.
  if (error instanceof Error && message) return message;
  const name = member(error, 'name');
  const detail = message || member(error, 'constraint');
  if (name && detail) return `${name}: ${detail}`;
  // A bare "Error" says nothing a presenter could act on.
  return detail || (name && name !== 'Error' ? name : fallback);
}
