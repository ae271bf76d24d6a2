import { createContext } from 'react';

export type ToastType = 'success' | 'error' | 'warning' | 'info';
export type ToastPosition = 'top-center' | 'center' | 'bottom-center';

/** One shown toast. `message` is a message id, or a plain text shown as it is. */
export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  position: ToastPosition;
  backgroundColor?: string;
}

export interface ToastOptions {
  type?: ToastType;
  /** Milliseconds until the toast leaves by itself. */
  duration?: number;
  position?: ToastPosition;
  backgroundColor?: string;
}

export interface ToastContextValue {
  toasts: readonly Toast[];
  showToast: (message: string, options?: ToastOptions) => void;
  dismissToast: (id: string) => void;
}

export const ToastContext = createContext<ToastContextValue | null>(null);
