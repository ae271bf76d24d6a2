/**
 * True when a capture error means the asked-for microphone no longer exists (or no longer fits the
 * constraints), so asking again without a device id is worth a try.
 */
export function isStaleDeviceError(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false;
  const name = (error as { name?: unknown }).name;
  return name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError';
}
