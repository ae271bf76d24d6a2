import { invoke } from './core';

/** The program's product version (config/shell.json); refused in windows without the grant. */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
