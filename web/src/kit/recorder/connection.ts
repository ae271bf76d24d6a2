/**
 * One call with the realtime speech service: the peer connection with its data channel, the
 * ephemeral key from the backend, the offer exchange and the call's registration with the session.
 */
import type { RealtimeSessionParams, TurnDetection } from '../realtimeTypes';
import { registerRealtimeCall, type RegistrationCleanup } from './registerRealtimeCall';
import { MAX_ID_LENGTH } from '../payloadFields';
import { isObject } from './serviceEvents';

export const DATA_CHANNEL_LABEL = 'oai-events';

export interface ConnectArgs extends RealtimeSessionParams {
  speakerLanguage?: string | null;
  turnDetection?: TurnDetection | null;
  noiseReduction?: string | null;
}

/** Thrown by an attempt that finished after the recorder was stopped; it keeps nothing. */
export const stoppedError = () => new Error('Recording was stopped');

export interface RealtimeLink {
  readonly pc: RTCPeerConnection;
  readonly dc: RTCDataChannel;
}

export interface LinkHandlers {
  onState: (state: RTCPeerConnectionState) => void;
  onMessage: (data: unknown) => void;
}

export function openLink({ onState, onMessage }: LinkHandlers): RealtimeLink {
  const pc = new RTCPeerConnection();
  pc.onconnectionstatechange = () => {
    const state = pc.connectionState;
    console.log('PeerConnection connectionState ' + state);
    onState(state);
  };
  const dc = pc.createDataChannel(DATA_CHANNEL_LABEL);
  dc.onmessage = (event: MessageEvent) => onMessage(event.data);
  return { pc, dc };
}

/** A connection the recorder closes itself reports nothing more: its handlers go first. */
export function closeLink({ pc, dc }: RealtimeLink): void {
  pc.onconnectionstatechange = null;
  dc.onmessage = null;
  pc.close();
}

/**
 * Asks the backend for a key, exchanges offers over `pc` and registers the call. Between the steps
 * an attempt that `isClosed` has overtaken stops, so it registers nothing; the caller checks once
 * more when the registration is back.
 */
export async function connectCall(
  pc: RTCPeerConnection,
  args: ConnectArgs,
  iceRestart: boolean,
  isClosed: () => boolean,
): Promise<RegistrationCleanup> {
  const ephemeralKey = await requestEphemeralKey(args);
  if (isClosed()) throw stoppedError();
  const callId = await exchangeOffer(pc, args.realtimeCallsUrl, ephemeralKey, iceRestart);
  // An attempt that outlived stop must not register a call the presentation no longer has.
  if (isClosed()) throw stoppedError();
  return registerRealtimeCall({
    backendUrl: args.backendUrl,
    sessionId: args.sessionId,
    authToken: args.authToken,
    callId,
    ephemeralKey,
  });
}

async function requestEphemeralKey(args: ConnectArgs): Promise<string> {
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
  if (typeof value !== 'string' || value === '') throw new Error('Cannot exchange offers without ephemeral key');
  return value;
}

/** Sends the offer as created (no waiting for candidates) and returns the call id. */
async function exchangeOffer(
  pc: RTCPeerConnection,
  realtimeCallsUrl: string,
  ephemeralKey: string,
  iceRestart: boolean,
): Promise<string> {
  console.log('Starting offer exchange restart');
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
  // The id becomes a path segment of the registration address: "." and ".." would move it. It goes
  // into a request every few seconds and into the logs: a text longer than any id is refused.
  if (callId === '' || callId === '.' || callId === '..' || callId.length > MAX_ID_LENGTH) {
    throw new Error('Failed to retrieve call ID from response');
  }
  console.log('callId', callId);
  return callId;
}
