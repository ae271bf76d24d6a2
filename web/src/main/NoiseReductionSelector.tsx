import { useIntl } from 'react-intl';
import { SettingsSelect } from './SettingsSelect';
import type { NoiseReduction } from './SettingsService';

export interface NoiseReductionSelectorProps {
  noiseReduction: NoiseReduction;
  onNoiseReductionChange: (value: NoiseReduction) => void;
}

const ENTRIES: readonly [NoiseReduction, string][] = [
  ['off', 'noiseReductionOff'],
  ['near_field', 'noiseReductionNearField'],
  ['far_field', 'noiseReductionFarField'],
];

export function NoiseReductionSelector({ noiseReduction, onNoiseReductionChange }: NoiseReductionSelectorProps) {
  const intl = useIntl();
  return (
    <SettingsSelect
      id="noise-reduction-select"
      label={intl.formatMessage({ id: 'noiseReduction' })}
      value={noiseReduction}
      entries={ENTRIES.map(([value, id]) => [value, intl.formatMessage({ id })] as const)}
      note={intl.formatMessage({ id: 'noiseReductionDescription' })}
      onChange={(value) => onNoiseReductionChange(value as NoiseReduction)}
    />
  );
}
