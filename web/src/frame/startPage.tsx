import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';

/** Renders a page's root element into the page's "root" element in strict mode. */
export function startPage(root: ReactNode): void {
  const container = document.getElementById('root');
  if (!container) throw new Error('The page has no "root" element');
  createRoot(container).render(<StrictMode>{root}</StrictMode>);
}
