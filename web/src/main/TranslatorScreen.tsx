import { useIntl } from 'react-intl';
import { useToast } from '../frame/useToast';
import { API_ENDPOINTS } from './api';
import { AuthService } from './AuthService';
import { LanguageSettings } from './LanguageSettings';
import { MicrophoneSelector } from './MicrophoneSelector';
import { NoiseReductionSelector } from './NoiseReductionSelector';
import type { ManagerFactories } from './Presentation';
import { PAGE_SESSION_ID } from './sessionId';
import { SharePanel } from './SharePanel';
import { SpeechTimeoutSelector } from './SpeechTimeoutSelector';
import { usePresentation } from './usePresentation';
import { useStoredSetting } from './useStoredSetting';

export interface TranslatorScreenProps {
  authToken: string;
  username: string;
  onLogout: () => void;
  /** The session managers; the program's own unless a test hands in stand-ins. */
  managers?: ManagerFactories;
}

/** The first three characters of the user name ("user" when it is empty), in capitals. */
export function badgeText(username: string): string {
  return Array.from(username || 'user')
    .slice(0, 3)
    .join('')
    .toUpperCase();
}

/** The signed-in main screen: settings, the share panel and the button of the live presentation. */
export function TranslatorScreen({ authToken, username, onLogout, managers }: TranslatorScreenProps) {
  const intl = useIntl();
  const toast = useToast();
  const { presentation, status } = usePresentation(managers);
  const { settings } = presentation;
  const speakerLanguage = useStoredSetting(settings.speakerLanguage);
  const translationLanguages = useStoredSetting(settings.translationLanguages);
  const showTranscriptionOverlay = useStoredSetting(settings.showTranscriptionOverlay);
  const noiseReduction = useStoredSetting(settings.noiseReduction);
  const maxSpeechTimeMs = useStoredSetting(settings.maxSpeechTimeMs);

  const start = async () => {
    if ((await presentation.start(authToken)) === 'nothing-to-show') toast.warning('toastLanguageNotSelected', { position: 'top-center' });
  };

  const logout = () => {
    presentation.stop();
    onLogout();
  };

  const { presenting, starting, currentDevice } = status;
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
            onSpeakerLanguageChange={(code) => presentation.setSpeakerLanguage(code)}
            onTranslationLanguagesChange={(codes) => presentation.setTranslationLanguages(codes)}
            onShowTranscriptionOverlayChange={(show) => presentation.setShowTranscriptionOverlay(show)}
          />
        </section>
        <section className="translator-card">
          <h2>{intl.formatMessage({ id: 'ioSettings', defaultMessage: 'Output & Input' })}</h2>
          <MicrophoneSelector isRecording={presenting} currentDevice={currentDevice} onDeviceChange={(id) => void presentation.setMicrophone(id)} />
          <SpeechTimeoutSelector maxSpeechTimeMs={maxSpeechTimeMs} onMaxSpeechTimeMsChange={(ms) => void presentation.setMaxSpeechTimeMs(ms)} />
          <NoiseReductionSelector noiseReduction={noiseReduction} onNoiseReductionChange={(mode) => void presentation.setNoiseReduction(mode)} />
        </section>
      </div>
      <button
        type="button"
        className={presenting ? 'presentation-button active' : 'presentation-button'}
        disabled={starting}
        onClick={() => (presenting ? presentation.stop() : void start())}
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
