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
  /** The choice is made at once; the promise settles once it is stored. */
  selectDevice: (id: string) => Promise<void>;
  refreshDevices: () => Promise<void>;
}

/**
 * The audio inputs, kept in step with device changes, and the chosen one. The engine gives devices
 * new ids at every start, so the choice is stored with its label: when the stored id is not listed
 * but a device with the stored label is, that device becomes the choice, `onFoundAgain` hears of it
 * and its id is stored.
 */
export function useMicrophones(
  settings: SettingsService = SettingsService.getInstance(),
  onFoundAgain?: (deviceId: string) => void,
): Microphones {
  const [devices, setDevices] = useState<MicrophoneDevice[]>([]);
  const [selectedDeviceId, setSelectedDeviceId] = useState('');
  const [isLoading, setIsLoading] = useState(true);
  const permitted = useRef(false);
  const mounted = useRef(true);
  // The choice as stored and the latest listing, for the steps that run outside a render.
  const choice = useRef({ id: '', label: '' });
  const listed = useRef<MicrophoneDevice[]>([]);
  const foundAgain = useRef(onFoundAgain);
  useEffect(() => {
    foundAgain.current = onFoundAgain;
  }, [onFoundAgain]);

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

  const findAgain = useCallback(
    async (next: readonly MicrophoneDevice[]) => {
      const { id, label } = choice.current;
      if (!id || !label || next.some((device) => device.deviceId === id)) return;
      const match = next.find((device) => device.deviceLabel === label);
      if (!match) return;
      console.log('Chosen microphone found again by its label:', label);
      choice.current = { id: match.deviceId, label };
      setSelectedDeviceId(match.deviceId);
      // Heard of together with the list showing it, not once the store has written it: a start in
      // between would otherwise capture with the old id, which the engine no longer knows.
      if (mounted.current) foundAgain.current?.(match.deviceId);
      try {
        await settings.setSelectedMicrophoneId(match.deviceId, label);
      } catch (error) {
        console.error('Failed to store the chosen microphone:', error);
      }
    },
    [settings],
  );

  const showDevices = useCallback(
    (next: MicrophoneDevice[] | null) => {
      if (!mounted.current) return;
      listed.current = next ?? [];
      if (next) setDevices((previous) => (sameIds(previous, next) ? previous : next));
      else setDevices([]);
      setIsLoading(false);
      if (next) void findAgain(next);
    },
    [findAgain],
  );

  const refreshDevices = useCallback(async () => {
    setIsLoading(true);
    showDevices(await readDevices());
  }, [readDevices, showDevices]);

  useEffect(() => {
    mounted.current = true;
    const stored = Promise.all([settings.getSelectedMicrophoneId(), settings.getSelectedMicrophoneLabel()]).then(
      ([id, label]) => {
        if (!id || !mounted.current) return;
        choice.current = { id, label: label ?? '' };
        setSelectedDeviceId(id);
      },
      (error: unknown) => console.error('Failed to read the chosen microphone:', error),
    );
    // The loading flag starts raised, so the first read only has to lower it. The stored choice is
    // known before the first list is shown, so a choice under an old id is found again at once.
    void Promise.all([readDevices(), stored]).then(([next]) => showDevices(next));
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
      const label = id ? (listed.current.find((device) => device.deviceId === id)?.deviceLabel ?? '') : '';
      choice.current = { id, label };
      setSelectedDeviceId(id);
      await settings.setSelectedMicrophoneId(id, label);
    },
    [settings],
  );

  return { devices, selectedDeviceId, isLoading, selectDevice, refreshDevices };
}
