import type { ToastType } from './toastContext';

const MARKS: Record<ToastType, { colour: string; mark: string }> = {
  success: { colour: '#10b981', mark: 'M6 10l2.5 2.5L14 7' },
  error: { colour: '#ef4444', mark: 'M7 7l6 6M13 7l-6 6' },
  warning: { colour: '#f59e0b', mark: 'M10 8v3M10 14h.01' },
  info: { colour: '#6366f1', mark: 'M10 10v4M10 6h.01' },
};

/** The coloured mark at the start of a toast; an unknown type gets the info mark. */
export function ToastIcon({ type }: { type: ToastType }) {
  const isWarning = type === 'warning';
  const { colour, mark } = MARKS[type] ?? MARKS.info;
  return (
    <svg className="toast-icon" width="20" height="20" viewBox="0 0 20 20" fill="none" aria-hidden="true">
      {isWarning ? (
        <path d="M10 2L2 17h16L10 2z" fill={colour} stroke={colour} strokeWidth="1.5" opacity="0.2" />
      ) : (
        <circle cx="10" cy="10" r="9" fill={colour} opacity="0.2" />
      )}
      <path d={mark} stroke={colour} strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
