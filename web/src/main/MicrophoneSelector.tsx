import { useIntl } from 'react-intl';
import { useMicrophones } from './useMicrophones';
import './settings.css';

/** The device the running presentation captures from. */
export interface CurrentDevice {
  deviceId: string;
  deviceLabel: string;
}

export interface MicrophoneSelectorProps {
  isRecording: boolean;
  currentDevice: CurrentDevice | null | undefined;
  onDeviceChange: (deviceId: string) => void;
}

export function MicrophoneSelector({ isRecording, currentDevice, onDeviceChange }: MicrophoneSelectorProps) {
  const intl = useIntl();
  // A choice found again under a new id is reported like a choice: the main screen takes the new id.
  const { devices, selectedDeviceId, isLoading, selectDevice, refreshDevices } = useMicrophones(undefined, onDeviceChange);
  const inUse = isRecording ? currentDevice : null;

  // The main screen takes the choice as the list shows it, before it is stored: a start in between
  // captures from the device on show.
  const choose = async (id: string) => {
    const stored = selectDevice(id);
    onDeviceChange(id);
    await stored;
  };

  return (
    <section className="settings-section">
      <label className="settings-label" htmlFor="microphone-select">
        {intl.formatMessage({ id: 'microphoneSettings' })}
      </label>
      {isLoading ? (
        <p className="settings-note">{intl.formatMessage({ id: 'loadingDevices' })}</p>
      ) : devices.length === 0 ? (
        <div className="no-microphone">
          <p>{intl.formatMessage({ id: 'noMicrophonesFound' })}</p>
          <button type="button" onClick={() => void refreshDevices()}>
            {intl.formatMessage({ id: 'grantMicrophoneAccess' })}
          </button>
        </div>
      ) : (
        <>
          <div className="settings-select">
            <select id="microphone-select" value={selectedDeviceId} onChange={(event) => void choose(event.target.value)}>
              <option value="">{intl.formatMessage({ id: 'defaultMicrophone' })}</option>
              {devices.map((device) => (
                <option key={device.deviceId} value={device.deviceId}>
                  {device.deviceLabel}
                  {inUse && inUse.deviceId === device.deviceId ? ' ✓' : ''}
                </option>
              ))}
            </select>
            <span className="settings-select-arrow" aria-hidden="true">
              ▾
            </span>
          </div>
          {inUse && (
            <p className="currently-active">
              {intl.formatMessage({ id: 'currentlyActive' })}: {inUse.deviceLabel}
            </p>
          )}
        </>
      )}
    </section>
  );
}
