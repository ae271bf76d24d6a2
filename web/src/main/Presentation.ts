// The live presentation of the main window, without its drawing: the presenter's choices, the start
// and stop of the two session managers, their live settings, the relay to the caption overlays and
// the main window's close request.
import type { RealtimeCallbacks } from '../kit/realtimeTypes';
import type { SessionManager } from '../kit/SessionManager';
import type { TranslationCallbacks, TranslationSessionManager } from '../kit/TranslationSessionManager';
import { message, WindowHandle, type UnlistenFn } from '../shell';
import { BACKEND_BASE_URL, REALTIME_CALLS_URL } from './api';
import { asCode, languageKey, uniqueLanguages } from '../languageCodes';
import { MAIN_WINDOW } from '../windowLabels';
import { failureText } from './failureText';
import type { CurrentDevice } from './MicrophoneSelector';
import type { OverlayManager, OverlayManagerCallbacks } from './OverlayManager';
import { answerOverlayAnnouncements, forgetSessionReport, overlayRelay } from './overlayRelay';
import { PAGE_SESSION_ID } from './sessionId';
import type { NoiseReduction, SettingsService } from './SettingsService';
import { Watched } from './Watched';

/**
 * The most translation languages a presentation takes, the first of the presenter's choice: each
 * opens an overlay window, and every overlay costs the one thread that draws all windows and
 * carries the pages' network traffic.
 */
export const MAX_TRANSLATION_LANGUAGES = 10;
/** How long a close request waits for the overlays to go before the main window goes anyway. */
export const CLOSE_WAIT_MS = 200;

/** What the presentation uses of each manager. */
export type TranslationControl = Pick<TranslationSessionManager, 'startSession' | 'stopSession' | 'updateLanguages' | 'queryConnectionStatus'>;
export type TranscriptionControl = Pick<
  SessionManager,
  | 'startSession'
  | 'stopSession'
  | 'updateSpeakerLanguage'
  | 'setAudioDevice'
  | 'setNoiseReduction'
  | 'setSpeechTimeoutMs'
  | 'queryConnectionState'
>;
export type OverlayControl = Pick<OverlayManager, 'updateLanguages' | 'setShowTranscriptionOverlay' | 'onCloseRequested'>;
export type SettingsControl = Pick<
  SettingsService,
  | 'getSelectedLanguages'
  | 'getSpeakerLanguage'
  | 'getSelectedMicrophoneId'
  | 'getShowTranscriptionOverlay'
  | 'getNoiseReduction'
  | 'getMaxSpeechTimeMs'
  | 'setSelectedLanguages'
  | 'setSpeakerLanguage'
  | 'setShowTranscriptionOverlay'
  | 'setNoiseReduction'
  | 'setMaxSpeechTimeMs'
>;

/** How the managers are made: a new pair for every start, one overlay manager for the screen's life. */
export interface ManagerFactories {
  makeTranslationManager: (callbacks: TranslationCallbacks) => TranslationControl;
  makeTranscriptionManager: (callbacks: RealtimeCallbacks) => TranscriptionControl;
  makeOverlayManager: (callbacks: OverlayManagerCallbacks) => OverlayControl;
}

export interface PresentationParts extends ManagerFactories {
  settings: SettingsControl;
}

export interface PresentationStatus {
  presenting: boolean;
  /** A start is under way. */
  starting: boolean;
  /** The input device the recorder last reported. */
  currentDevice: CurrentDevice | null;
}

/**
 * What became of a start: busy when one runs or is under way, nothing-to-show when no overlay is
 * wanted, failed when a manager failed or the screen went before both had started.
 */
export type StartOutcome = 'started' | 'failed' | 'busy' | 'nothing-to-show';

interface Running {
  translation: TranslationControl;
  transcription: TranscriptionControl;
}

interface StoredSettings {
  translationLanguages: string[];
  speakerLanguage: string;
  microphoneId: string | null;
  showTranscriptionOverlay: boolean;
  noiseReduction: NoiseReduction;
  maxSpeechTimeMs: number | null;
}

