import { useIntl } from 'react-intl';
import { SettingsSelect } from './SettingsSelect';
import { SPEECH_TIME_CHOICES } from './SettingsService';

export interface SpeechTimeoutSelectorProps {
  maxSpeechTimeMs: number | null;
  onMaxSpeechTimeMsChange: (value: number | null) => void;
}

export function SpeechTimeoutSelector({ maxSpeechTimeMs, onMaxSpeechTimeMsChange }: SpeechTimeoutSelectorProps) {
  const intl = useIntl();
  const entries = SPEECH_TIME_CHOICES.map(
    (choice) =>
      [
        String(choice),
        choice === null ? intl.formatMessage({ id: 'maxSpeechTimeOff' }) : intl.formatMessage({ id: 'maxSpeechTimeSeconds' }, { count: choice / 1000 }),
      ] as const,
  );
  return (
    <SettingsSelect
      id="speech-timeout-select"
      label={intl.formatMessage({ id: 'maxSpeechTime' })}
      value={String(maxSpeechTimeMs)}
      entries={entries}
      note={intl.formatMessage({ id: 'maxSpeechTimeDescription' })}
      onChange={(value) => onMaxSpeechTimeMsChange(value === 'null' ? null : Number.parseInt(value, 10))}
    />
  );
}
