import { useCallback, useEffect, useRef, useState } from 'react';
import { SettingsService } from './SettingsService';

export interface MicrophoneDevice {
  deviceId: string;
  /** The device's label, or "Microphone " and the start of its id when it has none. */
  deviceLabel: string;
  groupId: string;
}

/** Device changes come in bursts; the list is read once they have settled. */
export const DEVICE_CHANGE_DEBOUNCE_MS = 500;

function toMicrophone(device: MediaDeviceInfo): MicrophoneDevice {
  return {
    deviceId: device.deviceId,
    deviceLabel: device.label || `Microphone ${device.deviceId.slice(0, 8)}`,
    groupId: device.groupId,
  };
}

function sameIds(a: readonly MicrophoneDevice[], b: readonly MicrophoneDevice[]): boolean {
  if (a.length !== b.length) return false;
  const ids = new Set(a.map((d) => d.deviceId));
  return b.every((d) => ids.has(d.deviceId));
}

export interface Microphones {
  devices: MicrophoneDevice[];
  /** Empty for the default microphone. */
  selectedDeviceId: string;
  isLoading: boolean;
  selectDevice: (id: string) => Promise<void>;
  refreshDevices: () => Promise<void>;
}

/** The audio inputs, kept in step with device changes, and the chosen one. */
export function useMicrophones(settings: SettingsService = SettingsService.getInstance()): Microphones {
  const [devices, setDevices] = useState<MicrophoneDevice[]>([]);
  const [selectedDeviceId, setSelectedDeviceId] = useState('');
  const [isLoading, setIsLoading] = useState(true);
  const permitted = useRef(false);
  const mounted = useRef(true);

  // The audio inputs, or null when they cannot be listed; sets no state, so an effect may start it.
  const readDevices = useCallback(async (): Promise<MicrophoneDevice[] | null> => {
    if (!permitted.current) {
      // Device labels are only given once capture has been allowed; the probe's tracks end at once.
      try {
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        for (const track of stream.getTracks()) track.stop();
        permitted.current = true;
      } catch (error) {
        console.error('Failed to get microphone permission:', error);
      }
    }
    try {
      const listed = await navigator.mediaDevices.enumerateDevices();
      return listed.filter((device) => device.kind === 'audioinput').map(toMicrophone);
    } catch (error) {
      console.error('Failed to enumerate devices:', error);
      return null;
    }
  }, []);

  const showDevices = useCallback((next: MicrophoneDevice[] | null) => {
    if (!mounted.current) return;
    if (next) setDevices((previous) => (sameIds(previous, next) ? previous : next));
    else setDevices([]);
    setIsLoading(false);
  }, []);

  const refreshDevices = useCallback(async () => {
    setIsLoading(true);
    showDevices(await readDevices());
  }, [readDevices, showDevices]);

  useEffect(() => {
    mounted.current = true;
    settings.getSelectedMicrophoneId().then(
      (id) => {
        if (id && mounted.current) setSelectedDeviceId(id);
      },
      (error: unknown) => console.error('Failed to read the chosen microphone:', error),
    );
    // The loading flag starts raised, so the first read only has to lower it.
    void readDevices().then(showDevices);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onChange = () => {
      console.log('Audio devices changed, re-enumerating...');
      clearTimeout(timer);
      timer = setTimeout(() => void refreshDevices(), DEVICE_CHANGE_DEBOUNCE_MS);
    };
    const media = navigator.mediaDevices;
    media?.addEventListener('devicechange', onChange);
    return () => {
      mounted.current = false;
      media?.removeEventListener('devicechange', onChange);
      clearTimeout(timer);
    };
  }, [settings, readDevices, showDevices, refreshDevices]);

  const selectDevice = useCallback(
    async (id: string) => {
      setSelectedDeviceId(id);
      await settings.setSelectedMicrophoneId(id);
    },
    [settings],
  );

  return { devices, selectedDeviceId, isLoading, selectDevice, refreshDevices };
}