// All six are read together: a failed read leaves every initial value standing.
async function readStoredSettings(store: SettingsControl): Promise<StoredSettings> {
  const [translationLanguages, speakerLanguage, microphoneId, showTranscriptionOverlay, noiseReduction, maxSpeechTimeMs] = await Promise.all([
    store.getSelectedLanguages(),
    store.getSpeakerLanguage(),
    store.getSelectedMicrophoneId(),
    store.getShowTranscriptionOverlay(),
    store.getNoiseReduction(),
    store.getMaxSpeechTimeMs(),
  ]);
  return { translationLanguages, speakerLanguage, microphoneId, showTranscriptionOverlay, noiseReduction, maxSpeechTimeMs };
}

interface Stoppable {
  stopSession(): unknown;
}

/** A start under way: its managers, and whether it has been ended before it could be recorded. */
interface Attempt {
  readonly managers: Stoppable[];
  ended: boolean;
}

export class Presentation {
  /** The presenter's choices: the stored values once read, changed by the settings panels. */
  readonly settings = {
    translationLanguages: new Watched<readonly string[]>([]),
    speakerLanguage: new Watched('auto'),
    microphoneId: new Watched<string | null>(null),
    showTranscriptionOverlay: new Watched(true),
    noiseReduction: new Watched<NoiseReduction>('off'),
    maxSpeechTimeMs: new Watched<number | null>(null),
  };
  readonly status = new Watched<PresentationStatus>({ presenting: false, starting: false, currentDevice: null });

  private running: Running | null = null;
  /** The start under way, until it is recorded or ended. */
  private attempt: Attempt | null = null;
  private stopAnswering: UnlistenFn | null = null;
  private overlayManager: OverlayControl | null = null;
  private overlayName: (code: string) => string = (code) => code;
  /**
   * The codes of the language list the screen shows, by their compared form; until one is given,
   * every code counts.
   */
  private knownCodes: ReadonlyMap<string, string> | null = null;
  // Set by the main window's close request: from then on nothing stops the presentation (its
  // connections end with the page), whatever the page still hears while it is torn down.
  private closing = false;

  constructor(private readonly parts: PresentationParts) {}

  /**
   * The screen is shown: the stored choices are read and the main window's close requests are taken.
   * The answer is for when the screen goes (sign-out): it ends a running presentation and closes its
   * overlays, so nothing keeps capturing or streaming for a signed-out user; a start under way is
   * ended the same way.
   */
  show(): () => void {
    let reading = true;
    readStoredSettings(this.parts.settings).then(
      (stored) => {
        if (reading) this.load(stored);
      },
      (error: unknown) => console.error('Failed to load settings:', error),
    );
    const stopClosing = this.takeCloseRequests();
    return () => {
      reading = false;
      stopClosing();
      // Ends a start under way too: a part that has started is stopped now, one still starting as
      // soon as it can be.
      this.stop();
      this.overlays().updateLanguages([]);
      this.overlays().setShowTranscriptionOverlay(false);
    };
  }

  /**
   * Names the translation overlays made from now on (a code without a name is its own). Given the
   * codes of the language list, the presentation takes only chosen codes that the list holds: a
   * stored choice the list does not offer opens no overlay, goes to no service and the speaker
   * language falls back to automatic detection. So there are never more translation overlays than
   * the list has languages.
   */
  setOverlayNames(name: (code: string) => string, knownCodes?: ReadonlySet<string>): void {
    const speaker = this.speakerLanguage();
    this.overlayName = name;
    if (knownCodes) this.knownCodes = new Map(uniqueLanguages([...knownCodes], asCode).map((code) => [languageKey(code), code]));
    this.followTranslationLanguages();
    if (this.speakerLanguage() !== speaker) this.running?.transcription.updateSpeakerLanguage(this.speakerLanguage());
    // A list that holds none of the chosen languages can leave nothing to show.
    this.stopWhenNothingToShow();
  }

