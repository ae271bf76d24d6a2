import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useIntl } from 'react-intl';
import { useToast } from '../frame/useToast';
import { SessionManager } from '../kit/SessionManager';
import { TranslationSessionManager } from '../kit/TranslationSessionManager';
import { message, unlistenWhenRegistered, WindowHandle } from '../shell';
import { API_ENDPOINTS, BACKEND_BASE_URL, REALTIME_CALLS_URL } from './api';
import { AuthService } from './AuthService';
import { getLanguageLabel } from './languageLabels';
import { LanguageSettings } from './LanguageSettings';
import { MicrophoneSelector, type CurrentDevice } from './MicrophoneSelector';
import { failureText } from './failureText';
import { NoiseReductionSelector } from './NoiseReductionSelector';
import { OverlayManager, type OverlayLanguage } from './OverlayManager';
import { answerOverlayAnnouncements, overlayRelay } from './overlayRelay';
import { PAGE_SESSION_ID } from './sessionId';
import { SettingsService, type NoiseReduction } from './SettingsService';
import { SharePanel } from './SharePanel';
import { SpeechTimeoutSelector } from './SpeechTimeoutSelector';
import { useLanguages } from './useLanguages';

export const MAIN_WINDOW_LABEL = 'main';
/** How long a close request waits for the overlays to go before the main window goes anyway. */
export const CLOSE_WAIT_MS = 200;

export interface TranslatorScreenProps {
  authToken: string;
  username: string;
  onLogout: () => void;
}

/** The two managers of the presentation that runs. */
export interface Presentation {
  translationSessionManager: TranslationSessionManager;
  transcriptionSessionManager: SessionManager;
}

/** The first three characters of the user name ("user" when it is empty), in capitals. */
export function badgeText(username: string): string {
  return Array.from(username || 'user')
    .slice(0, 3)
    .join('')
    .toUpperCase();
}

interface StoredSettings {
  translationLanguages: string[];
  speakerLanguage: string;
  microphoneId: string | null;
  showTranscriptionOverlay: boolean;
  noiseReduction: NoiseReduction;
  maxSpeechTimeMs: number | null;
}

async function readStoredSettings(settings: SettingsService): Promise<StoredSettings> {
  const [translationLanguages, speakerLanguage, microphoneId, showTranscriptionOverlay, noiseReduction, maxSpeechTimeMs] = await Promise.all([
    settings.getSelectedLanguages(),
    settings.getSpeakerLanguage(),
    settings.getSelectedMicrophoneId(),
    settings.getShowTranscriptionOverlay(),
    settings.getNoiseReduction(),
    settings.getMaxSpeechTimeMs(),
  ]);
  return { translationLanguages, speakerLanguage, microphoneId, showTranscriptionOverlay, noiseReduction, maxSpeechTimeMs };
}

