import { BUBBLE_GEOMETRY_CLASS } from './captionLook';

/** Scrolls the box to its very end at once. */
export function jumpToBottom(container: HTMLElement): void {
  container.scrollTop = container.scrollHeight;
}

/**
 * Whether the reader is at the live end of the list: the second-to-last bubble starts inside the
 * visible area. Measuring by that bubble keeps a tall last bubble from counting as "scrolled up".
 */
export function isScrolledNearBottom(container: HTMLElement): boolean {
  const bubbles = container.getElementsByClassName(BUBBLE_GEOMETRY_CLASS);
  if (bubbles.length < 2) return true;
  const secondToLast = bubbles[bubbles.length - 2];
  const distance = secondToLast.getBoundingClientRect().top - container.getBoundingClientRect().top;
  return distance < container.clientHeight;
}
