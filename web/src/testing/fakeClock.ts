// Test set-up shared by the session kit's unit tests: fake timers, and a console that stays quiet
// but can be asserted on.
import { afterEach, beforeEach, vi } from 'vitest';

export function installFakeClockAndQuietConsole(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
}
