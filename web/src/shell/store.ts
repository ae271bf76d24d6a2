// Key-value store files kept by the shell (for instance "auth.json", "settings.json").
import { invoke } from './core';

/**
 * One store file, opened on its first use; the resource id is reused afterwards. A failed opening is
 * not kept, so the next use tries again.
 */
export class LazyStore {
  private rid?: Promise<number>;

  constructor(readonly path: string) {}

  private open(): Promise<number> {
    if (!this.rid) {
      const opening = invoke<unknown>('plugin:store|load', { path: this.path }).then((rid) => {
        if (typeof rid !== 'number') throw new Error(`The store "${this.path}" did not open`);
        return rid;
      });
      opening.catch(() => {
        if (this.rid === opening) this.rid = undefined;
      });
      this.rid = opening;
    }
    return this.rid;
  }

  /** The value of `key`, or undefined when the store has no such key. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const rid = await this.open();
    const answer = await invoke<unknown>('plugin:store|get', { rid, key });
    return Array.isArray(answer) && answer[1] === true ? (answer[0] as T) : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    const rid = await this.open();
    await invoke('plugin:store|set', { rid, key, value });
  }

  async delete(key: string): Promise<void> {
    const rid = await this.open();
    await invoke('plugin:store|delete', { rid, key });
  }

  /** Writes the file now. */
  async save(): Promise<void> {
    const rid = await this.open();
    await invoke('plugin:store|save', { rid });
  }
}
