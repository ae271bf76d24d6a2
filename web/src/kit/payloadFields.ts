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
