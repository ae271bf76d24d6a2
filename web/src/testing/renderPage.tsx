import { act, render } from '@testing-library/react';
import { StrictMode, type ReactNode } from 'react';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { ToastContainer } from '../frame/ToastContainer';
import { ToastProvider } from '../frame/ToastProvider';

/** Lets pending promise callbacks and the effects they cause run. */
export const flush = () => act(async () => {});

/** Renders `node` the way a page shows it (strict mode, locale, toasts) and lets its first reads settle. */
export async function renderPage(node: ReactNode) {
  const view = render(
    <StrictMode>
      <LocaleProvider>
        <ToastProvider>
          {node}
          <ToastContainer />
        </ToastProvider>
      </LocaleProvider>
    </StrictMode>,
  );
  await flush();
  await flush();
  return view;
}
