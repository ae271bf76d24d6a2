import { describe, expect, it } from 'vitest';
import { failureText } from './failureText';

/** The shape of the engine's capture refusal: named, with a constraint, and not an Error. */
class EngineConstraintFailure {
  readonly name = 'OverconstrainedError';
  readonly message = '';
  constructor(readonly constraint: string) {}
}

describe('failureText', () => {
  it.each([
    ['an Error', new Error('No active recording'), 'No active recording'],
    ['a named Error', Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }), 'Permission denied'],
    ['an Error without a message', Object.assign(new Error(''), { name: 'AbortError' }), 'AbortError'],
    ['the engine\'s constraint refusal', new EngineConstraintFailure('deviceId'), 'OverconstrainedError: deviceId'],
    ['a named object with a message', { name: 'NotReadableError', message: 'Could not start audio source' }, 'NotReadableError: Could not start audio source'],
    ['a message alone', { message: 'gone' }, 'gone'],
    ['a text', 'refused', 'refused'],
    ['a number', 42, '42'],
    ['an empty text', '', 'Unknown error'],
    ['a bare Error', new Error(), 'Unknown error'],
    ['an object with nothing readable', { code: 7 }, 'Unknown error'],
    ['members that are not texts', { name: 5, message: {} }, 'Unknown error'],
    ['null', null, 'Unknown error'],
    ['undefined', undefined, 'Unknown error'],
    ['an event', new Event('error'), 'Unknown error'],
  ])('%s', (_, error, expected) => {
    expect(failureText(error)).toBe(expected);
    expect(failureText(error)).not.toMatch(/\[object /);
  });

  it('takes the caller\'s fallback', () => {
    expect(failureText({}, 'Unexpected error occurred')).toBe('Unexpected error occurred');
  });
});
