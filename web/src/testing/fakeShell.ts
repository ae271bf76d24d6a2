// A fake shell with an event bus and windows for page unit tests: listeners by target, emits that
// reach them the way the shell's bus does, and window creation and destruction by label.
import type { EventScope } from '../shell/event';
import { FakeInternals } from './fakeInternals';

export interface FakeListener {
  id: number;
  event: string;
  target: EventScope;
  handler: number;
}

export class FakeShell extends FakeInternals {
  readonly listeners: FakeListener[] = [];
  /** Open windows by label, with the options they were created with. */
  readonly windows = new Map<string, Record<string, unknown>>([['main', {}]]);
  /** Refuses a call by answering an error text for it; undefined lets it through. */
  refuse: (cmd: string, args: Record<string, unknown>) => string | undefined = () => undefined;
  private nextEventId = 100;

  constructor(label = 'main') {
    super(label);
    this.windows.set(label, {});
    this.handler = (cmd, args) => this.serve(cmd, args);
  }

  /**
   * Delivers an event as the shell would: to listeners of every window and of the target window,
   * naming `sender` as the window that raised it (the main window unless told).
   */
  deliver(event: string, payload: unknown = null, targetLabel?: string, sender = 'main'): number {
    let reached = 0;
    for (const l of [...this.listeners]) {
      if (l.event !== event) continue;
      if (l.target.kind !== 'Any' && targetLabel !== undefined && l.target.label !== targetLabel) continue;
      if (this.run(l.handler, { event, sender, id: l.id, payload })) reached++;
    }
    return reached;
  }

  private serve(cmd: string, args: Record<string, unknown>): unknown {
    const refusal = this.refuse(cmd, args);
    if (refusal !== undefined) throw refusal;
    switch (cmd) {
      case 'event|listen': {
        const id = this.nextEventId++;
        this.listeners.push({ id, event: args.event as string, target: args.target as EventScope, handler: args.handler as number });
        return id;
      }
      case 'event|unlisten': {
        const index = this.listeners.findIndex((l) => l.id === args.eventId && l.event === args.event);
        if (index >= 0) this.listeners.splice(index, 1);
        return null;
      }
      case 'event|emit':
        this.deliver(args.event as string, args.payload ?? null, undefined, this.metadata.currentWindow.label);
        return null;
      case 'event|emit_to': {
        const target = args.target as EventScope;
        this.deliver(args.event as string, args.payload ?? null, target.kind === 'Any' ? undefined : target.label, this.metadata.currentWindow.label);
        return null;
      }
      case 'webview|create_webview_window': {
        const options = args.options as Record<string, unknown> & { label: string };
        if (this.windows.has(options.label)) throw `a webview with label \`${options.label}\` already exists`;
        this.windows.set(options.label, options);
        return null;
      }
      case 'window|set_focus': {
        const label = args.label as string;
        if (!this.windows.has(label)) throw `window \`${label}\` not found`;
        return null;
      }
      case 'window|destroy': {
        const label = args.label as string;
        if (!this.windows.delete(label)) throw `window \`${label}\` not found`;
        return null;
      }
      default:
        return null;
    }
  }
}
