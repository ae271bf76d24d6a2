import { internals } from './internals';
import { invoke } from './core';
import {
  emitTo,
  listen,
  listeningTogether,
  once,
  WindowEvent,
  type EventCallback,
  type Listening,
  type ListenOptions,
  type ShellEvent,
} from './event';

/** A window's declaration; every key left out takes the shell's default. */
export interface WindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  center?: boolean;
  x?: number;
  y?: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  resizable?: boolean;
  maximizable?: boolean;
  minimizable?: boolean;
  closable?: boolean;
  fullscreen?: boolean;
  maximized?: boolean;
  focus?: boolean;
  focusable?: boolean;
  visible?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  alwaysOnBottom?: boolean;
  skipTaskbar?: boolean;
  shadow?: boolean;
  parent?: string;
}

export type ResizeDirection = 'East' | 'North' | 'NorthEast' | 'NorthWest' | 'South' | 'SouthEast' | 'SouthWest' | 'West';

export interface PhysicalSize {
  width: number;
  height: number;
}

/** Passed to a close-request handler; preventDefault keeps the window open. */
export class CloseRequestedEvent {
  readonly event: string;
  readonly id: number;
  private prevented = false;

  constructor(event: ShellEvent<unknown>) {
    this.event = event.event;
    this.id = event.id;
  }

  preventDefault(): void {
    this.prevented = true;
  }

  isPreventDefault(): boolean {
    return this.prevented;
  }
}

/** A window by label. Commands act on this window, whichever window calls them. */
export class WindowHandle {
  constructor(readonly label: string) {}

  /**
   * Listens for events sent to this window. Its creation news ("vessa://created", "vessa://error")
   * comes from the window that asked for it, this page's: copies another page sends are not heard.
   */
  listen<T>(event: string, handler: EventCallback<T>): Listening {
    return listen(event, handler, this.listenOptions(event));
  }

  once<T>(event: string, handler: EventCallback<T>): Listening {
    return once(event, handler, this.listenOptions(event));
  }

  private listenOptions(event: string): ListenOptions {
    if (event !== WindowEvent.Created && event !== WindowEvent.Error) return { target: this.label };
    const creator = internals().metadata.currentWindow.label;
    return { target: this.label, from: (sender) => sender === creator };
  }

  emit(event: string, payload?: unknown): Promise<void> {
    return emitTo(this.label, event, payload);
  }

  /**
   * Runs `handler` on every close request of this window. While such a handler is registered the
   * shell holds the window open; after the handler the window is destroyed unless it called
   * `preventDefault`.
   */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Listening {
    const closeUnlessPrevented = async (request: CloseRequestedEvent) => {
      await handler(request);
      if (!request.isPreventDefault()) await this.destroy();
    };
    return this.listen(WindowEvent.CloseRequested, (event) => {
      // Delivered by the shell, which waits on nothing: a failing handler or destroy is logged here.
      closeUnlessPrevented(new CloseRequestedEvent(event)).catch((error: unknown) =>
        console.error(`Close request of window "${this.label}" failed:`, error),
      );
    });
  }

  /** Runs `handler` with true when the window gains the focus and false when it loses it. */
  onFocusChanged(handler: EventCallback<boolean>): Listening {
    return listeningTogether(
      this.listen<null>(WindowEvent.Focus, (e) => handler({ ...e, payload: true })),
      this.listen<null>(WindowEvent.Blur, (e) => handler({ ...e, payload: false })),
    );
  }

  private command<T = void>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${name}`, { label: this.label, ...args });
  }

  /** Asks to close: a close request the pages may hold back. */
  close(): Promise<void> {
    return this.command('close');
  }
  /** Removes the window at once, without a close request. */
  destroy(): Promise<void> {
    return this.command('destroy');
  }
  /** Brings the window to the front (a minimized or hidden window stays as it is). */
  setFocus(): Promise<void> {
    return this.command('set_focus');
  }
  isFocused(): Promise<boolean> {
    return this.command<boolean>('is_focused');
  }
  isVisible(): Promise<boolean> {
    return this.command<boolean>('is_visible');
  }
  title(): Promise<string> {
    return this.command<string>('title');
  }
  innerSize(): Promise<PhysicalSize> {
    return this.command<PhysicalSize>('inner_size');
  }
  setDecorations(decorations: boolean): Promise<void> {
    return this.command('set_decorations', { value: decorations });
  }
  startDragging(): Promise<void> {
    return this.command('start_dragging');
  }
  startResizeDragging(direction: ResizeDirection): Promise<void> {
    return this.command('start_resize_dragging', { value: direction });
  }
  toggleMaximize(): Promise<void> {
    return this.command('internal_toggle_maximize');
  }
}

/** The window this page runs in. */
export function getCurrentWindow(): WindowHandle {
  return new WindowHandle(internals().metadata.currentWindow.label);
}

/**
 * Creates a window by label. The creation is announced to this window's listeners as
 * "vessa://created", or "vessa://error" with the shell's text when it is refused (a label in use).
 */
export class WebviewWindow extends WindowHandle {
  constructor(label: string, options: WindowOptions = {}) {
    super(label);
    invoke('plugin:webview|create_webview_window', { options: { ...options, label } }).then(
      () => this.emit(WindowEvent.Created).catch(() => {}),
      (error: unknown) => this.emit(WindowEvent.Error, error).catch(() => {}),
    );
  }
}
