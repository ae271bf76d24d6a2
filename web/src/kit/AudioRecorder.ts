/**
 * The realtime speech link: captures the microphone, opens a WebRTC call with the realtime speech
 * service (one audio track plus the "oai-events" data channel), keeps the call registered with the
 * backend, enforces the maximum speech time and reconnects after failures. One recorder serves one
 * presentation; once stopped it is not started again.
 */
import { isStaleDeviceError } from './isStaleDeviceError';
import type {
  AudioRecorderStartOptions,
  DeviceRecord,
  NoiseReductionMode,
  RealtimeAudioConfigInput,
  RealtimeCallbacks,
  RealtimeEvent,
  RealtimeSessionParams,
  TranscriptionSettings,
  TurnDetection,
} from './realtimeTypes';
import { registerRealtimeCall, type RegistrationCleanup } from './registerRealtimeCall';

export const DATA_CHANNEL_LABEL = 'oai-events';
export const SPEECH_PROGRESS_PERIOD_MS = 500;
export const SYNTHETIC_SPEECH_STARTED_DELAY_MS = 10;
export const MAX_RECONNECT_WAIT_MS = 15000;
export const DEFAULT_TRANSCRIPTION_MODEL = 'gpt-4o-transcribe';
const FAKE_ID = { item_id: 'item_id_fake', event_id: 'event_id_fake' } as const;

/**
 * Wait before the next reconnection attempt after `failures` failed ones (the first failure is
 * retried at once): 500 ms, doubling with every further failure, at most 15 s.
 */
export function reconnectWaitMs(failures: number): number {
  if (failures < 2) return 0;
  return Math.min(MAX_RECONNECT_WAIT_MS, 500 * 2 ** Math.min(failures - 2, 10));
}

