import { useEffect, useRef, useState } from 'react';
import { BUILTIN_LANGUAGES } from './builtinLanguages';
import { failureText } from './failureText';
import type { LanguageRecord } from './LanguageRecord';
import { LanguageService } from './LanguageService';

export interface LanguagesState {
  languages: readonly LanguageRecord[];
  loading: boolean;
  error: Error | null;
}

/** The language list for a component: the fallback at once, the backend's answer when it arrives. */
export function useLanguages(baseUrl: string, fallback: readonly LanguageRecord[] = BUILTIN_LANGUAGES): LanguagesState {
  const [state, setState] = useState<LanguagesState>({ languages: fallback, loading: true, error: null });
  // The fallback is a constant table in practice; only a new base address fetches again.
  const fallbackRef = useRef(fallback);

  useEffect(() => {
    let live = true;
    new LanguageService(baseUrl, fallbackRef.current).getLanguages().then(
      (languages) => live && setState({ languages, loading: false, error: null }),
      (error: unknown) => live && setState((s) => ({ ...s, loading: false, error: error instanceof Error ? error : new Error(failureText(error)) })),
    );
    return () => {
      live = false;
    };
  }, [baseUrl]);

  return state;
}
