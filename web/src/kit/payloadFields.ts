/** Readers for the fields of a JSON object that arrived from another window or service. */

export type Fields = Readonly<Record<string, unknown>>;

export function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Marks a field of the wrong type: a payload with one is not read at all. */
export const INVALID = Symbol('invalid field');
export type Invalid = typeof INVALID;

/** Reads an optional field; null counts as absent, any other wrong type is INVALID. */
export function optionalNumber(fields: Fields, key: string): number | undefined | Invalid {
  const value = fields[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === 'number' ? value : INVALID;
}

export function optionalString(fields: Fields, key: string): string | undefined | Invalid {
  const value = fields[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === 'string' ? value : INVALID;
}

export function optionalBoolean(fields: Fields, key: string): boolean | undefined | Invalid {
  const value = fields[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === 'boolean' ? value : INVALID;
}

export function requiredString(fields: Fields, key: string): string | undefined {
  const value = fields[key];
  return typeof value === 'string' ? value : undefined;
}

/**
 * The longest id the program takes from a service (an item id, a call id). Real ids are a few dozen
 * characters; a longer one is no id, and its text would be kept, compared, logged and sent on.
 */
export const MAX_ID_LENGTH = 256;

/** Reads an id: a text field of at most MAX_ID_LENGTH characters, else undefined. */
export function requiredId(fields: Fields, key: string): string | undefined {
  const value = requiredString(fields, key);
  return value !== undefined && value.length <= MAX_ID_LENGTH ? value : undefined;
}