  /** Something to show: the caption overlay, or at least one translation language. */
  somethingToShow(): boolean {
    return this.settings.showTranscriptionOverlay.get() || this.translationLanguages().length > 0;
  }

  /**
   * The chosen translation languages that the language list offers, as the list writes them, each
   * once, at most MAX_TRANSLATION_LANGUAGES of them.
   */
  private translationLanguages(): readonly string[] {
    const codes = this.settings.translationLanguages.get().flatMap((code) => this.known(code) ?? []);
    return uniqueLanguages(codes, asCode).slice(0, MAX_TRANSLATION_LANGUAGES);
  }

  /** The chosen speaker language, or "auto" when the language list does not offer it. */
  private speakerLanguage(): string {
    const code = this.settings.speakerLanguage.get();
    return code === 'auto' ? code : (this.known(code) ?? 'auto');
  }

  /** `code` as the language list writes it, or undefined when the list does not offer it. */
  private known(code: string): string | undefined {
    return this.knownCodes ? this.knownCodes.get(languageKey(code)) : code;
  }

  /** Starts both managers side by side with the choices of this moment. */
  async start(authToken: string): Promise<StartOutcome> {
    if (this.attempt || this.running) return 'busy';
    if (!this.somethingToShow()) return 'nothing-to-show';
    const attempt: Attempt = { managers: [], ended: false };
    this.attempt = attempt;
    this.publish({ starting: true });

    const translation = this.parts.makeTranslationManager({
      onWebSocketMessage: overlayRelay.onWebSocketMessage,
      onConnectionStatus: overlayRelay.onConnectionStatus,
    });
    const transcription: TranscriptionControl = this.parts.makeTranscriptionManager({
      onRealtimeMessage: overlayRelay.onRealtimeMessage,
      onTrackEnded: () => {
        // Only the running presentation's microphone ends it.
        if (this.running?.transcription === transcription) this.stop();
      },
      onConnectionState: (state) => {
        overlayRelay.onConnectionState(state);
        console.log('PeerConnection state changed:', state);
      },
      onDeviceUpdate: (device) => this.publish({ currentDevice: { deviceId: device.deviceId ?? '', deviceLabel: device.deviceLabel } }),
      onStaleDeviceId: (deviceId) => console.log('Stale device ID detected', deviceId),
      onSpeechTimeoutProgress: overlayRelay.onSpeechTimeoutProgress,
    });
    attempt.managers.push(translation, transcription);

    const { microphoneId, noiseReduction } = this.settings;
    const startedWith = microphoneId.get();
    const startedDenoising = noiseReduction.get();
    const startedSpeaking = this.speakerLanguage();
    const common = { sessionId: PAGE_SESSION_ID, authToken, backendUrl: BACKEND_BASE_URL };
    const run = (manager: Stoppable, start: Promise<void>) =>
      start.then(
        // Ended meanwhile: its stop went out while it started, which a manager takes at any point.
        () => {},
        (error: unknown) => {
          // A start that was ended fails for that reason: nothing to tell the presenter.
          if (attempt.ended) return;
          this.endStart(attempt, manager);
          message(failureText(error), { title: 'Unable to start recording', kind: 'error' }).catch((e: unknown) =>
            console.error('Failed to show the start failure:', e),
          );
        },
      );
    await Promise.all([
      run(translation, translation.startSession({ ...common, languages: this.translationLanguages() })),
      run(
        transcription,
        transcription.startSession({
          ...common,
          realtimeCallsUrl: REALTIME_CALLS_URL,
          speakerLanguage: startedSpeaking,
          deviceId: startedWith,
          noiseReduction: startedDenoising,
        }),
      ),
    ]);
    if (attempt.ended) return 'failed';

    this.attempt = null;
    const limit = this.settings.maxSpeechTimeMs.get();
    if (limit !== null) transcription.setSpeechTimeoutMs(limit);
    this.record({ translation, transcription });
    // A microphone chosen while the start ran (such as one the selector found again meanwhile) had
    // no running recorder to change; it is applied now.
    const chosen = microphoneId.get();
    if (chosen !== startedWith) void this.setMicrophone(chosen ?? '');
    // A noise reduction chosen since the service was asked for the session goes to the recorder now;
    // it holds it until the service has reported its session, like the speaker language.
    const denoising = noiseReduction.get();
    if (this.running && denoising !== startedDenoising) {
      transcription.setNoiseReduction(denoising).catch((error: unknown) => console.error('Failed to update noise reduction:', error));
    }
    this.publish({ starting: false });
    return this.running ? 'started' : 'failed';
  }

