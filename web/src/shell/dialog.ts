import { invoke } from './core';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  /** The dialog's title; the program's name when left out. */
  title?: string;
  /** The icon; "info" when left out. */
  kind?: MessageKind;
}

/** Shows a native message box with one button; settles when the user has closed it. */
export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await invoke('plugin:dialog|message', { message: text, ...options });
}
