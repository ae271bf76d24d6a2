// The object the shell injects into every page before its scripts run. Only this folder touches it.

export interface VessaInternals {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata: {
    currentWindow: { label: string };
    currentWebview: { windowLabel: string; label: string };
  };
}

declare global {
  interface Window {
    __VESSA_INTERNALS__?: VessaInternals;
  }
}

/** The shell's bridge of this page; throws outside the program (a plain browser, a sub-frame). */
export function internals(): VessaInternals {
  const value = window.__VESSA_INTERNALS__;
  if (!value) throw new Error('The shell bridge is not available in this page');
  return value;
}
