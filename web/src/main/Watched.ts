/** A value that tells its watchers when it changes, so a screen can draw it without owning it. */
export class Watched<T> {
  private readonly watchers = new Set<() => void>();

  constructor(private value: T) {}

  readonly get = (): T => this.value;

  /** Runs `watcher` after every change; the answer stops that. */
  readonly watch = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => void this.watchers.delete(watcher);
  };

  /** Takes `value`; false (and nobody told) when it is the value already held. */
  set(value: T): boolean {
    if (Object.is(value, this.value)) return false;
    this.value = value;
    for (const watcher of [...this.watchers]) watcher();
    return true;
  }
}
