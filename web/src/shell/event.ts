import { invoke, transformCallback, unregisterCallback } from './core';

/** Whom an event is for / which events a listener receives. */
export type EventScope = { kind: 'Any' } | { kind: 'WebviewWindow'; label: string };

export interface ShellEvent<T> {
  event: string;
  /** The listener's id. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

/**
 * The unlisten function of a listener still being registered: called before the registration has
 * settled, it removes the listener as soon as it is in place. A failed registration goes to `onError`.
 */
export function unlistenWhenRegistered(registration: Promise<UnlistenFn>, onError: (error: unknown) => void): UnlistenFn {
  let removed = false;
  let stop: UnlistenFn | undefined;
  registration.then((unlisten) => {
    if (removed) unlisten();
    else stop = unlisten;
  }, onError);
  return () => {
    removed = true;
    stop?.();
    stop = undefined;
  };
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
}

function scope(target: string | EventScope | undefined): EventScope {
  if (target === undefined) return { kind: 'Any' };
  return typeof target === 'string' ? { kind: 'WebviewWindow', label: target } : target;
}

/** Removes a listener by the id `listen` answered. */
export async function unlisten(event: string, eventId: number): Promise<void> {
  await invoke('plugin:event|unlisten', { event, eventId });
}

/** Listens for `event`; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  const handlerId = transformCallback<ShellEvent<T>>(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: scope(options.target), handler: handlerId });
  } catch (e) {
    unregisterCallback(handlerId);
    throw e;
  }
  return () => {
    unregisterCallback(handlerId);
    unlisten(event, eventId).catch(() => {});
  };
}

/** Listens for the first `event` only. */
export async function once<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  let done = false;
  let stop: UnlistenFn | undefined;
  const unlistenOnce = await listen<T>(
    event,
    (e) => {
      if (done) return;
      done = true;
      // The event may arrive before listen has answered; then the listener goes right after.
      stop?.();
      handler(e);
    },
    options,
  );
  stop = unlistenOnce;
  if (done) unlistenOnce();
  return () => {
    done = true;
    unlistenOnce();
  };
}

/** Sends `event` to every listener of its name in every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

/** Sends `event` to the listeners of one window (and to those that listen to every window). */
export async function emitTo(target: string | EventScope, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: scope(target), event, payload });
}
