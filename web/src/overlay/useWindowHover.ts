import { useEffect, useState } from 'react';
import { getCurrentWindow } from '../shell';

/**
 * Whether the pointer is over this window. Entering any element sets it; leaving towards nothing in
 * the page (out of the window) or the window losing the focus clears it.
 */
export function useWindowHover(): boolean {
  const [inside, setInside] = useState(false);

  useEffect(() => {
    const enter = () => setInside(true);
    const leave = (event: MouseEvent) => {
      if (event.relatedTarget === null) setInside(false);
    };
    document.addEventListener('pointerover', enter, true);
    // When the pointer leaves the window the engine reports it with mouse events only, no pointer ones.
    document.addEventListener('pointerout', leave, true);
    document.addEventListener('mouseout', leave, true);
    const stopFocus = getCurrentWindow().onFocusChanged((event) => {
      if (!event.payload) setInside(false);
    });
    stopFocus.registered.catch((error: unknown) => console.error('Failed to listen for focus changes:', error));
    return () => {
      document.removeEventListener('pointerover', enter, true);
      document.removeEventListener('pointerout', leave, true);
      document.removeEventListener('mouseout', leave, true);
      stopFocus();
    };
  }, []);

  return inside;
}
