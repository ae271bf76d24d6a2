import { useEffect, useState, useSyncExternalStore } from 'react';
import { useIntl } from 'react-intl';
import { SessionManager } from '../kit/SessionManager';
import { TranslationSessionManager } from '../kit/TranslationSessionManager';
import { BACKEND_BASE_URL } from './api';
import { getLanguageLabel } from './languageLabels';
import type { LanguageRecord } from './LanguageRecord';
import { OverlayManager } from './OverlayManager';
import { Presentation, type ManagerFactories, type PresentationStatus } from './Presentation';
import { SettingsService } from './SettingsService';
import { useLanguages } from './useLanguages';

/** The managers the program runs with. */
export const sessionManagers: ManagerFactories = {
  makeTranslationManager: (callbacks) => new TranslationSessionManager(callbacks),
  makeTranscriptionManager: (callbacks) => new SessionManager(callbacks),
  makeOverlayManager: (callbacks) => new OverlayManager(callbacks),
};

/** A translation overlay's name: the language's label for the screen's locale, or the code itself. */
function overlayNames(list: readonly LanguageRecord[], locale: string): (code: string) => string {
  const byCode = new Map<string, LanguageRecord>();
  for (const record of list) if (!byCode.has(record.code)) byCode.set(record.code, record);
  return (code) => {
    const record = byCode.get(code);
    return record ? getLanguageLabel(record, locale) || code : code;
  };
}

/**
 * The screen's presentation, made once and shown while the component is: it reads the stored
 * choices, takes the main window's close requests and names overlays after the language list,
 * taking only the codes that list holds.
 */
export function usePresentation(managers: ManagerFactories = sessionManagers): { presentation: Presentation; status: PresentationStatus } {
  const intl = useIntl();
  const { languages } = useLanguages(BACKEND_BASE_URL);
  const [presentation] = useState(() => new Presentation({ ...managers, settings: SettingsService.getInstance() }));
  useEffect(() => presentation.show(), [presentation]);
  // The list the panels show (the built-in table until the backend answers) is the one the
  // presentation takes its codes from, so the overlays are those the presenter could have chosen.
  useEffect(
    () => presentation.setOverlayNames(overlayNames(languages, intl.locale), new Set(languages.map((language) => language.code))),
    [presentation, languages, intl.locale],
  );
  const status = useSyncExternalStore(presentation.status.watch, presentation.status.get);
  return { presentation, status };
}
