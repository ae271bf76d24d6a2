import { useInsertionEffect } from 'react';

/**
 * Declares a style sheet the first time a component that needs it is drawn: once per document, at the
 * end of its head. Coming after the page's own sheets, its rules win over theirs, keyframes of the
 * same name included. The sheet stays for the document's life: other components may still need it.
 */
export function useStyleSheet(name: string, css: string): void {
  // Before the component's elements reach the document, so they never start with another sheet's rules.
  useInsertionEffect(() => {
    if (document.head.querySelector(`style[data-sheet="${name}"]`)) return;
    const style = document.createElement('style');
    style.dataset.sheet = name;
    style.textContent = css;
    document.head.append(style);
  }, [name, css]);
}
