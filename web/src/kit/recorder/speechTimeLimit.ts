/**
 * The maximum speech time: an utterance that runs longer than the limit is committed by force, and
 * the speech that goes on after it gets a made-up start so the owner sees a new utterance begin.
 */
import type { RealtimeCallbacks } from '../realtimeTypes';
import { FAKE_ID } from './serviceEvents';

export const SPEECH_PROGRESS_PERIOD_MS = 500;
export const SYNTHETIC_SPEECH_STARTED_DELAY_MS = 10;

type Owner = Pick<RealtimeCallbacks, 'onRealtimeMessage' | 'onSpeechTimeoutProgress'>;

export class SpeechTimeLimit {
  private limitMs: number | null = null;
  private timerId: ReturnType<typeof setTimeout> | undefined;
  private progressIntervalId: ReturnType<typeof setInterval> | undefined;
  private startTime: number | undefined;
  private needsSyntheticStart = false;
  /** The pending synthetic speech-started event; stop and the end of the track cancel it. */
  private syntheticStartTimer: ReturnType<typeof setTimeout> | undefined;

  /** `commit` asks the service to end the utterance now. */
  constructor(
    private readonly owner: Owner,
    private readonly commit: () => void,
  ) {}

  /** Takes effect at the next speech timer; a running one keeps its limit. */
  setLimitMs(ms: number | null | undefined): void {
    this.limitMs = ms ?? null;
  }

  speechStarted(): void {
    if (this.timerId === undefined) this.start();
  }

  /** The service committed the utterance: its timer ends, and the owner hears of it. */
  committed(): void {
    this.clear();
  }

  /** A forced commit's item was added: the speech that goes on begins a new utterance. */
  itemAdded(): void {
    if (!this.needsSyntheticStart) return;
    console.log('[input_audio_buffer.speech_started] Synthetic speech started event triggered');
    this.needsSyntheticStart = false;
    this.cancelSyntheticStart();
    this.syntheticStartTimer = setTimeout(() => {
      this.syntheticStartTimer = undefined;
      this.owner.onRealtimeMessage({ type: 'input_audio_buffer.speech_started', ...FAKE_ID, audio_start_ms: 0 });
      this.start();
    }, SYNTHETIC_SPEECH_STARTED_DELAY_MS);
  }

  /** After any service error no made-up start follows; an empty forced commit ends its utterance. */
  serviceError(code: unknown): void {
    this.needsSyntheticStart = false;
    this.cancelSyntheticStart();
    if (code === 'input_audio_buffer_commit_empty') {
      console.log('sending synthetic speech_stopped event');
      this.owner.onRealtimeMessage({ type: 'input_audio_buffer.speech_stopped', ...FAKE_ID, audio_end_ms: 0 });
    }
  }

  cancelSyntheticStart(): void {
    if (this.syntheticStartTimer !== undefined) clearTimeout(this.syntheticStartTimer);
    this.syntheticStartTimer = undefined;
  }

  /** Ends the running timer, if any, and tells the owner there is none. */
  clear(): void {
    this.cancelTimers();
    this.startTime = undefined;
    this.owner.onSpeechTimeoutProgress?.(null);
  }

  private cancelTimers(): void {
    if (this.timerId !== undefined) clearTimeout(this.timerId);
    if (this.progressIntervalId !== undefined) clearInterval(this.progressIntervalId);
    this.timerId = undefined;
    this.progressIntervalId = undefined;
  }

  private start(): void {
    this.cancelTimers();
    if (this.limitMs === null) return;
    const limit = this.limitMs;
    this.startTime = Date.now();
    const report = this.owner.onSpeechTimeoutProgress;
    if (report) {
      report({ remainingMs: limit, totalMs: limit });
      this.progressIntervalId = setInterval(() => {
        if (this.startTime === undefined) return;
        report({ remainingMs: Math.max(0, limit - (Date.now() - this.startTime)), totalMs: limit });
      }, SPEECH_PROGRESS_PERIOD_MS);
    }
    this.timerId = setTimeout(() => {
      console.log('Speech exceeded timeout (' + limit + '). Committing message.');
      this.timerId = undefined;
      if (this.progressIntervalId !== undefined) clearInterval(this.progressIntervalId);
      this.progressIntervalId = undefined;
      this.startTime = undefined;
      this.commit();
      this.needsSyntheticStart = true;
    }, limit);
  }
}
