import { useContext, useMemo } from 'react';
import { ToastContext, type ToastOptions, type ToastType } from './toastContext';

type Shorthand = (message: string, options?: Omit<ToastOptions, 'type'>) => void;

/** Raising and dismissing toasts, with one shorthand per toast type. */
export function useToast() {
  const context = useContext(ToastContext);
  if (!context) throw new Error('useToast must be used within ToastProvider');
  const { showToast, dismissToast } = context;
  return useMemo(() => {
    const of =
      (type: ToastType): Shorthand =>
      (message, options) =>
        showToast(message, { ...options, type });
    return {
      showToast,
      dismissToast,
      success: of('success'),
      error: of('error'),
      warning: of('warning'),
      info: of('info'),
    };
  }, [showToast, dismissToast]);
}