  /**
   * Ends a start before it is recorded, whatever ends it (a failed part, a stop, the screen or the
   * main window going, nothing left to show): every manager is stopped at once, settled or not, so no
   * stream, call, registration or microphone waits for the slowest part. `failed` is the one whose
   * own start failed; it has nothing to stop.
   */
  private endStart(attempt: Attempt, failed?: Stoppable): void {
    if (attempt.ended) return;
    attempt.ended = true;
    for (const manager of attempt.managers) if (manager !== failed) manager.stopSession();
    // What the service reported to this start belongs to it: the next presentation's overlays must
    // not hear it.
    forgetSessionReport();
    if (this.attempt === attempt) {
      this.attempt = null;
      this.publish({ starting: false });
    }
  }

  /** Stops the transcription, then the translation; then the ready answer and the overlays go. */
  stop(): void {
    if (this.attempt) this.endStart(this.attempt);
    const running = this.running;
    if (!running || this.closing) return;
    running.transcription.stopSession();
    running.translation.stopSession();
    this.running = null;
    this.stopAnswering?.();
    this.stopAnswering = null;
    this.overlays().updateLanguages([]);
    this.overlays().setShowTranscriptionOverlay(false);
    this.publish({ presenting: false });
  }

  setSpeakerLanguage(code: string): void {
    const changed = this.settings.speakerLanguage.set(code);
    this.parts.settings.setSpeakerLanguage(code).catch((error: unknown) => console.error('Failed to save speaker language:', error));
    if (changed) this.running?.transcription.updateSpeakerLanguage(this.speakerLanguage());
  }

  setTranslationLanguages(codes: readonly string[]): void {
    this.settings.translationLanguages.set(codes);
    this.parts.settings.setSelectedLanguages(codes).catch((error: unknown) => console.error('Failed to save translation languages:', error));
    this.followTranslationLanguages();
    this.stopWhenNothingToShow();
  }

  setShowTranscriptionOverlay(show: boolean): void {
    this.settings.showTranscriptionOverlay.set(show);
    this.parts.settings.setShowTranscriptionOverlay(show).catch((error: unknown) => console.error('Failed to save the caption overlay setting:', error));
    this.followCaptionOverlay();
    this.stopWhenNothingToShow();
  }

  /** The selector stores the choice itself; an empty id is the default microphone. */
  async setMicrophone(deviceId: string): Promise<void> {
    this.settings.microphoneId.set(deviceId || null);
    const running = this.running;
    if (!running) return;
    try {
      await running.transcription.setAudioDevice(deviceId);
    } catch (error) {
      try {
        await message(failureText(error), { title: 'Unable to switch microphone', kind: 'error' });
      } catch (dialogError) {
        console.error('Failed to show the microphone failure:', dialogError);
      }
    }
  }

  setNoiseReduction(mode: NoiseReduction): Promise<void> {
    this.settings.noiseReduction.set(mode);
    return this.saveThenApply(
      this.parts.settings.setNoiseReduction(mode),
      'Failed to save noise reduction:',
      (manager) => manager.setNoiseReduction(mode),
      'Failed to update noise reduction:',
    );
  }

  setMaxSpeechTimeMs(ms: number | null): Promise<void> {
    this.settings.maxSpeechTimeMs.set(ms);
    return this.saveThenApply(
      this.parts.settings.setMaxSpeechTimeMs(ms),
      'Failed to save the maximum speech time:',
      (manager) => manager.setSpeechTimeoutMs(ms),
      'Failed to update speech timeout:',
    );
  }

