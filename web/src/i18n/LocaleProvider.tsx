import { useState, type ReactNode } from 'react';
import { IntlProvider, ReactIntlErrorCode, type IntlConfig } from 'react-intl';
import { catalogues, DEFAULT_LOCALE } from './catalogues';
import { chooseLocale } from './chooseLocale';

// An id the catalogue lacks is shown as it stands; toasts pass plain texts that way, so that case is
// expected and not worth a console error. Anything else (a broken message, missing locale data) is.
type IntlError = Parameters<NonNullable<IntlConfig['onError']>>[0];

function reportIntlError(error: IntlError): void {
  if (error.code === ReactIntlErrorCode.MISSING_TRANSLATION) return;
  console.error(error);
}

/** Gives its children the catalogue of the locale chosen when the page loaded. */
export function LocaleProvider({ children }: { children: ReactNode }) {
  // Chosen once per page load; a later change of the system language waits for the next load.
  const [locale] = useState(chooseLocale);
  return (
    <IntlProvider
      locale={locale}
      defaultLocale={DEFAULT_LOCALE}
      messages={catalogues[locale]}
      onError={reportIntlError}
    >
      {children}
    </IntlProvider>
  );
}
