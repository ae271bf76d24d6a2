/** Look values shared by the caption views. */

export const CAPTION_FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif';

/** Class of every bubble's outer element; the near-bottom test finds the bubbles by it. */
export const BUBBLE_GEOMETRY_CLASS = 'speech-bubble-geometry';

/**
 * The animations the bubbles name: the entrance, the listening dots, the transcribing bars and the
 * caret. A page that hosts bubbles declares them once, in its own style sheet.
 */
export const BUBBLE_KEYFRAMES = `
@keyframes fadeIn { from { opacity: 0; transform: translateY(10px); } to { opacity: 1; transform: translateY(0); } }
@keyframes bounce { 0%, 60%, 100% { transform: translateY(0); } 30% { transform: translateY(-10px); } }
@keyframes wave { 0%, 100% { height: 5px; } 50% { height: 20px; } }
@keyframes blink { 0%, 50% { opacity: 1; } 51%, 100% { opacity: 0; } }
`;