  // Saved first (write and save awaited), then applied to the running presentation; a refusal
  // there is only logged, and the new choice stays.
  private async saveThenApply(save: Promise<void>, saveFailure: string, apply: (manager: TranscriptionControl) => unknown, applyFailure: string) {
    try {
      await save;
    } catch (error) {
      console.error(saveFailure, error);
    }
    const running = this.running;
    if (!running) return;
    try {
      await apply(running.transcription);
    } catch (error) {
      console.error(applyFailure, error);
    }
  }

  /** What follows a recorded start, in this order: the ready answer, the translation overlays, the speaker language, the caption overlay. */
  private record(running: Running): void {
    this.running = running;
    this.stopAnswering = answerOverlayAnnouncements({
      queryConnectionStatus: () => running.translation.queryConnectionStatus(),
      queryConnectionState: () => running.transcription.queryConnectionState(),
    });
    this.followTranslationLanguages();
    running.transcription.updateSpeakerLanguage(this.speakerLanguage());
    this.followCaptionOverlay();
    this.publish({ presenting: true });
    this.stopWhenNothingToShow();
  }

  private followTranslationLanguages(): void {
    if (!this.running) return;
    const codes = this.translationLanguages();
    this.running.translation.updateLanguages(codes);
    this.overlays().updateLanguages(codes.map((code) => ({ code, name: this.overlayName(code) })));
  }

  private followCaptionOverlay(): void {
    if (this.running) this.overlays().setShowTranscriptionOverlay(this.settings.showTranscriptionOverlay.get());
  }

  private stopWhenNothingToShow(): void {
    if (!this.somethingToShow()) this.stop();
  }

  private publish(change: Partial<PresentationStatus>): void {
    this.status.set({ ...this.status.get(), ...change });
  }

  /** One overlay manager for the life of the screen, made on first use. */
  private overlays(): OverlayControl {
    return (this.overlayManager ??= this.parts.makeOverlayManager({
      onDestroyTranslation: (code) =>
        this.setTranslationLanguages(this.settings.translationLanguages.get().filter((c) => languageKey(c) !== languageKey(code))),
      onDestroyTranscription: () => this.setShowTranscriptionOverlay(false),
    }));
  }

  // The stored choices replace the initial values once all are read; a running presentation follows them.
  private load(stored: StoredSettings): void {
    const { settings } = this;
    settings.translationLanguages.set(stored.translationLanguages);
    const speakerChanged = settings.speakerLanguage.set(stored.speakerLanguage);
    settings.microphoneId.set(stored.microphoneId);
    settings.showTranscriptionOverlay.set(stored.showTranscriptionOverlay);
    settings.noiseReduction.set(stored.noiseReduction);
    settings.maxSpeechTimeMs.set(stored.maxSpeechTimeMs);
    this.followTranslationLanguages();
    if (speakerChanged) this.running?.transcription.updateSpeakerLanguage(this.speakerLanguage());
    this.followCaptionOverlay();
    this.stopWhenNothingToShow();
  }

  // A close request of the main window: overlays destroyed (at most CLOSE_WAIT_MS waited for), then
  // the main window itself. The presentation is not stopped; its connections end with the page.
  private takeCloseRequests(): UnlistenFn {
    const main = new WindowHandle(MAIN_WINDOW);
    const stop = main.onCloseRequested((event) => {
      this.closing = true;
      // A start under way is no running presentation: it is undone, so nothing it opened outlives
      // the window should the page linger.
      if (this.attempt) this.endStart(this.attempt);
      const overlaysGone = this.overlays().onCloseRequested().catch(() => {});
      let timer: ReturnType<typeof setTimeout> | undefined;
      const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, CLOSE_WAIT_MS)));
      event.preventDefault();
      void Promise.race([overlaysGone, waited])
        .then(() => {
          clearTimeout(timer);
          return main.destroy();
        })
        .catch((error: unknown) => console.error('Failed to destroy the main window:', error));
    });
    stop.registered.catch((error: unknown) => console.error('Error subscribing to onCloseRequested', error));
    return stop;
  }
}
