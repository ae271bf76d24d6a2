import { useEffect, useState, type RefObject } from 'react';
import { isScrolledNearBottom } from './scrollGeometry';

/**
 * Whether the list is scrolled to its live end, re-measured on scroll and resize while it has
 * records; with none it keeps its last value.
 */
export function useNearBottom(scrollContainerRef: RefObject<HTMLElement | null>, hasRecords: boolean): boolean {
  const [isNearBottom, setIsNearBottom] = useState(true);

  useEffect(() => {
    const container = scrollContainerRef.current;
    if (!hasRecords || !container) return;
    const measure = () => setIsNearBottom(isScrolledNearBottom(container));
    const observer = new ResizeObserver(measure);
    container.addEventListener('scroll', measure, { passive: true });
    observer.observe(container);
    return () => {
      container.removeEventListener('scroll', measure);
      observer.disconnect();
    };
  }, [scrollContainerRef, hasRecords]);

  return isNearBottom;
}
