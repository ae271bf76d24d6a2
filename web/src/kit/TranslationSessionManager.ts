/** One presentation's use of the translation stream: target languages in step, messages to the owner. */
import { type StreamMessage, TranslationStreamClient } from './TranslationStreamClient';
import type { ConnectionState, ConnectionStatus } from './types';

export const STREAM_SAMPLE_RATE = 16000;
export const STOP_GRACE_MS = 100;

export interface TranslationCallbacks {
  onWebSocketMessage?: (message: StreamMessage) => void;
  onConnectionStatus?: (status: ConnectionStatus) => void;
}

export interface TranslationStartOptions {
  sessionId: string;
  authToken: string;
  backendUrl: string;
  languages?: readonly string[];
}

interface TranslationSession {
  webSocket: TranslationStreamClient;
  languages: readonly string[];
  sessionId: string;
}

export class TranslationSessionManager {
  private readonly callbacks: TranslationCallbacks;
  private session: TranslationSession | undefined;

  constructor(callbacks: TranslationCallbacks = {}) {
    this.callbacks = callbacks;
  }

  async startSession({ sessionId, authToken, backendUrl, languages = [] }: TranslationStartOptions): Promise<void> {
    const webSocket = new TranslationStreamClient(
      (message) => this.callbacks.onWebSocketMessage?.(message),
      (status) => this.handleStatus(webSocket, status),
      STREAM_SAMPLE_RATE,
      sessionId,
    );
    this.session = { webSocket, languages: [...languages], sessionId };
    try {
      console.log('Connecting WebSocket...');
      webSocket.connect(backendUrl, authToken);
      console.log('Successfully started recording session');
    } catch (error) {
      webSocket.disconnect();
      this.session = undefined;
      throw error;
    }
  }

  stopSession(): { success: true } {
    const session = this.session;
    if (!session) return { success: true };
    session.webSocket.sendControl('stop');
    setTimeout(() => session.webSocket.disconnect(), STOP_GRACE_MS);
    this.session = undefined;
    console.log('Stopped recording session');
    return { success: true };
  }

  updateLanguages(languages: readonly string[]): void {
    if (!this.session) return;
    this.session.languages = [...languages];
    if (this.session.webSocket.isConnected()) this.session.webSocket.sendLanguages(this.session.languages);
  }

  queryConnectionStatus(): { state: ConnectionState } {
    return { state: this.session ? this.session.webSocket.getConnectionState() : 'disconnected' };
  }

  private handleStatus(client: TranslationStreamClient, status: ConnectionStatus): void {
    this.callbacks.onConnectionStatus?.(status);
    // Only the running session's own client announces its languages.
    if (status.state === 'connected' && this.session?.webSocket === client) {
      client.sendLanguages(this.session.languages);
    }
  }
}
