/** The owner's handle on one presentation's realtime speech link. */
import { AudioRecorder } from './AudioRecorder';
import type { NoiseReductionMode, RealtimeCallbacks, TurnDetection } from './realtimeTypes';

export interface StartSessionOptions {
  sessionId: string;
  /** The sign-in token. */
  authToken: string;
  /** The transcription backend's base address. */
  backendUrl: string;
  /** The realtime speech service's call endpoint (the complete address). */
  realtimeCallsUrl: string;
  /** A language code, or "auto" for automatic detection. */
  speakerLanguage: string;
  deviceId?: string | null;
  noiseReduction: NoiseReductionMode;
  turnDetection?: TurnDetection | null;
}

interface RunningSession {
  speakerLanguage: string | undefined;
  sessionId: string;
}

const languageOrNone = (code: string | null | undefined) => (code === 'auto' || !code ? undefined : code);

export class SessionManager {
  private readonly callbacks: RealtimeCallbacks;
  private readonly audioRecorder: AudioRecorder;
  private session: RunningSession | undefined;

  constructor(callbacks: RealtimeCallbacks) {
    this.callbacks = callbacks;
    console.log('SessionManager initialized');
    this.audioRecorder = new AudioRecorder(this.callbacks);
  }

  async startSession(options: StartSessionOptions): Promise<void> {
    const speakerLanguage = languageOrNone(options.speakerLanguage);
    this.session = { speakerLanguage, sessionId: options.sessionId };
    try {
      console.log('Starting audio recorder...');
      await this.audioRecorder.start({
        deviceId: options.deviceId,
        backendUrl: options.backendUrl,
        realtimeCallsUrl: options.realtimeCallsUrl,
        authToken: options.authToken,
        sessionId: options.sessionId,
        speakerLanguage,
        turnDetection: options.turnDetection,
        noiseReduction: options.noiseReduction,
      });
      console.log('Successfully started recording session');
    } catch (error) {
      this.session = undefined;
      throw error;
    }
  }

  stopSession(): void {
    if (!this.session) return;
    this.audioRecorder.stop();
    this.session = undefined;
    console.log('Stopped recording session');
  }

  updateSpeakerLanguage(code: string): void {
    if (!this.session) return;
    const speakerLanguage = languageOrNone(code);
    this.session = { ...this.session, speakerLanguage };
    this.audioRecorder.setSpeakerLanguage(speakerLanguage);
  }

  async setAudioDevice(deviceId: string): Promise<void> {
    if (!this.audioRecorder.isActive()) {
      console.warn('Cannot set audio device: no active recording');
      throw new Error('No active recording');
    }
    await this.audioRecorder.switchDevice(deviceId);
  }

  async setNoiseReduction(mode: NoiseReductionMode): Promise<void> {
    if (!this.audioRecorder.isActive()) throw new Error('No active recording');
    this.audioRecorder.setNoiseReduction(mode);
  }

  setSpeechTimeoutMs(ms: number | null | undefined): void {
    this.audioRecorder.setSpeechTimeoutMs(ms);
  }

  setTurnDetection(turnDetection: TurnDetection): void {
    this.audioRecorder.setTurnDetection(turnDetection);
  }

  setMute(muted: boolean): void {
    this.audioRecorder.setMute(muted);
  }

  queryConnectionState(): RTCPeerConnectionState {
    return this.audioRecorder.queryConnectionState();
  }
}
