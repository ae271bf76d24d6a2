// A fake shell with an event bus and windows for page unit tests: listeners by target, emits that
// reach them the way the shell's bus does, and window creation and destruction by label.
import type { EventScope } from './event';
import { FakeInternals } from './fakeInternals';

export interface FakeListener {
  id: number;
  event: string;
  target: EventScope;
  handler: number;
}

export class FakeShell extends FakeInternals {
  readonly listeners: FakeListener[] = [];
  readonly windows = new Set<string>(['main']);
  /** Refuses a call by answering an error text for it; undefined lets it through. */
  refuse: (cmd: string, args: Record<string, unknown>) => string | undefined = () => undefined;
  private nextEventId = 100;

  constructor(label = 'main') {
    super(label);
    this.windows.add(label);
    this.handler = (cmd, args) => this.serve(cmd, args);
  }

  /** Delivers an event as the shell would: to listeners of every window and of the target window. */
  deliver(event: string, payload: unknown = null, targetLabel?: string): number {
    let reached = 0;
    for (const l of [...this.listeners]) {
      if (l.event !== event) continue;
      if (l.target.kind !== 'Any' && targetLabel !== undefined && l.target.label !== targetLabel) continue;
      if (this.run(l.handler, { event, id: l.id, payload })) reached++;
    }
    return reached;
  }

  /** Calls of one command, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  private serve(cmd: string, args: Record<string, unknown>): unknown {
    const refusal = this.refuse(cmd, args);
    if (refusal !== undefined) throw refusal;
    switch (cmd) {
      case 'plugin:event|listen': {
        const id = this.nextEventId++;
        this.listeners.push({ id, event: args.event as string, target: args.target as EventScope, handler: args.handler as number });
        return id;
      }
      case 'plugin:event|unlisten': {
        const index = this.listeners.findIndex((l) => l.id === args.eventId && l.event === args.event);
        if (index >= 0) this.listeners.splice(index, 1);
        return null;
      }
      case 'plugin:event|emit':
        this.deliver(args.event as string, args.payload ?? null);
        return null;
      case 'plugin:event|emit_to': {
        const target = args.target as EventScope;
        this.deliver(args.event as string, args.payload ?? null, target.kind === 'Any' ? undefined : target.label);
        return null;
      }
      case 'plugin:webview|create_webview_window': {
        const label = (args.options as { label: string }).label;
        if (this.windows.has(label)) throw `a webview with label \`${label}\` already exists`;
        this.windows.add(label);
        return null;
      }
      case 'plugin:window|destroy': {
        const label = args.label as string;
        if (!this.windows.delete(label)) throw `window \`${label}\` not found`;
        return null;
      }
      default:
        return null;
    }
  }
}
