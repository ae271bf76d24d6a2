import { internals } from './internals';

export type InvokeArgs = Record<string, unknown>;

/**
 * Calls a shell command by key ("plugin:<plugin>|<command>"). Settles with the shell's answer; a
 * refusal or failure rejects with the shell's text (for instance "Command <key> not allowed by ACL").
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Registers a function the shell may run by id. */
export function transformCallback<T>(callback: (payload: T) => void, once = false): number {
  return internals().transformCallback(callback as (payload: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  internals().unregisterCallback(id);
}

/** A stream of messages from a shell command: pass it as an argument, receive on `onmessage`. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback<T>((message) => this.onmessage(message));
  }

  /** Stops receiving; messages the shell still sends are dropped. */
  close(): void {
    unregisterCallback(this.id);
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
