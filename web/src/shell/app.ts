import { invoke } from './core';

/** The program's product version ("0.1.17"); refused in windows without the grant. */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
