import { useContext } from 'react';
import { useIntl } from 'react-intl';
import { ToastContext, type ToastPosition } from './toastContext';
import { ToastIcon } from './ToastIcon';
import './toast.css';

const POSITIONS: readonly ToastPosition[] = ['top-center', 'center', 'bottom-center'];

/** Draws the shown toasts, one container per position that has any. */
export function ToastContainer() {
  const context = useContext(ToastContext);
  if (!context) throw new Error('ToastContainer must be used within ToastProvider');
  const { toasts, dismissToast } = context;
  const intl = useIntl();

  return (
    <>
      {POSITIONS.map((position) => {
        const here = toasts.filter((toast) => toast.position === position);
        if (here.length === 0) return null;
        return (
          <div key={position} className={`toast-container toast-container--${position}`}>
            {here.map((toast) => (
              <div
                key={toast.id}
                className={`toast-item toast-item--${toast.type}`}
                role="alert"
                aria-live="polite"
                style={toast.backgroundColor !== undefined ? { background: toast.backgroundColor } : undefined}
              >
                <ToastIcon type={toast.type} />
                {/* A message that is no id comes back as given; an empty id would make the formatter throw. */}
                <span className="toast-message">
                  {toast.message === '' ? '' : intl.formatMessage({ id: toast.message })}
                </span>
                <button type="button" className="toast-close" aria-label="Close" onClick={() => dismissToast(toast.id)}>
                  <svg width="16" height="16" viewBox="0 0 16 16" fill="none" aria-hidden="true">
                    <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
                  </svg>
                </button>
              </div>
            ))}
          </div>
        );
      })}
    </>
  );
}
