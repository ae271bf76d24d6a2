import { invoke, transformCallback, unregisterCallback } from './core';

/** Whom an event is for / which events a listener receives. */
export type EventScope = { kind: 'Any' } | { kind: 'WebviewWindow'; label: string };

export interface ShellEvent<T> {
  event: string;
  /**
   * Label of the window that raised the event, set by the shell from the sending page's own channel
   * (for the shell's window events: the window they are about). No page can claim another's label.
   */
  sender: string;
  /** The listener's id. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

/**
 * Stops a listener, and may be called at once: the handler runs no more from that call on, and a
 * listener the shell has not yet confirmed is removed as soon as it is in place. `registered` settles
 * with the registration: it resolves once the listener is in place and rejects with the shell's refusal.
 */
export interface Listening {
  (): void;
  readonly registered: Promise<void>;
}

/** Several listeners as one: stopped together; registered when all are, and if one is refused, all go. */
export function listeningTogether(...parts: Listening[]): Listening {
  const stop = () => {
    for (const part of parts) part();
  };
  const registered = Promise.all(parts.map((part) => part.registered)).then(
    () => {},
    (error: unknown) => {
      stop();
      throw error;
    },
  );
  return Object.assign(stop, { registered });
}

/** Events the shell raises for a window (the window is the event's target). */
export const WindowEvent = {
  CloseRequested: 'vessa://close-requested',
  Focus: 'vessa://focus',
  Blur: 'vessa://blur',
  Created: 'vessa://created',
  Error: 'vessa://error',
  Destroyed: 'vessa://destroyed',
} as const;

export interface ListenOptions {
  /** A window label or a scope; every window when left out. */
  target?: string | EventScope;
  /** Which sending windows are heard (by the label the shell names); events of others are dropped. */
  from?: (sender: string) => boolean;
}

function scope(target: string | EventScope | undefined): EventScope {
  if (target === undefined) return { kind: 'Any' };
  return typeof target === 'string' ? { kind: 'WebviewWindow', label: target } : target;
}

/** Removes a listener by the id `listen` answered. */
export async function unlisten(event: string, eventId: number): Promise<void> {
  await invoke('plugin:event|unlisten', { event, eventId });
}

/** Listens for `event`; the answer stops listening, whether or not the shell has confirmed it yet. */
export function listen<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Listening {
  const { from } = options;
  const handlerId = transformCallback<ShellEvent<T>>((event) => {
    if (!from || (typeof event.sender === 'string' && from(event.sender))) handler(event);
  });
  let stopped = false;
  let eventId: number | undefined;
  const removeFromShell = (id: number) => void unlisten(event, id).catch(() => {});
  const registered = invoke<number>('plugin:event|listen', { event, target: scope(options.target), handler: handlerId }).then(
    (id) => {
      if (stopped) removeFromShell(id);
      else eventId = id;
    },
    (error: unknown) => {
      unregisterCallback(handlerId);
      throw error;
    },
  );
  const stop = () => {
    if (stopped) return;
    stopped = true;
    unregisterCallback(handlerId);
    if (eventId !== undefined) removeFromShell(eventId);
  };
  return Object.assign(stop, { registered });
}

/** Listens for the first `event` only. */
export function once<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Listening {
  const stop: Listening = listen<T>(
    event,
    (e) => {
      stop();
      handler(e);
    },
    options,
  );
  return stop;
}

/** Sends `event` to every listener of its name in every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

/** Sends `event` to the listeners of one window (and to those that listen to every window). */
export async function emitTo(target: string | EventScope, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: scope(target), event, payload });
}
