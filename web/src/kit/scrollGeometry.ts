import { BUBBLE_GEOMETRY_CLASS } from './captionLook';

/** Scrolls the box to its very end at once. */
export function jumpToBottom(container: HTMLElement): void {
  container.scrollTop = container.scrollHeight;
}

/**
 * The last but one element with the bubble class inside `container`, in document order; null when
 * there are fewer than two. Searched from the end, so the cost does not grow with the list.
 */
function secondToLastBubble(container: Element): Element | null {
  let found = 0;
  // Reverse document order: an element's descendants come before the element itself.
  const search = (parent: Element): Element | null => {
    for (let child = parent.lastElementChild; child; child = child.previousElementSibling) {
      const inside = search(child);
      if (inside) return inside;
      if (child.classList.contains(BUBBLE_GEOMETRY_CLASS) && ++found === 2) return child;
    }
    return null;
  };
  return search(container);
}

/**
 * Whether the reader is at the live end of the list: the second-to-last bubble starts inside the
 * visible area. Measuring by that bubble keeps a tall last bubble from counting as "scrolled up".
 */
export function isScrolledNearBottom(container: HTMLElement): boolean {
  const secondToLast = secondToLastBubble(container);
  if (!secondToLast) return true;
  const distance = secondToLast.getBoundingClientRect().top - container.getBoundingClientRect().top;
  return distance < container.clientHeight;
}
