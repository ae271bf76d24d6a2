import { WebviewWindow, WindowEvent, type Listening, type WindowOptions } from '../shell';

export const QR_WINDOW_LABEL = 'qr-code-window';

/** The QR window's declaration for `link`; the page decodes the link from its address. */
export function qrWindowOptions(link: string): WindowOptions & { label: string } {
  return {
    label: QR_WINDOW_LABEL,
    url: `qr.html?content=${encodeURIComponent(link)}`,
    title: 'QR Code - Session Link',
    width: 800,
    height: 800,
    center: true,
    resizable: true,
    alwaysOnTop: false,
    decorations: true,
  };
}

/**
 * The QR window this screen opened. `onGone` runs once when the window no longer counts as open: the
 * user closed it (it is destroyed first) or its creation was refused.
 */
export class QRWindow {
  readonly window: WebviewWindow;
  private listeners: Listening[] = [];
  private gone = false;

  constructor(link: string, onGone: (qr: QRWindow) => void) {
    const { label, ...options } = qrWindowOptions(link);
    this.window = new WebviewWindow(label, options);
    const finish = () => {
      if (this.gone) return;
      this.gone = true;
      this.forget();
      onGone(this);
    };
    this.listeners.push(
      this.window.once(WindowEvent.Created, () => console.log('QR code window created')),
      this.window.once(WindowEvent.Error, (event) => {
        console.error('QR code window could not be created:', event.payload);
        finish();
      }),
      this.window.listen(WindowEvent.CloseRequested, () => {
        this.window
          .destroy()
          .catch((error: unknown) => console.error('Failed to destroy QR window:', error))
          .finally(finish);
      }),
    );
    for (const listener of this.listeners) listener.registered.catch((error: unknown) => console.error('Failed to listen to the QR window:', error));
  }

  /** Brings the window to the front; rejects when it no longer exists. */
  focus(): Promise<void> {
    return this.window.setFocus();
  }

  /**
   * Stops listening for this window's events. A listener left behind would also answer for a later
   * window of the same label.
   */
  forget(): void {
    this.gone = true;
    for (const stop of this.listeners) stop();
    this.listeners = [];
  }
}
