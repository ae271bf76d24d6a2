import type { SegmentStoreConfiguration } from '../kit/types';

const TEXTS = {
  translation: { icon: '\u{1F310}', message: 'Waiting for translations...', subtext: 'Translations will appear here' },
  transcription: { icon: '\u{1F3A4}', message: 'Waiting for speech...', subtext: 'Start speaking to see live transcription' },
} as const;

/** Shown while connected and no caption has come yet. */
export function OverlayEmptyState({ kind }: { kind: SegmentStoreConfiguration['type'] }) {
  const { icon, message, subtext } = TEXTS[kind];
  return (
    <div className="overlay-empty">
      <div className="overlay-empty-box">
        <div className="overlay-empty-icon">{icon}</div>
        <div className="overlay-empty-message">{message}</div>
        <div className="overlay-empty-subtext">{subtext}</div>
      </div>
    </div>
  );
}
