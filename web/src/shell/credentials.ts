// Entries of the program in the system's protected credential store (granted to the main window).
import { invoke } from './core';

export function writeCredential(key: string, value: string): Promise<void> {
  return invoke<void>('plugin:credentials|write', { key, value });
}

/** The entry's text, or null when there is none. */
export async function readCredential(key: string): Promise<string | null> {
  const value = await invoke<unknown>('plugin:credentials|read', { key });
  return typeof value === 'string' ? value : null;
}

/** Deleting an entry that is not there is no error. */
export function deleteCredential(key: string): Promise<void> {
  return invoke<void>('plugin:credentials|delete', { key });
}
