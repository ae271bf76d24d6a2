import { invoke } from './core';

/** Puts `text` on the system clipboard. */
export async function writeText(text: string): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { text });
}
