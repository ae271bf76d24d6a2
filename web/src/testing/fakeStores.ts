// Store files and credential entries kept in memory, answering the shell's store and credential
// commands in page unit tests the way the plugins do.
import type { FakeInternals } from './fakeInternals';

// Resource ids stay the same across fakes, as a page's stores keep theirs for its whole life.
const names: string[] = [];

export class FakeStores {
  /** Saved file contents by store name, as the plugin writes them (two-space JSON). */
  readonly saved = new Map<string, string>();
  /** Live contents by store name. */
  readonly stores = new Map<string, Record<string, unknown>>();
  readonly credentials = new Map<string, string>();
  /** Commands that fail ("store|save"), with the shell's text. */
  readonly failing = new Map<string, string>();

  constructor(private readonly fake: FakeInternals) {
    const fallback = fake.handler;
    fake.handler = (cmd, args) => {
      const failure = this.failing.get(cmd);
      if (failure !== undefined) throw failure;
      if (cmd.startsWith('store|') || cmd.startsWith('credentials|')) return this.answer(cmd, args);
      return fallback(cmd, args);
    };
  }

  /** Contents of a store as a fresh load would find them. */
  seed(name: string, contents: Record<string, unknown>): this {
    this.stores.set(name, { ...contents });
    return this;
  }

  file(name: string): Record<string, unknown> | undefined {
    const text = this.saved.get(name);
    return text === undefined ? undefined : (JSON.parse(text) as Record<string, unknown>);
  }

  /** The commands called so far that start with `prefix`, named as the fake's `answer` names them. */
  commands(prefix = ''): string[] {
    return this.fake.commands.filter((cmd) => cmd.startsWith(prefix));
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    const key = args.key as string;
    switch (cmd) {
      case 'credentials|write':
        this.credentials.set(key, args.value as string);
        return null;
      case 'credentials|read':
        return this.credentials.get(key) ?? null;
      case 'credentials|delete':
        this.credentials.delete(key);
        return null;
      case 'store|load': {
        const name = args.path as string;
        if (!names.includes(name)) names.push(name);
        if (!this.stores.has(name)) this.stores.set(name, {});
        return names.indexOf(name) + 1;
      }
    }
    const name = names[(args.rid as number) - 1];
    if (name === undefined) throw `no store with resource id ${String(args.rid)}`;
    // A page keeps its resource ids across fakes; a fake that has not seen the load starts empty.
    const store = this.stores.get(name) ?? {};
    this.stores.set(name, store);
    switch (cmd) {
      case 'store|get':
        return Object.prototype.hasOwnProperty.call(store, key) ? [store[key], true] : [null, false];
      case 'store|set':
        store[key] = args.value;
        return null;
      case 'store|delete':
        delete store[key];
        return null;
      case 'store|save':
        this.saved.set(name, JSON.stringify(store, null, 2));
        return null;
    }
    throw `unknown command ${cmd}`;
  }
}
