import { invoke } from './core';

/** Starts the program again; the running copy ends. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart');
}
