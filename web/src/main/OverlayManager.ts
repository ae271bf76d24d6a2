// Keeps the caption overlay windows in line with what the main screen asks for: the speaker-caption
// overlay on or off and one translation overlay per target language.
import { languageKey } from '../languageCodes';
import { once, WebviewWindow, WindowEvent, type WindowHandle, type WindowOptions } from '../shell';

export const TRANSCRIPTION_OVERLAY_LABEL = 'overlay:transcription';
export const TRANSLATION_OVERLAY_PREFIX = 'overlay:translation-';

export interface OverlayLanguage {
  code: string;
  /** Shown in the window title only, once, when the overlay is made. */
  name: string;
}

export interface OverlayManagerCallbacks {
  /** The user closed the translation overlay of `code`. */
  onDestroyTranslation: (code: string) => void;
  /** The user closed the speaker-caption overlay. */
  onDestroyTranscription: () => void;
}

/** One overlay window and the close-request listener the manager keeps on it. */
interface OverlayWindow {
  handle: WindowHandle;
  /** Drops the close-request listener (it may still be on its way to the shell). */
  stopListening: () => void;
}

interface TranslationOverlay {
  language: string;
  window: OverlayWindow;
}

/** The options of the speaker-caption overlay; everything else takes the shell's defaults. */
export function transcriptionOverlayOptions(): WindowOptions & { label: string } {
  return {
    label: TRANSCRIPTION_OVERLAY_LABEL,
    url: 'overlay.html?overlay-type=transcription',
    title: 'Speaker Transcription',
    alwaysOnTop: true,
    decorations: false,
    transparent: true,
    maximizable: false,
    shadow: false,
  };
}

/**
 * The options of a translation overlay. The code goes into the address as one encoded query value,
 * which the overlay page decodes: whatever a code holds, it cannot add to or end the address.
 */
export function translationOverlayOptions(code: string, name: string): WindowOptions & { label: string } {
  return {
    label: TRANSLATION_OVERLAY_PREFIX + code,
    url: 'overlay.html?overlay-type=translation&language=' + encodeURIComponent(code),
    title: 'Translation - ' + name,
    alwaysOnTop: true,
    decorations: false,
    transparent: true,
    shadow: false,
  };
}

export class OverlayManager {
  private overlays: TranslationOverlay[] = [];
  private transcriptionOverlay: OverlayWindow | null = null;
  private closeRequested = false;

  constructor(private readonly callbacks: OverlayManagerCallbacks) {}

  setShowTranscriptionOverlay(show: boolean): void {
    if (this.closeRequested) return;
    if (show) {
      if (this.transcriptionOverlay) return;
      const overlay = this.open(transcriptionOverlayOptions(), () => {
        if (this.transcriptionOverlay !== overlay) return;
        this.transcriptionOverlay = null;
        if (!this.closeRequested) this.callbacks.onDestroyTranscription();
      });
      this.transcriptionOverlay = overlay;
    } else if (this.transcriptionOverlay) {
      this.dismiss(this.transcriptionOverlay);
      this.transcriptionOverlay = null;
    }
  }

  updateLanguages(languages: readonly OverlayLanguage[]): void {
    if (this.closeRequested) return;
    for (const { code, name } of languages) {
      // One overlay per language: codes that differ only in case are the same one.
      if (this.overlays.some((o) => languageKey(o.language) === languageKey(code))) continue;
      const entry: TranslationOverlay = {
        language: code,
        window: this.open(translationOverlayOptions(code, name), () => {
          // Matched by window: a later overlay for the same code is another entry.
          const index = this.overlays.indexOf(entry);
          if (index < 0) return;
          this.overlays.splice(index, 1);
          if (!this.closeRequested) this.callbacks.onDestroyTranslation(code);
        }),
      };
      this.overlays.push(entry);
    }
    const wanted = new Set(languages.map((l) => languageKey(l.code)));
    const removed = this.overlays.filter((o) => !wanted.has(languageKey(o.language)));
    this.overlays = this.overlays.filter((o) => wanted.has(languageKey(o.language)));
    for (const o of removed) this.dismiss(o.window);
  }

  /** Destroys every overlay (all destroys issued before any is awaited) and refuses further ones. */
  async onCloseRequested(): Promise<void> {
    if (this.closeRequested) return;
    this.closeRequested = true;
    const windows: OverlayWindow[] = [];
    if (this.transcriptionOverlay) windows.push(this.transcriptionOverlay);
    this.transcriptionOverlay = null;
    windows.push(...this.overlays.map((o) => o.window));
    this.overlays = [];
    const destroys = windows.map((w) => {
      w.stopListening();
      return w.handle.destroy();
    });
    await Promise.all(destroys);
  }

  /**
   * Creates a window and listens once to its close request: the user's close (the overlay's own
   * button or the system's gesture) destroys the window and then runs `onUserClose`.
   */
  private open(options: WindowOptions & { label: string }, onUserClose: () => void): OverlayWindow {
    const { label, ...rest } = options;
    const handle = new WebviewWindow(label, rest);
    let stopped = false;
    const overlay: OverlayWindow = {
      handle,
      stopListening: () => {
        stopped = true;
        stopCloseListener();
      },
    };
    const stopCloseListener = once(
      WindowEvent.CloseRequested,
      () => {
        if (stopped) return;
        stopped = true;
        handle.destroy().catch(() => {});
        onUserClose();
      },
      { target: label },
    );
    stopCloseListener.registered.catch((error: unknown) => console.error('Failed to listen for the close request of ' + label + ':', error));
    return overlay;
  }

  /** Destroys a window the screen no longer wants; its close request is no longer the user's. */
  private dismiss(overlay: OverlayWindow): void {
    overlay.stopListening();
    overlay.handle.destroy().catch(() => {});
  }
}
