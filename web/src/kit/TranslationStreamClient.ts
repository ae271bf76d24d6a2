/**
 * One WebSocket to the transcription backend's translation stream, with its connection state, the
 * last error text and an automatic reconnection after a visible 3-second countdown.
 */
import type { ConnectionState, ConnectionStatus } from './types';

export const RECONNECT_SECONDS = 3;
export const COUNTDOWN_TICK_MS = 100;

/** One message of the stream: a JSON object with a `type`. */
export interface StreamMessage {
  readonly type?: unknown;
  readonly [field: string]: unknown;
}

export type StreamMessageCallback = (message: StreamMessage) => void;
export type StreamStatusCallback = (status: ConnectionStatus) => void;

/** The stream's address for a backend base address: "wss" for an https base, "ws" otherwise. */
export function translationStreamUrl(baseUrl: string, sessionId: string, sampleRate: number, token: string): string {
  const scheme = baseUrl.startsWith('https://') ? 'wss://' : 'ws://';
  const rest = baseUrl.replace(/^https?:\/\//, '');
  return `${scheme}${rest}/ws/${sessionId}?sample_rate=${encodeURIComponent(sampleRate)}&token=${encodeURIComponent(token)}`;
}

/** The address as it may be logged: nothing of the token. */
export function maskToken(url: string): string {
  const at = url.indexOf('token=');
  return at < 0 ? url : url.slice(0, at) + 'token=***';
}

export class TranslationStreamClient {
  private socket: WebSocket | undefined;
  private connectionState: ConnectionState = 'disconnected';
  private lastError: string | undefined;
  private reconnectCountdown = 0;
  private reconnectStartTime: number | undefined;
  private reconnectDuration = RECONNECT_SECONDS * 1000;
  private countdownTimer: ReturnType<typeof setInterval> | undefined;
  private shouldAutoReconnect = true;
  private readonly onMessage: StreamMessageCallback;
  private readonly onStatus: StreamStatusCallback;
  private readonly sampleRate: number;
  private readonly sessionId: string;

  constructor(onMessage: StreamMessageCallback, onStatus: StreamStatusCallback, sampleRate: number, sessionId: string) {
    this.onMessage = onMessage;
    this.onStatus = onStatus;
    this.sampleRate = sampleRate;
    this.sessionId = sessionId;
  }

  connect(baseUrl: string, token: string): void {
    this.updateConnectionState('connecting');
    this.stopCountdown();
    const url = translationStreamUrl(baseUrl, this.sessionId, this.sampleRate, token);
    console.log('Connecting to WebSocket:', maskToken(url));
    const socket = new WebSocket(url);
    this.socket = socket;

    socket.onopen = () => {
      console.log('WebSocket connected');
      this.updateConnectionState('connected');
      this.stopCountdown();
    };
    socket.onmessage = (event: MessageEvent) => this.handleFrame(event.data);
    socket.onerror = (event: Event) => {
      console.log('WebSocket error:', event);
      const closed = socket.readyState === WebSocket.CLOSED;
      this.updateConnectionState('error', closed ? 'Unable to connect to server' : 'Connection failed');
    };
    socket.onclose = (event: CloseEvent) => {
      console.log('WebSocket disconnected');
      if (this.socket === socket) this.socket = undefined;
      if (event.code === 1006) this.updateConnectionState('error', 'Connection lost unexpectedly');
      else if (event.code >= 4000) this.updateConnectionState('error', event.reason || 'Server rejected connection');
      else this.updateConnectionState('disconnected');
      if (this.shouldAutoReconnect) {
        console.log('Scheduling reconnection in 3 seconds...');
        this.startCountdown(RECONNECT_SECONDS, () => {
          console.log('Reconnection timer elapsed, attempting to reconnect...');
          this.connect(baseUrl, token);
        });
      } else {
        console.log('Auto-reconnection disabled, not reconnecting');
      }
    };
  }

  disconnect(): void {
    this.shouldAutoReconnect = false;
    this.stopCountdown();
    this.socket?.close();
    this.updateConnectionState('disconnected');
  }

  send(message: object): void {
    const text = JSON.stringify(message);
    if (this.socket?.readyState !== WebSocket.OPEN) {
      console.warn('WebSocket not connected, cannot send:', text);
      return;
    }
    this.socket.send(text);
  }

  sendControl(action: string): void {
    this.send({ type: 'control', action });
  }

  sendLanguages(languages: readonly string[]): void {
    this.send({ type: 'set_languages', languages });
  }

  isConnected(): boolean {
    return this.socket !== undefined && this.socket.readyState === WebSocket.OPEN;
  }

  getConnectionState(): ConnectionState {
    return this.connectionState;
  }

  private handleFrame(data: unknown): void {
    try {
      if (typeof data !== 'string') throw new Error('not a text frame');
      const message: unknown = JSON.parse(data);
      // Such a frame has no type and concerns no caption.
      if (typeof message !== 'object' || message === null || Array.isArray(message)) {
        throw new Error('not a JSON object');
      }
      console.log('WebSocket message:', (message as StreamMessage).type);
      this.onMessage(message as StreamMessage);
    } catch (error) {
      console.error('Error parsing WebSocket message:', error);
    }
  }

  private updateConnectionState(state: ConnectionState, error?: string): void {
    this.connectionState = state;
    if (error !== undefined) this.lastError = error;
    if (state === 'connected') this.lastError = undefined;
    this.onStatus({
      state,
      ...(this.lastError !== undefined ? { error: this.lastError } : {}),
      ...(this.reconnectCountdown > 0 ? { reconnectCountdown: this.reconnectCountdown } : {}),
    });
  }

  private startCountdown(seconds: number, action: () => void): void {
    this.stopCountdown();
    this.reconnectStartTime = Date.now();
    this.reconnectDuration = seconds * 1000;
    this.reconnectCountdown = seconds;
    this.updateConnectionState(this.connectionState);
    this.countdownTimer = setInterval(() => {
      const elapsed = Date.now() - (this.reconnectStartTime ?? Date.now());
      const remaining = Math.max(0, this.reconnectDuration - elapsed);
      this.reconnectCountdown = Math.ceil(remaining / 1000);
      if (remaining === 0) {
        this.stopCountdown();
        action();
      } else {
        this.updateConnectionState(this.connectionState);
      }
    }, COUNTDOWN_TICK_MS);
  }

  private stopCountdown(): void {
    if (this.countdownTimer !== undefined) clearInterval(this.countdownTimer);
    this.countdownTimer = undefined;
    this.reconnectCountdown = 0;
    this.reconnectStartTime = undefined;
  }
}
