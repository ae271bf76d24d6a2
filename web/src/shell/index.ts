// The pages' interface to the shell: commands, events and windows.
export { invoke, transformCallback, unregisterCallback, Channel, type InvokeArgs } from './core';
export {
  listen,
  once,
  emit,
  emitTo,
  unlisten,
  listeningTogether,
  WindowEvent,
  type EventScope,
  type ShellEvent,
  type EventCallback,
  type UnlistenFn,
  type Listening,
  type ListenOptions,
} from './event';
export {
  getCurrentWindow,
  WindowHandle,
  WebviewWindow,
  CloseRequestedEvent,
  type WindowOptions,
  type ResizeDirection,
  type PhysicalSize,
} from './window';
export { getVersion } from './app';
export { message, type MessageKind, type MessageOptions } from './dialog';
export { writeText } from './clipboard';
export { relaunch } from './process';
export { check, downloadAndInstall, type Update, type DownloadEvent } from './updater';
export { sendEnvelope, addBreadcrumb } from './sentry';
export { LazyStore } from './store';
export { writeCredential, readCredential, deleteCredential } from './credentials';
