// A stand-in for the shell's injected bridge in page unit tests: records calls and lets a test answer
// them, and runs page callbacks the way the shell does.
import type { VessaInternals } from './internals';

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeInternals implements VessaInternals {
  readonly calls: FakeCall[] = [];
  private callbacks = new Map<number, { callback: (payload: unknown) => void; once: boolean }>();
  private nextId = 1;
  metadata: VessaInternals['metadata'];
  /** Answers a call; throw or reject to refuse it. */
  handler: (cmd: string, args: Record<string, unknown>) => unknown = () => null;

  constructor(label = 'main') {
    this.metadata = { currentWindow: { label }, currentWebview: { windowLabel: label, label } };
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    return (async () => this.handler(cmd, args))();
  }

  transformCallback(callback: (payload: unknown) => void, once = false): number {
    const id = this.nextId++;
    this.callbacks.set(id, { callback, once });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Runs a page callback as a delivery from the shell would; false when it is not registered. */
  run(id: number, payload: unknown): boolean {
    const entry = this.callbacks.get(id);
    if (!entry) return false;
    if (entry.once) this.callbacks.delete(id);
    entry.callback(payload);
    return true;
  }

  get callbackCount(): number {
    return this.callbacks.size;
  }

  install(): this {
    window.__VESSA_INTERNALS__ = this;
    return this;
  }
}
