import { invoke } from '../shell';

/** Puts `text` on the system clipboard. */
export function writeText(text: string): Promise<void> {
  return invoke('plugin:clipboard-manager|write_text', { text });
}
