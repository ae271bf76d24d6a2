/** Retrying a lost call: at once after the first failure, then after a growing wait. */

export const MAX_RECONNECT_WAIT_MS = 15000;

/**
 * Wait before the next reconnection attempt after `failures` failed ones (the first failure is
 * retried at once): 500 ms, doubling with every further failure, at most 15 s.
 */
function reconnectWaitMs(failures: number): number {
  if (failures < 2) return 0;
  return Math.min(MAX_RECONNECT_WAIT_MS, 500 * 2 ** Math.min(failures - 2, 10));
}

export class ReconnectionLoop {
  private active = false;
  /** Ends the wait between attempts early when the loop is cancelled. */
  private wake: (() => void) | undefined;

  isRunning(): boolean {
    return this.active;
  }

  /** Repeats `attempt` until it succeeds or `cancel` is called. */
  async run(attempt: () => Promise<void>): Promise<void> {
    this.active = true;
    try {
      let failures = 0;
      while (this.active) {
        try {
          await attempt();
          console.log('Reconnection successful');
          break;
        } catch (error) {
          failures += 1;
          if (!this.active) break;
          if (failures === 1) {
            console.error('Failed to reconnect, retrying.', error);
            continue;
          }
          const wait = reconnectWaitMs(failures);
          console.error('Failed to reconnect, retrying after ' + wait + 'ms', error);
          await this.sleep(wait);
        }
      }
    } finally {
      this.active = false;
    }
  }

  cancel(): void {
    this.active = false;
    this.wake?.();
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        if (this.wake === done) this.wake = undefined;
        resolve();
      };
      const timer = setTimeout(done, ms);
      this.wake = done;
    });
  }
}
