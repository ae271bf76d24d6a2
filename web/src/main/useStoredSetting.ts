import { useSyncExternalStore } from 'react';
import type { Watched } from './Watched';

/** The current value of one of the presenter's stored choices; the component draws again when it changes. */
export function useStoredSetting<T>(setting: Watched<T>): T {
  return useSyncExternalStore(setting.watch, setting.get);
}
