/**
 * The realtime speech link: captures the microphone, opens a WebRTC call with the realtime speech
 * service (one audio track plus the "oai-events" data channel), keeps the call registered with the
 * backend, enforces the maximum speech time and reconnects after failures. One recorder serves one
 * presentation; once stopped it is not started again.
 *
 * The parts live in ./recorder (the microphone, the call, the reconnection loop, the speech time
 * limit and the service's event forms); this class holds the recorder's state and wires them up.
 */
import { scrubText } from '../frame/scrubSecrets';
import type {
  AudioRecorderStartOptions,
  DeviceRecord,
  NoiseReductionMode,
  RealtimeCallbacks,
  RealtimeSessionParams,
  TurnDetection,
} from './realtimeTypes';
import { closeLink, connectCall, openLink, stoppedError, type ConnectArgs, type RealtimeLink } from './recorder/connection';
import { Microphone } from './recorder/microphone';
import { ReconnectionLoop } from './recorder/reconnection';
import type { RegistrationCleanup } from './recorder/registerRealtimeCall';
import {
  isObject,
  parseServiceFrame,
  reportedAudioInput,
  reportedCallSettings,
  reportedTurnDetection,
  sessionUpdate,
  transcriptionFor,
} from './recorder/serviceEvents';
import { SpeechTimeLimit } from './recorder/speechTimeLimit';

/** How much of the realtime service's error text is looked at, and how much of it the log keeps. */
const SERVICE_ERROR_SCAN_CHARS = 2000;
export const SERVICE_ERROR_TEXT_CHARS = 200;
const SERVICE_ERROR_CODE = /^[A-Za-z0-9_.-]{1,64}$/;

/**
 * The log line for the realtime service's "error" event: its code, and its text scrubbed, on one
 * line without control or direction marks, and cut short. The text may repeat what was sent (keys, the presenter's words), and it comes
 * from outside: it is no line to write out whole.
 */
export function serviceErrorLine(error: Record<string, unknown>): string {
  const code = typeof error.code === 'string' && SERVICE_ERROR_CODE.test(error.code) ? error.code : 'unknown';
  const message = typeof error.message === 'string' ? error.message : '';
  // eslint-disable-next-line no-control-regex
  const text = scrubText(message.slice(0, SERVICE_ERROR_SCAN_CHARS)).replace(/[\u0000-\u001f\u007f-\u009f\u200e\u200f\u2028-\u202e\u2066-\u2069]+/g, ' ');
  const cut = Array.from(text);
  return `AudioRecorder: service error ${code}: ` + (cut.length > SERVICE_ERROR_TEXT_CHARS ? cut.slice(0, SERVICE_ERROR_TEXT_CHARS).join('') + '…' : text);
}

/** Speaker language (none: automatic detection) and noise reduction, each only when chosen. */
interface HeldChoices {
  speakerLanguage?: { code: string | null | undefined };
  noiseReduction?: NoiseReductionMode;
}

export class AudioRecorder {
  private readonly callbacks: RealtimeCallbacks;
  private link: RealtimeLink;
  private readonly microphone: Microphone;
  private readonly speechLimit: SpeechTimeLimit;
  private readonly reconnection = new ReconnectionLoop();
  private isRecording = false;
  /** Set for good by stop and by the end of the track: late answers of attempts keep nothing. */
  private closed = false;
  private cleanupServer: RegistrationCleanup | undefined;
  /** Kept after a successful connect, for reconnections. */
  private sessionParams: RealtimeSessionParams | undefined;
  /** Kept as the service reported it, whatever its form; readers check the members they use. */
  private realtimeAudioConfigInput: unknown;
  /** The speaker language and noise reduction the start asked for. */
  private startChoices: HeldChoices = {};
  /** Whether the service has reported its session on the current link. */
  private linkReported = false;
  /**
   * Choices made while the current link had no session report: sent once it has one, merged into
   * what the service reports then, so its own transcription settings (model, prompt) stay.
   */
  private held: HeldChoices = {};

  constructor(callbacks: RealtimeCallbacks) {
    this.callbacks = callbacks;
    this.microphone = new Microphone({
      callbacks,
      peerConnection: () => this.link.pc,
      isRecording: () => this.isRecording,
      trackEnded: () => this.handleTrackEnded(),
    });
    this.speechLimit = new SpeechTimeLimit(callbacks, () => this.sendClientEvent({ type: 'input_audio_buffer.commit' }));
    this.link = this.openLink();
  }

  // ---- owner operations ------------------------------------------------------------------------

