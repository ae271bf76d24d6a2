import { createContext } from 'react';

/**
 * Whether the bubble drawn inside runs its fade-in. A bubble fades in once, when it first appears;
 * the caption list turns it off for a bubble drawn again after the reader scrolled back to it.
 */
export const BubbleEntrance = createContext(true);
