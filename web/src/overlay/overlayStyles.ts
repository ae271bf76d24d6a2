import { BUBBLE_KEYFRAMES, CAPTION_FONT_FAMILY } from '../kit/captionLook';

/**
 * The overlay page's style sheet. The window is transparent: wherever the page draws nothing the
 * desktop shows through, so the document itself has no background.
 */
export const OVERLAY_STYLES = `
*, *::before, *::after { box-sizing: border-box; margin: 0; padding: 0; }
html, body, #root { width: 100%; height: 100%; background: transparent; }

.overlay-wrapper {
  width: 100%; height: 100%; display: flex; flex-direction: column; overflow: hidden;
  transition: all 0.3s ease;
  background: transparent; box-shadow: none;
}
/* No backdrop blur: the engine only sees the page's own, transparent document behind the panel, never
   the desktop, so a blur changes no pixel, yet it costs every frame of every overlay a full-size filter. */
.overlay-wrapper.background-shown {
  background: rgba(30, 30, 30, 0.95); box-shadow: 0 10px 40px rgba(0, 0, 0, 0.3);
}

.overlay-header {
  display: flex; justify-content: space-between; align-items: center; padding: 8px 12px;
  background: rgba(30, 30, 30, 0.95); border-radius: 12px 12px 0 0;
  border-bottom: 1px solid rgba(255, 255, 255, 0.1); user-select: none;
  visibility: hidden;
}
.background-shown .overlay-header { visibility: visible; }
.overlay-title {
  font-size: 14px; font-weight: 500; color: rgba(255, 255, 255, 0.9); cursor: default;
  font-family: ${CAPTION_FONT_FAMILY};
}
.overlay-controls { display: flex; align-items: center; gap: 8px; }

.overlay-transparency-button {
  border-radius: 20px; padding: 6px 16px; font-size: 13px; font-weight: 500; color: rgba(255, 255, 255, 0.9);
  border: none; background: rgba(60, 60, 60, 0.9); transition: background 0.2s ease; cursor: pointer;
  /* The engine's own button font is a serif here; the header's family keeps the row in one face. */
  font-family: ${CAPTION_FONT_FAMILY};
}
.overlay-transparency-button:hover { background: rgba(80, 80, 80, 0.9); }
.overlay-transparency-button.active, .overlay-transparency-button.active:hover { background: rgba(70, 130, 180, 0.9); }

.overlay-icon-button {
  width: 28px; height: 28px; display: flex; align-items: center; justify-content: center;
  background: none; border: none; font-size: 20px; line-height: 1; color: rgba(255, 255, 255, 0.7);
  border-radius: 6px; transition: all 0.2s ease; cursor: pointer;
}
.overlay-icon-button:hover { color: #fff; background: rgba(80, 80, 80, 0.9); }
.overlay-icon-button.overlay-close-button:hover { background: rgba(255, 60, 60, 0.9); }

.overlay-body { flex: 1; min-height: 0; display: flex; flex-direction: column; }

/* The caption list's scroll bar follows the panel where the engine can say so; else it never shows. */
@supports (scrollbar-width: none) {
  .scroll-y-parent { scrollbar-width: none; }
  .background-shown .scroll-y-parent { scrollbar-width: auto; }
}
@supports not (scrollbar-width: none) {
  .scroll-y-parent::-webkit-scrollbar { display: none; }
}

.overlay-empty { flex: 1; display: flex; align-items: center; justify-content: center; padding: 40px 20px; }
.overlay-empty-box {
  background: rgba(60, 60, 60, 0.8); border: 1px solid rgba(255, 255, 255, 0.1);
  box-shadow: 0 4px 12px rgba(0, 0, 0, 0.1); border-radius: 16px; padding: 32px 40px;
  text-align: center; max-width: 320px; transition: all 0.3s ease;
}
.overlay-empty-icon { font-size: 48px; opacity: 0.7; margin-bottom: 16px; }
.overlay-empty-message {
  font-size: 18px; font-weight: 600; color: rgba(255, 255, 255, 0.9); margin-bottom: 8px;
  font-family: ${CAPTION_FONT_FAMILY};
}
.overlay-empty-subtext {
  font-size: 14px; font-weight: 400; color: rgba(255, 255, 255, 0.7); font-family: ${CAPTION_FONT_FAMILY};
}
${BUBBLE_KEYFRAMES}`;
