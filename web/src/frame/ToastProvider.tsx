import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ToastContext, type Toast, type ToastOptions } from './toastContext';

const MAX_TOASTS = 3;
const DEFAULT_DURATION_MS = 2000;

/** Keeps the shown toasts (at most three, oldest first) and the timer that dismisses each. */
export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  // The list is also kept in a ref so that timers are started and cancelled outside state updaters,
  // which strict mode may run twice.
  const listRef = useRef<readonly Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const commit = useCallback((next: readonly Toast[]) => {
    listRef.current = next;
    setToasts(next);
  }, []);

  const cancelTimer = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
  }, []);

  const dismissToast = useCallback(
    (id: string) => {
      cancelTimer(id);
      const next = listRef.current.filter((toast) => toast.id !== id);
      if (next.length !== listRef.current.length) commit(next);
    },
    [cancelTimer, commit],
  );

  const showToast = useCallback(
    (message: string, options: ToastOptions = {}) => {
      const toast: Toast = {
        id: `toast-${Date.now()}-${Math.random()}`,
        message,
        type: options.type ?? 'info',
        position: options.position ?? 'top-center',
        ...(options.backgroundColor !== undefined && { backgroundColor: options.backgroundColor }),
      };
      let next = [...listRef.current, toast];
      while (next.length > MAX_TOASTS) {
        cancelTimer(next[0].id);
        next = next.slice(1);
      }
      commit(next);
      timers.current.set(
        toast.id,
        setTimeout(() => dismissToast(toast.id), options.duration ?? DEFAULT_DURATION_MS),
      );
    },
    [cancelTimer, commit, dismissToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const value = useMemo(() => ({ toasts, showToast, dismissToast }), [toasts, showToast, dismissToast]);
  return <ToastContext.Provider value={value}>{children}</ToastContext.Provider>;
}