function captureConstraints(deviceId: string | null | undefined): MediaStreamConstraints {
  return {
    audio: {
      sampleRate: 16000,
      channelCount: 1,
      echoCancellation: true,
      noiseSuppression: true,
      ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
    },
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Thrown by an attempt that finished after the recorder was stopped; it keeps nothing. */
const stoppedError = () => new Error('Recording was stopped');

interface ConnectArgs extends RealtimeSessionParams {
  speakerLanguage?: string | null;
  turnDetection?: TurnDetection | null;
  noiseReduction?: string | null;
}

export class AudioRecorder {
  private readonly callbacks: RealtimeCallbacks;
  private peerConnection: RTCPeerConnection;
  private dc: RTCDataChannel;
  private stream: MediaStream | undefined;
  private currentDeviceId: string | null | undefined;
  private isRecording = false;
  private isMutedState = false;
  private ephemeralKey: string | undefined;
  private cleanupServer: RegistrationCleanup | undefined;
  private sessionParams: RealtimeSessionParams | undefined;
  /** Kept as the service reported it, whatever its form; readers check the members they use. */
  private realtimeAudioConfigInput: unknown;
  private isAttemptingRecovery = false;
  private speechTimeoutMs: number | null = null;
  private speechTimerId: ReturnType<typeof setTimeout> | undefined;
  private speechProgressIntervalId: ReturnType<typeof setInterval> | undefined;
  private speechTimeoutStartTime: number | undefined;
  private needsSyntheticSpeechStarted = false;
  /** The pending synthetic speech-started event; stop and the end of the track cancel it. */
  private syntheticSpeechStartedTimer: ReturnType<typeof setTimeout> | undefined;
  /** Set for good by stop and by the end of the track: late answers of attempts keep nothing. */
  private closed = false;
  /** Ends the wait between reconnection attempts early when the recorder stops. */
  private wakeRecovery: (() => void) | undefined;
  private readonly trackEndedListener = () => this.handleTrackEnded();

  constructor(callbacks: RealtimeCallbacks) {
    this.callbacks = callbacks;
    this.peerConnection = this.initPeerConnection();
    this.dc = this.initDataChannel(this.peerConnection);
  }

  // ---- owner operations ------------------------------------------------------------------------

  async start(options: AudioRecorderStartOptions): Promise<void> {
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
      this.cleanupStream();
      this.closePeerConnection();
      this.endRegistration();
      throw error;
    }
  }

  stop(): void {
    this.isAttemptingRecovery = false;
    this.wakeRecovery?.();
    this.sessionParams = undefined;
    this.isRecording = false;
    this.closed = true;
    console.log('AudioRecorder: Stopping recording');
    this.cleanupStream();
    this.endRegistration();
    this.cancelSyntheticSpeechStarted();
    this.clearSpeechTimeout();
    this.closePeerConnection();
  }

  async switchDevice(deviceId: string | null | undefined): Promise<void> {
    if (!this.isRecording) {
      console.warn('Cannot switch device when not recording');
      return;
    }
    console.log('Switching audio device to: ' + deviceId);
    const previousDeviceId = this.currentDeviceId;
    const previousStream = this.stream;
    let newStream: MediaStream | undefined;
    try {
      const sender = this.peerConnection.getSenders()[0];
      if (!sender) throw new Error('No RTCRtpSender found');
      newStream = await navigator.mediaDevices.getUserMedia(captureConstraints(deviceId));
      // The presentation may have stopped while the device was opening.
      if (!this.isRecording) return this.abandonSwitch(newStream);
      const track = newStream.getAudioTracks()[0];
      if (!track) throw new Error('Failed to capture the audio from your microphone.');
      previousStream?.getTracks().forEach((t) => t.removeEventListener('ended', this.trackEndedListener));
      track.addEventListener('ended', this.trackEndedListener);
      track.enabled = !this.isMutedState;
      try {
        // A reconnection during the wait has made a new connection: its sender takes the track.
        await (this.peerConnection.getSenders()[0] ?? sender).replaceTrack(track);
      } catch (error) {
        if (!this.isRecording) return this.abandonSwitch(newStream);
        // The previous track stays in use, so it keeps its reaction to being unplugged.
        track.removeEventListener('ended', this.trackEndedListener);
        previousStream?.getAudioTracks()[0]?.addEventListener('ended', this.trackEndedListener);
        throw error;
      }
      // ...or while the track was being replaced: the new microphone must not stay open.
      if (!this.isRecording) return this.abandonSwitch(newStream);
      previousStream?.getTracks().forEach((t) => t.stop());
      this.stream = newStream;
      this.currentDeviceId = deviceId;
      console.log('Successfully switched audio device');
      this.callbacks.onDeviceUpdate?.(this.getCurrentDevice());
    } catch (error) {
      console.error('Failed to switch audio device:', error);
      // A stream opened for a failed switch belongs to nobody: release the microphone at once.
      if (newStream && newStream !== this.stream) newStream.getTracks().forEach((t) => t.stop());
      if (previousDeviceId && previousDeviceId !== deviceId) {
        console.log('Attempting to restore previous device...');
        await this.switchDevice(previousDeviceId);
      }
      throw error;
    }
  }

  /** A switch that finds the recording stopped closes what it opened and reports nothing. */
  private abandonSwitch(stream: MediaStream): void {
    stream.getTracks().forEach((track) => {
      track.removeEventListener('ended', this.trackEndedListener);
      track.stop();
    });
    console.warn('Microphone switch abandoned: recording has stopped');
  }

  setSpeakerLanguage(code: string | null | undefined): void {
    let transcription: TranscriptionSettings;
    const input: unknown = this.realtimeAudioConfigInput;
    if (input === undefined || input === null) {
      console.warn('Setting speaker language without an existing realtimeAudioConfign configuration');
      transcription = { language: code ?? undefined, model: DEFAULT_TRANSCRIPTION_MODEL };
    } else {
      const reported = isObject(input) && isObject(input.transcription) ? input.transcription : {};
      transcription = { ...reported, language: code ?? undefined };
    }
    if (!code) delete transcription.language;
    this.sendClientEvent(this.sessionUpdate({ transcription }));
  }

  setTurnDetection(turnDetection: TurnDetection): void {
    if (this.dc.readyState !== 'open') {
      console.warn('attempting to send turnDetection while dataChannel is in readyState: ' + this.dc.readyState);
      return;
    }
    this.dc.send(JSON.stringify(this.sessionUpdate({ turn_detection: turnDetection })));
    console.log('Updated turn detection to: ' + turnDetection?.type);
  }

  setNoiseReduction(mode: NoiseReductionMode): void {
    if (this.dc.readyState !== 'open') {
      console.warn('attempting to send noiseReduction while dataChannel is in readyState: ' + this.dc.readyState);
      return;
    }
    const noiseReduction = mode === 'off' ? null : { type: mode };
    this.dc.send(JSON.stringify(this.sessionUpdate({ noise_reduction: noiseReduction })));
    console.log('Updated noise reduction to: ' + mode);
  }

  /** Takes effect at the next speech timer; a running one keeps its limit. */
  setSpeechTimeoutMs(ms: number | null | undefined): void {
    this.speechTimeoutMs = ms ?? null;
  }

  setMute(muted: boolean): void {
    this.isMutedState = muted;
    if (!this.stream) {
      console.warn('Cannot unmute: no active stream');
      return;
    }
    const track = this.stream.getAudioTracks()[0];
    if (track) track.enabled = !muted;
    console.log(muted ? 'Microphone muted' : 'Microphone unmuted');
  }

  isMuted(): boolean {
    return this.isMutedState;
  }

  isActive(): boolean {
    return this.isRecording;
  }

  getCurrentDevice(): DeviceRecord {
    const track = this.stream?.getAudioTracks()[0];
    if (!track) return { deviceLabel: 'No device' };
    const deviceId = track.getSettings().deviceId ?? this.currentDeviceId ?? undefined;
    return { ...(deviceId ? { deviceId } : {}), deviceLabel: track.label || 'Unknown device' };
  }

  queryConnectionState(): RTCPeerConnectionState {
    return this.peerConnection.connectionState;
  }

  // ---- capture ---------------------------------------------------------------------------------

  private async startAudio(deviceId: string | null | undefined): Promise<void> {
    console.log('[AudioRecorder] start with device ' + deviceId);
    this.currentDeviceId = deviceId;
    this.setMute(false);
    try {
      this.stream = await this.startWithFallback(deviceId);
      const track = this.stream.getAudioTracks()[0];
      if (!track || track.readyState === 'ended') {
        throw new Error('Failed to capture the audio from your microphone.');
      }
      if (this.closed) throw stoppedError();
      track.addEventListener('ended', this.trackEndedListener);
      this.peerConnection.addTrack(track, this.stream);
      this.isRecording = true;
      console.log('AudioRecorder: Started recording');
      this.callbacks.onDeviceUpdate?.(this.getCurrentDevice());
    } catch (error) {
      console.error('AudioRecorder: Error starting recording:', error);
      this.cleanupStream();
      throw error;
    }
  }

  private async startWithFallback(deviceId: string | null | undefined): Promise<MediaStream> {
    try {
      return await navigator.mediaDevices.getUserMedia(captureConstraints(deviceId));
    } catch (error) {
      if (!deviceId || !isStaleDeviceError(error)) throw error;
      this.currentDeviceId = undefined;
      console.log('Device ID (' + deviceId + ') is invalid. Falling back to default device');
      this.callbacks.onStaleDeviceId?.(deviceId);
      return await navigator.mediaDevices.getUserMedia(captureConstraints(undefined));
    }
  }

  private cleanupStream(): void {
    if (!this.stream) return;
    this.stream.getTracks().forEach((track) => {
      track.removeEventListener('ended', this.trackEndedListener);
      track.stop();
    });
    if (this.peerConnection.signalingState !== 'closed') {
      for (const sender of this.peerConnection.getSenders()) {
        if (sender.track) this.peerConnection.removeTrack(sender);
      }
    }
    this.stream = undefined;
  }

  private handleTrackEnded(): void {
    this.cancelSyntheticSpeechStarted();
    this.callbacks.onTrackEnded();
    this.cleanupStream();
    this.isRecording = false;
    this.closed = true;
    this.isAttemptingRecovery = false;
    this.wakeRecovery?.();
    this.closePeerConnection();
    this.endRegistration();
  }

  // ---- connection ------------------------------------------------------------------------------

  private async connect(args: ConnectArgs, iceRestart: boolean): Promise<void> {
    const body: Record<string, unknown> = {};
    if (args.speakerLanguage !== undefined) body.speaker_language = args.speakerLanguage;
    if (args.turnDetection) body.turn_detection = args.turnDetection;
    if (args.noiseReduction !== undefined) body.input_audio_noise_reduction = args.noiseReduction;

    const keyStart = performance.now();
    const keyResponse = await fetch(`${args.backendUrl}/api/realtime-api-sessions`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${args.authToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    console.log('Ephemeral token request took ' + Math.round(performance.now() - keyStart) + 'ms');
    if (!keyResponse.ok) throw new Error('Failed to create session: ' + keyResponse.status);
    const keyAnswer: unknown = await keyResponse.json();
    const value = isObject(keyAnswer) ? keyAnswer.value : undefined;
    this.ephemeralKey = typeof value === 'string' && value !== '' ? value : undefined;
    if (!this.ephemeralKey) throw new Error('Cannot exchange offers without ephemeral key');
    if (this.closed) throw stoppedError();

    const callId = await this.offerExchange(args.realtimeCallsUrl, this.ephemeralKey, iceRestart);
    // An attempt that outlived stop must not register a call the presentation no longer has.
    if (this.closed) throw stoppedError();
    const cleanup = await registerRealtimeCall({
      backendUrl: args.backendUrl,
      sessionId: args.sessionId,
      authToken: args.authToken,
      callId,
      ephemeralKey: this.ephemeralKey,
    });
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

  /** Sends the offer as created (no waiting for candidates) and returns the call id. */
  private async offerExchange(realtimeCallsUrl: string, ephemeralKey: string, iceRestart: boolean): Promise<string> {
    console.log('Starting offer exchange restart');
    const pc = this.peerConnection;
    const offer = await pc.createOffer({ iceRestart });
    await pc.setLocalDescription(offer);
    const sdpStart = performance.now();
    const response = await fetch(realtimeCallsUrl, {
      method: 'POST',
      headers: { Authorization: `Bearer ${ephemeralKey}`, 'Content-Type': 'application/sdp' },
      body: offer.sdp,
    });
    console.log('OpenAI SDP request took ' + Math.round(performance.now() - sdpStart) + 'ms');
    if (!response.ok) {
      const prefix = 'OpenAI SDP request failed with status ' + response.status;
      if (response.headers.get('Content-Type') === 'application/json') {
        // A body that cannot be read or has no message still fails with the status.
        const failure: unknown = await response.json().catch(() => undefined);
        const error = isObject(failure) ? failure.error : undefined;
        const message = isObject(error) ? error.message : undefined;
        if (typeof message === 'string') throw new Error(prefix + ': ' + message);
      }
      throw new Error(prefix);
    }
    const answer = await response.text();
    await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    const callId = (response.headers.get('Location') ?? '').split('/').pop() ?? '';
    // The id becomes a path segment of the registration address: "." and ".." would move it.
    if (callId === '' || callId === '.' || callId === '..') {
      throw new Error('Failed to retrieve call ID from response');
    }
    console.log('callId', callId);
    return callId;
  }

  private async attemptReconnection(): Promise<void> {
    const params = this.sessionParams;
    if (this.isAttemptingRecovery || !this.isRecording || !params) return;
    this.isAttemptingRecovery = true;
    console.log('Attempting reconnection');
    try {
      this.endRegistration();
      this.closePeerConnection();
      this.peerConnection = this.initPeerConnection();
      this.dc = this.initDataChannel(this.peerConnection);
      const track = this.stream?.getAudioTracks()[0];
      if (this.stream && track) this.peerConnection.addTrack(track, this.stream);
      const reported = this.realtimeAudioConfigInput;
      const turnDetection = isObject(reported) && isObject(reported.turn_detection) ? (reported.turn_detection as TurnDetection) : undefined;

      let failures = 0;
      while (this.isAttemptingRecovery) {
        const input = isObject(this.realtimeAudioConfigInput) ? (this.realtimeAudioConfigInput as RealtimeAudioConfigInput) : undefined;
        try {
          await this.connect(
            {
              ...params,
              turnDetection,
              speakerLanguage: isObject(input?.transcription) ? input.transcription.language : undefined,
              noiseReduction: isObject(input?.noise_reduction) ? input.noise_reduction.type : undefined,
            },
            false,
          );
          console.log('Reconnection successful');
          break;
        } catch (error) {
          failures += 1;
          if (!this.isAttemptingRecovery) break;
          if (failures === 1) {
            console.error('Failed to reconnect, retrying.', error);
            continue;
          }
          const wait = reconnectWaitMs(failures);
          console.error('Failed to reconnect, retrying after ' + wait + 'ms', error);
          await this.sleepDuringRecovery(wait);
        }
      }
    } finally {
      this.isAttemptingRecovery = false;
    }
  }

  private sleepDuringRecovery(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        if (this.wakeRecovery === done) this.wakeRecovery = undefined;
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.wakeRecovery = done;
    });
  }

  private endRegistration(): void {
    const cleanup = this.cleanupServer;
    this.cleanupServer = undefined;
    cleanup?.();
  }

  private initPeerConnection(): RTCPeerConnection {
    const pc = new RTCPeerConnection();
    pc.onconnectionstatechange = () => {
      const state = pc.connectionState;
      console.log('PeerConnection connectionState ' + state);
      if (state === 'failed' && !this.isAttemptingRecovery && this.isRecording) {
        void this.attemptReconnection();
      }
      this.callbacks.onConnectionState?.(state);
    };
    return pc;
  }

  private initDataChannel(pc: RTCPeerConnection): RTCDataChannel {
    const dc = pc.createDataChannel(DATA_CHANNEL_LABEL);
    dc.onmessage = (event: MessageEvent) => this.handleMessage(event.data);
    return dc;
  }

  /** A connection the recorder closes itself reports nothing more: its handlers go first. */
  private closePeerConnection(): void {
    const pc = this.peerConnection;
    pc.onconnectionstatechange = null;
    this.dc.onmessage = null;
    pc.close();
  }

  // ---- service events --------------------------------------------------------------------------

  private sessionUpdate(input: Record<string, unknown>) {
    return { type: 'session.update', session: { type: 'transcription', audio: { input } } };
  }

  private sendClientEvent(event: { type: string }): void {
    if (this.dc.readyState === 'open') {
      this.dc.send(JSON.stringify(event));
      return;
    }
    console.warn('attempting to send ' + event.type + ' while dataChannel is in readyState: ' + this.dc.readyState);
  }

  private handleMessage(data: unknown): void {
    if (typeof data !== 'string') {
      console.warn('Dropping a data channel message that is not text');
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch (error) {
      console.error('Dropping a data channel message that is not JSON:', error);
      return;
    }
    if (!isObject(parsed)) {
      console.warn('Dropping a data channel message that is not a JSON object');
      return;
    }
    // An event without a text type is read by nobody here, but it is still the service's event.
    const event: RealtimeEvent = parsed;
    console.log(`[${String(event.type)}]:`, event);

    switch (event.type) {
      case 'error': {
        const error = isObject(event.error) ? event.error : {};
        console.error(error.message);
        this.needsSyntheticSpeechStarted = false;
        if (error.code === 'session_expired') {
          void this.attemptReconnection();
        } else if (error.code === 'input_audio_buffer_commit_empty') {
          console.log('sending synthetic speech_stopped event');
          this.callbacks.onRealtimeMessage({
            type: 'input_audio_buffer.speech_stopped',
            ...FAKE_ID,
            audio_end_ms: 0,
          });
        }
        break;
      }
      case 'session.updated':
      case 'session.created': {
        const session = isObject(event.session) ? event.session : undefined;
        const audio = session && isObject(session.audio) ? session.audio : undefined;
        if (audio && 'input' in audio) {
          console.log('Update realtimeAudioConfig');
          this.realtimeAudioConfigInput = audio.input;
        } else {
          console.warn('Message ' + event.type + ' was missing event.session.audio');
        }
        break;
      }
      case 'input_audio_buffer.speech_started':
        if (this.speechTimerId === undefined) this.startSpeechTimeout();
        break;
      case 'input_audio_buffer.committed':
        this.clearSpeechTimeout();
        break;
      case 'conversation.item.added':
        if (this.needsSyntheticSpeechStarted) {
          console.log('[input_audio_buffer.speech_started] Synthetic speech started event triggered');
          this.needsSyntheticSpeechStarted = false;
          this.cancelSyntheticSpeechStarted();
          this.syntheticSpeechStartedTimer = setTimeout(() => {
            this.syntheticSpeechStartedTimer = undefined;
            this.callbacks.onRealtimeMessage({
              type: 'input_audio_buffer.speech_started',
              ...FAKE_ID,
              audio_start_ms: 0,
            });
            this.startSpeechTimeout();
          }, SYNTHETIC_SPEECH_STARTED_DELAY_MS);
        }
        break;
    }
    this.callbacks.onRealtimeMessage(event);
  }

  // ---- maximum speech time ---------------------------------------------------------------------

  private cancelSyntheticSpeechStarted(): void {
    if (this.syntheticSpeechStartedTimer !== undefined) clearTimeout(this.syntheticSpeechStartedTimer);
    this.syntheticSpeechStartedTimer = undefined;
  }

  private cancelSpeechTimers(): void {
    if (this.speechTimerId !== undefined) clearTimeout(this.speechTimerId);
    if (this.speechProgressIntervalId !== undefined) clearInterval(this.speechProgressIntervalId);
    this.speechTimerId = undefined;
    this.speechProgressIntervalId = undefined;
  }

  private startSpeechTimeout(): void {
    this.cancelSpeechTimers();
    if (this.speechTimeoutMs === null) return;
    const limit = this.speechTimeoutMs;
    this.speechTimeoutStartTime = Date.now();
    const report = this.callbacks.onSpeechTimeoutProgress;
    if (report) {
      report({ remainingMs: limit, totalMs: limit });
      this.speechProgressIntervalId = setInterval(() => {
        if (this.speechTimeoutStartTime === undefined) return;
        report({ remainingMs: Math.max(0, limit - (Date.now() - this.speechTimeoutStartTime)), totalMs: limit });
      }, SPEECH_PROGRESS_PERIOD_MS);
    }
    this.speechTimerId = setTimeout(() => {
      console.log('Speech exceeded timeout (' + limit + '). Committing message.');
      this.speechTimerId = undefined;
      if (this.speechProgressIntervalId !== undefined) clearInterval(this.speechProgressIntervalId);
      this.speechProgressIntervalId = undefined;
      this.speechTimeoutStartTime = undefined;
      this.sendClientEvent({ type: 'input_audio_buffer.commit' });
      this.needsSyntheticSpeechStarted = true;
    }, limit);
  }

  private clearSpeechTimeout(): void {
    this.cancelSpeechTimers();
    this.speechTimeoutStartTime = undefined;
    this.callbacks.onSpeechTimeoutProgress?.(null);
  }
}
