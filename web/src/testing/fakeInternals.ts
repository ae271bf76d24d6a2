// A stand-in for the shell's injected bridge in page unit tests: records calls and lets a test answer
// them, and runs page callbacks the way the shell does.
import type { VessaInternals } from '../shell/internals';

/** A command as tests name it: "updater|check" for the shell's "plugin:updater|check". */
export const commandName = (cmd: string): string => cmd.replace(/^plugin:/, '');

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeInternals implements VessaInternals {
  readonly calls: FakeCall[] = [];
  private callbacks = new Map<number, { callback: (payload: unknown) => void; once: boolean }>();
  private nextId = 1;
  metadata: VessaInternals['metadata'];
  /** Answers a call that no `answer` covers, given its name as `answer` names it; throw or reject to refuse it. */
  handler: (cmd: string, args: Record<string, unknown>) => unknown = () => null;
  private answers = new Map<string, (args: Record<string, unknown>) => unknown>();

  constructor(label = 'main') {
    this.metadata = { currentWindow: { label }, currentWebview: { windowLabel: label, label } };
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const name = commandName(cmd);
    const answer = this.answers.get(name);
    return (async () => (answer ? answer(args) : this.handler(name, args)))();
  }

  /**
   * Answers one command, named as "<plugin>|<command>" ("updater|check"); throw or reject to refuse
   * it. Pages reach commands through the typed wrappers of this folder, so their tests name them so.
   */
  answer(command: string, reply: (args: Record<string, unknown>) => unknown): this {
    this.answers.set(command, reply);
    return this;
  }

  /** The commands called so far, in order, named as `answer` names them. */
  get commands(): string[] {
    return this.calls.map((call) => commandName(call.cmd));
  }

  /** The arguments of every call of one command (named as `answer` names it). */
  argsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => commandName(call.cmd) === command).map((call) => call.args);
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
