import { useEffect, useRef, useState } from 'react';
import { check, downloadAndInstall, relaunch, type DownloadEvent } from '../shell';

export interface UpdateState {
  /** The check is under way (it stays on while an update is installed). */
  checking: boolean;
  /** An offered update is being downloaded and installed. */
  downloading: boolean;
  /** Bytes received so far. */
  progress: number;
  /** The download's size as its start gave it; undefined until then or when it gave none. */
  total: number | null | undefined;
  /** The offered version. */
  version?: string;
}

const START: UpdateState = { checking: true, downloading: false, progress: 0, total: undefined };

/**
 * Runs the update gate once per load of the page: check, and when an update is offered, install it
 * and start the program again. Any failure counts as "no update" so the user can go on.
 */
export function useUpdateGate(): UpdateState {
  const [state, setState] = useState<UpdateState>(START);
  // Strict mode runs effects twice; the gate must still ask the feed only once.
  const ran = useRef(false);

  useEffect(() => {
    if (ran.current) return;
    ran.current = true;
    const onEvent = (message: DownloadEvent) => {
      if (message.event === 'Started') setState((s) => ({ ...s, total: message.data.contentLength }));
      else if (message.event === 'Progress') setState((s) => ({ ...s, progress: s.progress + message.data.chunkLength }));
    };
    void (async () => {
      try {
        const update = await check();
        if (!update) {
          setState((s) => ({ ...s, checking: false, downloading: false }));
          return;
        }
        setState((s) => ({ ...s, version: update.version, downloading: true }));
        await downloadAndInstall(update, onEvent);
        // The screen stays until the program ends.
        await relaunch();
      } catch (error) {
        console.error('Update check failed:', error);
        setState((s) => ({ ...s, checking: false, downloading: false }));
      }
    })();
  }, []);

  return state;
}