  async start(options: AudioRecorderStartOptions): Promise<void> {
    this.startChoices = { speakerLanguage: { code: options.speakerLanguage }, noiseReduction: options.noiseReduction };
    try {
      await this.startAudio(options.deviceId);
      await this.connect(
        {
          backendUrl: options.backendUrl,
          realtimeCallsUrl: options.realtimeCallsUrl,
          authToken: options.authToken,
          sessionId: options.sessionId,
          // At the first start "no language" is left out; only a reported null is sent as null.
          speakerLanguage: options.speakerLanguage ?? undefined,
          turnDetection: options.turnDetection,
          noiseReduction: options.noiseReduction,
        },
        false,
      );
    } catch (error) {
      // A failed start leaves the recorder closed for good.
      this.isRecording = false;
      this.closed = true;
      this.microphone.release();
      closeLink(this.link);
      this.endRegistration();
      throw error;
    }
  }

  stop(): void {
    this.reconnection.cancel();
    this.sessionParams = undefined;
    this.isRecording = false;
    this.closed = true;
    console.log('AudioRecorder: Stopping recording');
    this.microphone.release();
    this.endRegistration();
    this.speechLimit.cancelSyntheticStart();
    this.speechLimit.clear();
    closeLink(this.link);
  }

  switchDevice(deviceId: string | null | undefined): Promise<void> {
    return this.microphone.switchTo(deviceId);
  }

  /** Held until the service has reported its session on the current link. */
  setSpeakerLanguage(code: string | null | undefined): void {
    if (!this.linkReported) {
      this.held.speakerLanguage = { code };
      return;
    }
    this.sendClientEvent(sessionUpdate({ transcription: transcriptionFor(this.realtimeAudioConfigInput, code) }));
  }

  setTurnDetection(turnDetection: TurnDetection): void {
    const dc = this.link.dc;
    if (dc.readyState !== 'open') {
      console.warn('attempting to send turnDetection while dataChannel is in readyState: ' + dc.readyState);
      return;
    }
    dc.send(JSON.stringify(sessionUpdate({ turn_detection: turnDetection })));
    console.log('Updated turn detection to: ' + turnDetection?.type);
  }

  /** Held until the service has reported its session on the current link. */
  setNoiseReduction(mode: NoiseReductionMode): void {
    if (!this.linkReported) {
      this.held.noiseReduction = mode;
      return;
    }
    const dc = this.link.dc;
    if (dc.readyState !== 'open') {
      console.warn('attempting to send noiseReduction while dataChannel is in readyState: ' + dc.readyState);
      return;
    }
    const noiseReduction = mode === 'off' ? null : { type: mode };
    dc.send(JSON.stringify(sessionUpdate({ noise_reduction: noiseReduction })));
    console.log('Updated noise reduction to: ' + mode);
  }

  /** Takes effect at the next speech timer; a running one keeps its limit. */
  setSpeechTimeoutMs(ms: number | null | undefined): void {
    this.speechLimit.setLimitMs(ms);
  }

  setMute(muted: boolean): void {
    this.microphone.setMute(muted);
  }

  isMuted(): boolean {
    return this.microphone.isMuted();
  }

  isActive(): boolean {
    return this.isRecording;
  }

  getCurrentDevice(): DeviceRecord {
    return this.microphone.currentDevice();
  }

  queryConnectionState(): RTCPeerConnectionState {
    return this.link.pc.connectionState;
  }

  // ---- the recorder's life ---------------------------------------------------------------------

  private async startAudio(deviceId: string | null | undefined): Promise<void> {
    try {
      await this.microphone.open(deviceId);
      if (this.closed) throw stoppedError();
      this.microphone.addTrackTo(this.link.pc);
      this.isRecording = true;
      console.log('AudioRecorder: Started recording');
      this.callbacks.onDeviceUpdate?.(this.microphone.currentDevice());
    } catch (error) {
      console.error('AudioRecorder: Error starting recording:', error);
      this.microphone.release();
      throw error;
    }
  }

  private handleTrackEnded(): void {
    this.speechLimit.cancelSyntheticStart();
    this.callbacks.onTrackEnded();
    this.microphone.release();
    this.isRecording = false;
    this.closed = true;
    this.reconnection.cancel();
    closeLink(this.link);
    this.endRegistration();
  }

