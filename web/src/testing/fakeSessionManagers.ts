// Stand-ins for the live session kit's two managers: the real ones need a microphone, WebRTC and a
// backend. They write what they are asked into one journal, beside the shell commands of the page,
// so a test can read the order of everything the presentation did.
import type { RealtimeCallbacks } from '../kit/realtimeTypes';
import type { StartSessionOptions } from '../kit/SessionManager';
import type { TranslationCallbacks, TranslationStartOptions } from '../kit/TranslationSessionManager';
import type { ConnectionState } from '../kit/types';
import { OverlayManager } from '../main/OverlayManager';
import type { ManagerFactories, TranscriptionControl, TranslationControl } from '../main/Presentation';
import type { FakeShell } from './fakeShell';

/** A shell command as the journal names it. */
function entry(cmd: string, args: Record<string, unknown>): string {
  switch (cmd) {
    case 'webview|create_webview_window':
      return 'create ' + (args.options as { label: string }).label;
    case 'window|destroy':
      return 'destroy ' + String(args.label);
    case 'event|listen':
    case 'event|unlisten':
    case 'event|emit':
      return cmd.slice('event|'.length) + ' ' + String(args.event);
    default:
      return cmd;
  }
}

export class FakeTranslation implements TranslationControl {
  starts: TranslationStartOptions[] = [];
  stops = 0;
  state: ConnectionState = 'connected';

  constructor(
    readonly callbacks: TranslationCallbacks,
    private readonly kit: FakeSessionKit,
  ) {}

  startSession(options: TranslationStartOptions): Promise<void> {
    this.starts.push(options);
    return this.kit.plan.translation?.() ?? Promise.resolve();
  }
  stopSession(): { success: true } {
    this.stops++;
    this.kit.journal.push('translation.stop');
    return { success: true };
  }
  updateLanguages(codes: readonly string[]): void {
    this.kit.journal.push('translation.updateLanguages ' + codes.join(','));
  }
  queryConnectionStatus(): { state: ConnectionState } {
    return { state: this.state };
  }
}

export class FakeTranscription implements TranscriptionControl {
  starts: StartSessionOptions[] = [];
  stops = 0;
  state: RTCPeerConnectionState = 'connected';

  constructor(
    readonly callbacks: RealtimeCallbacks,
    private readonly kit: FakeSessionKit,
  ) {}

  startSession(options: StartSessionOptions): Promise<void> {
    this.starts.push(options);
    return this.kit.plan.transcription?.() ?? Promise.resolve();
  }
  stopSession(): void {
    this.stops++;
    this.kit.journal.push('transcription.stop');
  }
  updateSpeakerLanguage(code: string): void {
    this.kit.journal.push('transcription.updateSpeakerLanguage ' + code);
  }
  async setAudioDevice(id: string): Promise<void> {
    this.kit.journal.push('transcription.setAudioDevice ' + id);
    this.kit.check('setAudioDevice');
  }
  async setNoiseReduction(mode: string): Promise<void> {
    this.kit.journal.push('transcription.setNoiseReduction ' + mode);
    this.kit.check('setNoiseReduction');
  }
  setSpeechTimeoutMs(ms: number | null | undefined): void {
    this.kit.journal.push('transcription.setSpeechTimeoutMs ' + String(ms));
    this.kit.check('setSpeechTimeoutMs');
  }
  queryConnectionState(): RTCPeerConnectionState {
    return this.state;
  }
}

/** The managers a presentation makes, with the real overlay manager over the (fake) shell. */
export class FakeSessionKit {
  readonly journal: string[] = [];
  readonly translations: FakeTranslation[] = [];
  readonly transcriptions: FakeTranscription[] = [];
  /** How each start settles; every start succeeds at once unless a test says otherwise. */
  readonly plan: { translation?: () => Promise<void>; transcription?: () => Promise<void> } = {};
  /** Manager methods that fail, by name, with their error. */
  readonly failing = new Map<string, unknown>();

  readonly factories: ManagerFactories = {
    makeTranslationManager: (callbacks) => this.made(this.translations, new FakeTranslation(callbacks, this)),
    makeTranscriptionManager: (callbacks) => this.made(this.transcriptions, new FakeTranscription(callbacks, this)),
    makeOverlayManager: (callbacks) => new OverlayManager(callbacks),
  };

  /** Writes every command the page sends to `shell` into the journal too. */
  constructor(shell: FakeShell) {
    const serve = shell.handler;
    shell.handler = (cmd, args) => {
      this.journal.push(entry(cmd, args));
      return serve(cmd, args);
    };
  }

  get translation(): FakeTranslation {
    return this.translations.at(-1)!;
  }
  get transcription(): FakeTranscription {
    return this.transcriptions.at(-1)!;
  }

  /** The journal without window listeners, store traffic and emits, from `from` on. */
  steps(from = 0): string[] {
    return this.journal.slice(from).filter((e) => !/^(listen|unlisten) vessa:|^store\||^emit |^event\|emit_to/.test(e));
  }

  check(name: string): void {
    const error = this.failing.get(name);
    if (error) throw error;
  }

  private made<T>(list: T[], manager: T): T {
    list.push(manager);
    return manager;
  }
}

/** A promise a test settles by hand, to hold a manager's start open. */
export function deferred(): { promise: Promise<void>; resolve: () => void; reject: (error: unknown) => void } {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}
