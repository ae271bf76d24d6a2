import './settings.css';

export interface SettingsSelectProps {
  id: string;
  label: string;
  value: string;
  /** Each entry's value and text, in order. */
  entries: readonly (readonly [string, string])[];
  note: string;
  onChange: (value: string) => void;
}

/** A labelled drop-down list of the settings card with its explanatory note. */
export function SettingsSelect({ id, label, value, entries, note, onChange }: SettingsSelectProps) {
  return (
    <section className="settings-section spaced">
      <label className="settings-label" htmlFor={id}>
        {label}
      </label>
      <div className="settings-select">
        <select id={id} value={value} onChange={(event) => onChange(event.target.value)}>
          {entries.map(([entry, text]) => (
            <option key={entry} value={entry}>
              {text}
            </option>
          ))}
        </select>
        <span className="settings-select-arrow" aria-hidden="true">
          ▾
        </span>
      </div>
      <p className="settings-note">{note}</p>
    </section>
  );
}
