/** Look values shared by the caption views. */

export const CAPTION_FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif';

/** Class of every bubble's outer element; the near-bottom test finds the bubbles by it. */
export const BUBBLE_GEOMETRY_CLASS = 'speech-bubble-geometry';
