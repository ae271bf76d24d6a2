import type { SegmentStoreConfiguration } from '../kit/types';

export interface OverlayQuery {
  configuration: SegmentStoreConfiguration;
  /** The header's title, fixed for the page's life. */
  title: string;
}

/**
 * Reads the overlay's kind from its address (its values URL-decoded); null when the address names
 * no valid overlay.
 */
export function parseOverlayQuery(search: string): OverlayQuery | null {
  const params = new URLSearchParams(search);
  const type = params.get('overlay-type');
  if (type === 'transcription') return { configuration: { type: 'transcription' }, title: 'Speaker Transcription' };
  const language = params.get('language');
  if (type === 'translation' && language) {
    return { configuration: { type: 'translation', language }, title: 'Translation - ' + language };
  }
  return null;
}