/** The signed-in main screen: settings, the share panel and the live presentation with its overlays. */
export function TranslatorScreen({ authToken, username, onLogout }: TranslatorScreenProps) {
  const intl = useIntl();
  const toast = useToast();
  const [settings] = useState(() => SettingsService.getInstance());
  const { languages: languageList } = useLanguages(BACKEND_BASE_URL);

  const [presentation, setPresentation] = useState<Presentation | null>(null);
  const [translationLanguages, setTranslationLanguages] = useState<string[]>([]);
  const [speakerLanguage, setSpeakerLanguage] = useState('auto');
  const [microphoneId, setMicrophoneId] = useState<string | null>(null);
  const [showTranscriptionOverlay, setShowTranscriptionOverlay] = useState(true);
  const [noiseReduction, setNoiseReduction] = useState<NoiseReduction>('off');
  const [maxSpeechTimeMs, setMaxSpeechTimeMs] = useState<number | null>(null);
  const [currentDevice, setCurrentDevice] = useState<CurrentDevice | null>(null);
  const [starting, setStarting] = useState(false);

  // Callbacks of managers and overlays outlive renders; they read the latest state through these.
  const presentationRef = useRef<Presentation | null>(null);
  const startingRef = useRef(false);
  const latest = useRef({ translationLanguages, maxSpeechTimeMs });
  useEffect(() => {
    latest.current = { translationLanguages, maxSpeechTimeMs };
  }, [translationLanguages, maxSpeechTimeMs]);
  // Set while the screen is gone: a start that settles afterwards is undone.
  const disposed = useRef(false);
  // Set by the main window's close request: from then on nothing stops the presentation (its
  // connections end with the page), whatever the page still hears while it is torn down.
  const closing = useRef(false);

  const stopPresentation = useCallback(() => {
    const running = presentationRef.current;
    if (!running || closing.current) return;
    running.transcriptionSessionManager.stopSession();
    running.translationSessionManager.stopSession();
    presentationRef.current = null;
    setPresentation(null);
  }, []);

  const removeTranslationLanguage = useCallback(
    (code: string) => {
      const next = latest.current.translationLanguages.filter((c) => c !== code);
      latest.current = { ...latest.current, translationLanguages: next };
      setTranslationLanguages(next);
      settings.setSelectedLanguages(next).catch((error: unknown) => console.error('Failed to save translation languages:', error));
    },
    [settings],
  );

  const turnCaptionOverlayOff = useCallback(async () => {
    setShowTranscriptionOverlay(false);
    try {
      await settings.setShowTranscriptionOverlay(false);
    } catch (error) {
      console.error('Failed to save the caption overlay setting:', error);
    }
  }, [settings]);

  // One overlay manager for the life of the screen, made on first use (both callbacks are stable).
  const overlayManagerRef = useRef<OverlayManager | null>(null);
  const overlays = useCallback(
    () =>
      (overlayManagerRef.current ??= new OverlayManager({
        onDestroyTranslation: removeTranslationLanguage,
        onDestroyTranscription: () => void turnCaptionOverlayOff(),
      })),
    [removeTranslationLanguage, turnCaptionOverlayOff],
  );

  // The stored settings replace the initial values once read; a failed read leaves those.
  useEffect(() => {
    let live = true;
    readStoredSettings(settings).then(
      (stored) => {
        if (!live) return;
        latest.current = { translationLanguages: stored.translationLanguages, maxSpeechTimeMs: stored.maxSpeechTimeMs };
        setTranslationLanguages(stored.translationLanguages);
        setSpeakerLanguage(stored.speakerLanguage);
        setMicrophoneId(stored.microphoneId);
        setShowTranscriptionOverlay(stored.showTranscriptionOverlay);
        setNoiseReduction(stored.noiseReduction);
        setMaxSpeechTimeMs(stored.maxSpeechTimeMs);
      },
      (error: unknown) => console.error('Failed to load settings:', error),
    );
    return () => {
      live = false;
    };
  }, [settings]);

  // A close request of the main window: overlays destroyed (at most CLOSE_WAIT_MS waited for), then
  // the main window itself. The presentation is not stopped; its connections end with the page.
  useEffect(() => {
    const main = new WindowHandle(MAIN_WINDOW_LABEL);
    return unlistenWhenRegistered(
      main.onCloseRequested((event) => {
        closing.current = true;
        const overlaysGone = overlays().onCloseRequested().catch(() => {});
        let timer: ReturnType<typeof setTimeout> | undefined;
        const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, CLOSE_WAIT_MS)));
        event.preventDefault();
        void Promise.race([overlaysGone, waited])
          .then(() => {
            clearTimeout(timer);
            return main.destroy();
          })
          .catch((error: unknown) => console.error('Failed to destroy the main window:', error));
      }),
      (error: unknown) => console.error('Error subscribing to onCloseRequested', error),
    );
  }, [overlays]);

  // Leaving the screen (sign-out) ends a running presentation and closes its overlays, so nothing
  // keeps capturing or streaming for a signed-out user.
  useEffect(() => {
    disposed.current = false;
    return () => {
      disposed.current = true;
      stopPresentation();
      overlays().updateLanguages([]);
      overlays().setShowTranscriptionOverlay(false);
    };
  }, [overlays, stopPresentation]);

  const overlayLanguages = useMemo<OverlayLanguage[]>(() => {
    const byCode = new Map<string, (typeof languageList)[number]>();
    for (const record of languageList) if (!byCode.has(record.code)) byCode.set(record.code, record);
    return translationLanguages.map((code) => {
      const record = byCode.get(code);
      return { code, name: record ? getLanguageLabel(record, intl.locale) || code : code };
    });
  }, [languageList, translationLanguages, intl.locale]);

  // What follows the presentation, in this order: the ready answer, the translation overlays, the
  // speaker language, the caption overlay. Clearing the presentation undoes them in the same order.
  useEffect(() => {
    if (!presentation) return;
    return answerOverlayAnnouncements({
      queryConnectionStatus: () => presentation.translationSessionManager.queryConnectionStatus(),
      queryConnectionState: () => presentation.transcriptionSessionManager.queryConnectionState(),
    });
  }, [presentation]);

  useEffect(() => {
    if (!presentation) {
      overlays().updateLanguages([]);
      return;
    }
    presentation.translationSessionManager.updateLanguages(overlayLanguages.map((l) => l.code));
    overlays().updateLanguages(overlayLanguages);
  }, [presentation, overlayLanguages, overlays]);

  useEffect(() => {
    presentation?.transcriptionSessionManager.updateSpeakerLanguage(speakerLanguage);
  }, [presentation, speakerLanguage]);

  useEffect(() => {
    overlays().setShowTranscriptionOverlay(presentation !== null && showTranscriptionOverlay);
  }, [presentation, showTranscriptionOverlay, overlays]);

  const somethingToShow = showTranscriptionOverlay || translationLanguages.length > 0;
  useEffect(() => {
    if (presentation && !somethingToShow) stopPresentation();
  }, [presentation, somethingToShow, stopPresentation]);

  const startPresentation = async () => {
    if (startingRef.current) return;
    if (!somethingToShow) {
      toast.warning('toastLanguageNotSelected', { position: 'top-center' });
      return;
    }
    startingRef.current = true;
    setStarting(true);

    const translation = new TranslationSessionManager({
      onWebSocketMessage: overlayRelay.onWebSocketMessage,
      onConnectionStatus: overlayRelay.onConnectionStatus,
    });
    const transcription: SessionManager = new SessionManager({
      onRealtimeMessage: overlayRelay.onRealtimeMessage,
      onTrackEnded: () => {
        // Only the running presentation's microphone ends it.
        if (presentationRef.current?.transcriptionSessionManager === transcription) stopPresentation();
      },
      onConnectionState: (state) => {
        overlayRelay.onConnectionState(state);
        console.log('PeerConnection state changed:', state);
      },
      onDeviceUpdate: (device) => setCurrentDevice({ deviceId: device.deviceId ?? '', deviceLabel: device.deviceLabel }),
      onStaleDeviceId: (deviceId) => console.log('Stale device ID detected', deviceId),
      onSpeechTimeoutProgress: overlayRelay.onSpeechTimeoutProgress,
    });

    const common = { sessionId: PAGE_SESSION_ID, authToken, backendUrl: BACKEND_BASE_URL };
    let failed = false;
    const started: { stopSession: () => unknown }[] = [];
    const run = (manager: { stopSession: () => unknown }, start: Promise<void>) =>
      start.then(
        () => {
          // A start that succeeds after the other one failed is undone at once.
          if (failed || disposed.current) manager.stopSession();
          else started.push(manager);
        },
        (error: unknown) => {
          if (failed) return;
          failed = true;
          for (const manager of started.splice(0)) manager.stopSession();
          message(failureText(error), { title: 'Unable to start recording', kind: 'error' }).catch((e: unknown) =>
            console.error('Failed to show the start failure:', e),
          );
        },
      );
    await Promise.all([
      run(translation, translation.startSession({ ...common, languages: translationLanguages })),
      run(
        transcription,
        transcription.startSession({
          ...common,
          realtimeCallsUrl: REALTIME_CALLS_URL,
          speakerLanguage,
          deviceId: microphoneId,
          noiseReduction,
        }),
      ),
    ]);

    if (!failed && !disposed.current) {
      const { maxSpeechTimeMs: limit } = latest.current;
      if (limit !== null) transcription.setSpeechTimeoutMs(limit);
      const running = { translationSessionManager: translation, transcriptionSessionManager: transcription };
      presentationRef.current = running;
      setPresentation(running);
    }
    startingRef.current = false;
    if (!disposed.current) setStarting(false);
  };

  const changeSpeakerLanguage = (code: string) => {
    setSpeakerLanguage(code);
    settings.setSpeakerLanguage(code).catch((error: unknown) => console.error('Failed to save speaker language:', error));
  };

  const changeTranslationLanguages = (codes: string[]) => {
    latest.current = { ...latest.current, translationLanguages: codes };
    setTranslationLanguages(codes);
    settings.setSelectedLanguages(codes).catch((error: unknown) => console.error('Failed to save translation languages:', error));
  };

  const changeShowTranscriptionOverlay = (show: boolean) => {
    setShowTranscriptionOverlay(show);
    settings.setShowTranscriptionOverlay(show).catch((error: unknown) => console.error('Failed to save the caption overlay setting:', error));
  };

  // The selector has stored the choice already; an empty id is the default microphone.
  const changeMicrophone = async (deviceId: string) => {
    setMicrophoneId(deviceId || null);
    const running = presentationRef.current;
    if (!running) return;
    try {
      await running.transcriptionSessionManager.setAudioDevice(deviceId);
    } catch (error) {
      try {
        await message(failureText(error), { title: 'Unable to switch microphone', kind: 'error' });
      } catch (dialogError) {
        console.error('Failed to show the microphone failure:', dialogError);
      }
    }
  };

  // Saved first (write and save awaited), then applied to the running presentation; a refusal
  // there is only logged, and the new choice stays.
  const saveThenApply = async (save: Promise<void>, saveFailure: string, apply: (manager: SessionManager) => unknown, applyFailure: string) => {
    try {
      await save;
    } catch (error) {
      console.error(saveFailure, error);
    }
    const running = presentationRef.current;
    if (!running) return;
    try {
      await apply(running.transcriptionSessionManager);
    } catch (error) {
      console.error(applyFailure, error);
    }
  };

  const changeNoiseReduction = (mode: NoiseReduction) => {
    setNoiseReduction(mode);
    return saveThenApply(settings.setNoiseReduction(mode), 'Failed to save noise reduction:', (m) => m.setNoiseReduction(mode), 'Failed to update noise reduction:');
  };

  const changeMaxSpeechTime = (ms: number | null) => {
    latest.current = { ...latest.current, maxSpeechTimeMs: ms };
    setMaxSpeechTimeMs(ms);
    return saveThenApply(settings.setMaxSpeechTimeMs(ms), 'Failed to save the maximum speech time:', (m) => m.setSpeechTimeoutMs(ms), 'Failed to update speech timeout:');
  };

  const logout = () => {
    stopPresentation();
    onLogout();
  };

  const presenting = presentation !== null;
  return (
    <div className="translator-shell">
      <header className="translator-header">
        <img className="translator-logo" src="/dorrel-logo.svg" alt="Dorrel" draggable={false} />
        <div className="translator-badge">{badgeText(username)}</div>
      </header>
      <SharePanel sessionId={PAGE_SESSION_ID} sessionLinkUrl={API_ENDPOINTS.SESSION_LINK} getToken={() => AuthService.getInstance().getToken()} />
      <div className="translator-panels">
        <section className="translator-card">
          <h2>{intl.formatMessage({ id: 'languageSettings' })}</h2>
          <LanguageSettings
            speakerLanguage={speakerLanguage}
            translationLanguages={translationLanguages}
            showTranscriptionOverlay={showTranscriptionOverlay}
            onSpeakerLanguageChange={changeSpeakerLanguage}
            onTranslationLanguagesChange={changeTranslationLanguages}
            onShowTranscriptionOverlayChange={changeShowTranscriptionOverlay}
          />
        </section>
        <section className="translator-card">
          <h2>{intl.formatMessage({ id: 'ioSettings', defaultMessage: 'Output & Input' })}</h2>
          <MicrophoneSelector isRecording={presenting} currentDevice={currentDevice} onDeviceChange={(id) => void changeMicrophone(id)} />
          <SpeechTimeoutSelector maxSpeechTimeMs={maxSpeechTimeMs} onMaxSpeechTimeMsChange={(ms) => void changeMaxSpeechTime(ms)} />
          <NoiseReductionSelector noiseReduction={noiseReduction} onNoiseReductionChange={(mode) => void changeNoiseReduction(mode)} />
        </section>
      </div>
      <button
        type="button"
        className={presenting ? 'presentation-button active' : 'presentation-button'}
        disabled={starting}
        onClick={() => (presenting ? stopPresentation() : void startPresentation())}
      >
        {intl.formatMessage({ id: presenting ? 'stopPresentation' : 'startPresentation' })}
      </button>
      <footer className="translator-footer">
        <button type="button" className="logout-link" onClick={logout}>
          {intl.formatMessage({ id: 'logout' })}
        </button>
      </footer>
    </div>
  );
}