  private async connect(args: ConnectArgs, iceRestart: boolean): Promise<void> {
    const cleanup = await connectCall(this.link.pc, args, iceRestart, () => this.closed);
    if (this.closed) {
      cleanup();
      throw stoppedError();
    }
    this.cleanupServer = cleanup;
    this.sessionParams = {
      backendUrl: args.backendUrl,
      realtimeCallsUrl: args.realtimeCallsUrl,
      authToken: args.authToken,
      sessionId: args.sessionId,
    };
  }

  /** A new call on a new connection, asking for the settings the service reported last. */
  private async attemptReconnection(): Promise<void> {
    const params = this.sessionParams;
    if (this.reconnection.isRunning() || !this.isRecording || !params) return;
    console.log('Attempting reconnection');
    this.endRegistration();
    closeLink(this.link);
    this.link = this.openLink();
    this.microphone.addTrackTo(this.link.pc);
    const turnDetection = reportedTurnDetection(this.realtimeAudioConfigInput);
    await this.reconnection.run(() => this.connect({ ...params, turnDetection, ...this.choicesForNewLink() }, false));
  }

  private endRegistration(): void {
    const cleanup = this.cleanupServer;
    this.cleanupServer = undefined;
    cleanup?.();
  }

  /**
   * What a new link asks for: the settings the service reported last (before any report, those the
   * start asked for), with the choices no report has taken up yet in their place.
   */
  private choicesForNewLink(): { speakerLanguage?: string | null; noiseReduction?: string | null } {
    const base =
      this.realtimeAudioConfigInput === undefined
        ? { speakerLanguage: this.startChoices.speakerLanguage?.code ?? undefined, noiseReduction: this.startChoices.noiseReduction }
        : reportedCallSettings(this.realtimeAudioConfigInput);
    const { speakerLanguage, noiseReduction } = this.held;
    return {
      speakerLanguage: speakerLanguage ? (speakerLanguage.code ?? undefined) : base.speakerLanguage,
      noiseReduction: noiseReduction ?? base.noiseReduction,
    };
  }

  /** The first report on a link: the choices held for it go out now, those it already holds excepted. */
  private sendHeldChoices(): void {
    const { speakerLanguage, noiseReduction } = this.held;
    this.held = {};
    // A report without audio settings says nothing of what the service holds: everything goes.
    const known = this.realtimeAudioConfigInput !== undefined;
    const reported = reportedCallSettings(this.realtimeAudioConfigInput);
    if (noiseReduction !== undefined && !(known && (reported.noiseReduction ?? 'off') === noiseReduction)) {
      this.setNoiseReduction(noiseReduction);
    }
    if (speakerLanguage && !(known && (reported.speakerLanguage ?? undefined) === (speakerLanguage.code ?? undefined))) {
      this.setSpeakerLanguage(speakerLanguage.code);
    }
  }

  private openLink(): RealtimeLink {
    this.linkReported = false;
    return openLink({
      onState: (state) => {
        if (state === 'failed' && !this.reconnection.isRunning() && this.isRecording) {
          void this.attemptReconnection();
        }
        this.callbacks.onConnectionState?.(state);
      },
      onMessage: (data) => this.handleMessage(data),
    });
  }

  // ---- service events --------------------------------------------------------------------------

  private sendClientEvent(event: { type: string }): void {
    const dc = this.link.dc;
    if (dc.readyState === 'open') {
      dc.send(JSON.stringify(event));
      return;
    }
    console.warn('attempting to send ' + event.type + ' while dataChannel is in readyState: ' + dc.readyState);
  }

  private handleMessage(data: unknown): void {
    const event = parseServiceFrame(data);
    if (!event) return;
    console.log(`[${String(event.type)}]:`, event);

    switch (event.type) {
      case 'error': {
        const error = isObject(event.error) ? event.error : {};
        console.error(serviceErrorLine(error));
        this.speechLimit.serviceError(error.code);
        if (error.code === 'session_expired') void this.attemptReconnection();
        break;
      }
      case 'session.updated':
      case 'session.created': {
        const reported = reportedAudioInput(event);
        if (reported) {
          console.log('Update realtimeAudioConfig');
          this.realtimeAudioConfigInput = reported.input;
        } else {
          console.warn('Message ' + event.type + ' was missing event.session.audio');
        }
        if (!this.linkReported) {
          this.linkReported = true;
          this.sendHeldChoices();
        }
        break;
      }
      case 'input_audio_buffer.speech_started':
        this.speechLimit.speechStarted();
        break;
      case 'input_audio_buffer.committed':
        this.speechLimit.committed();
        break;
      case 'conversation.item.added':
        this.speechLimit.itemAdded();
        break;
    }
    this.callbacks.onRealtimeMessage(event);
  }
}
