/**
 * The captured microphone: opening it (with a fall-back to the default device for a stale id),
 * muting, switching to another device while the call runs, and releasing it.
 */
import { isStaleDeviceError } from '../isStaleDeviceError';
import type { DeviceRecord, RealtimeCallbacks } from '../realtimeTypes';

const captureFailure = () => new Error('Failed to capture the audio from your microphone.');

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

export interface MicrophoneHost {
  readonly callbacks: RealtimeCallbacks;
  /** The connection of the moment: a reconnection replaces it, also while a switch waits. */
  peerConnection(): RTCPeerConnection;
  isRecording(): boolean;
  /** The platform ended the track (the device was unplugged). */
  trackEnded(): void;
}

export class Microphone {
  private stream: MediaStream | undefined;
  private deviceId: string | null | undefined;
  private muted = false;
  private readonly endedListener = () => this.host.trackEnded();

  constructor(private readonly host: MicrophoneHost) {}

  /** Captures `deviceId` (none: the default device) and watches the track for its end. */
  async open(deviceId: string | null | undefined): Promise<void> {
    console.log('[AudioRecorder] start with device ' + deviceId);
    this.deviceId = deviceId;
    this.setMute(false);
    this.stream = await this.openWithFallback(deviceId);
    const track = this.stream.getAudioTracks()[0];
    if (!track || track.readyState === 'ended') throw captureFailure();
    track.addEventListener('ended', this.endedListener);
  }

  /** Sends the captured track, if any, over `pc`. */
  addTrackTo(pc: RTCPeerConnection): void {
    const track = this.stream?.getAudioTracks()[0];
    if (this.stream && track) pc.addTrack(track, this.stream);
  }

  /** Stops the tracks and takes them off the connection. */
  release(): void {
    if (!this.stream) return;
    this.stream.getTracks().forEach((track) => {
      track.removeEventListener('ended', this.endedListener);
      track.stop();
    });
    const pc = this.host.peerConnection();
    if (pc.signalingState !== 'closed') {
      for (const sender of pc.getSenders()) {
        if (sender.track) pc.removeTrack(sender);
      }
    }
    this.stream = undefined;
  }

  setMute(muted: boolean): void {
    this.muted = muted;
    if (!this.stream) {
      console.warn('Cannot unmute: no active stream');
      return;
    }
    const track = this.stream.getAudioTracks()[0];
    if (track) track.enabled = !muted;
    console.log(muted ? 'Microphone muted' : 'Microphone unmuted');
  }

  isMuted(): boolean {
    return this.muted;
  }

  currentDevice(): DeviceRecord {
    const track = this.stream?.getAudioTracks()[0];
    if (!track) return { deviceLabel: 'No device' };
    const deviceId = track.getSettings().deviceId ?? this.deviceId ?? undefined;
    return { ...(deviceId ? { deviceId } : {}), deviceLabel: track.label || 'Unknown device' };
  }

  async switchTo(deviceId: string | null | undefined): Promise<void> {
    if (!this.host.isRecording()) {
      console.warn('Cannot switch device when not recording');
      return;
    }
    console.log('Switching audio device to: ' + deviceId);
    const previousDeviceId = this.deviceId;
    const previousStream = this.stream;
    let newStream: MediaStream | undefined;
    try {
      const sender = this.host.peerConnection().getSenders()[0];
      if (!sender) throw new Error('No RTCRtpSender found');
      newStream = await navigator.mediaDevices.getUserMedia(captureConstraints(deviceId));
      // The presentation may have stopped while the device was opening.
      if (!this.host.isRecording()) return this.abandonSwitch(newStream);
      const track = newStream.getAudioTracks()[0];
      if (!track) throw captureFailure();
      previousStream?.getTracks().forEach((t) => t.removeEventListener('ended', this.endedListener));
      track.addEventListener('ended', this.endedListener);
      track.enabled = !this.muted;
      try {
        // A reconnection during the wait has made a new connection: its sender takes the track.
        await (this.host.peerConnection().getSenders()[0] ?? sender).replaceTrack(track);
      } catch (error) {
        if (!this.host.isRecording()) return this.abandonSwitch(newStream);
        // The previous track stays in use, so it keeps its reaction to being unplugged.
        track.removeEventListener('ended', this.endedListener);
        previousStream?.getAudioTracks()[0]?.addEventListener('ended', this.endedListener);
        throw error;
      }
      // ...or while the track was being replaced: the new microphone must not stay open.
      if (!this.host.isRecording()) return this.abandonSwitch(newStream);
      previousStream?.getTracks().forEach((t) => t.stop());
      this.stream = newStream;
      this.deviceId = deviceId;
      console.log('Successfully switched audio device');
      this.host.callbacks.onDeviceUpdate?.(this.currentDevice());
    } catch (error) {
      console.error('Failed to switch audio device:', error);
      // A stream opened for a failed switch belongs to nobody: release the microphone at once.
      if (newStream && newStream !== this.stream) newStream.getTracks().forEach((t) => t.stop());
      if (previousDeviceId && previousDeviceId !== deviceId) {
        console.log('Attempting to restore previous device...');
        await this.switchTo(previousDeviceId);
      }
      throw error;
    }
  }

  /** A switch that finds the recording stopped closes what it opened and reports nothing. */
  private abandonSwitch(stream: MediaStream): void {
    stream.getTracks().forEach((track) => {
      track.removeEventListener('ended', this.endedListener);
      track.stop();
    });
    console.warn('Microphone switch abandoned: recording has stopped');
  }

  private async openWithFallback(deviceId: string | null | undefined): Promise<MediaStream> {
    try {
      return await navigator.mediaDevices.getUserMedia(captureConstraints(deviceId));
    } catch (error) {
      if (!deviceId || !isStaleDeviceError(error)) throw error;
      this.deviceId = undefined;
      console.log('Device ID (' + deviceId + ') is invalid. Falling back to default device');
      this.host.callbacks.onStaleDeviceId?.(deviceId);
      return await navigator.mediaDevices.getUserMedia(captureConstraints(undefined));
    }
  }
}
