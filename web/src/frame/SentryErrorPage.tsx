import { useEffect, useState } from 'react';
import { useIntl } from 'react-intl';
import { getVersion } from '../shell';
import './SentryErrorPage.css';

export interface SentryErrorPageProps {
  /** What was thrown; usually an Error, but a page may throw anything. */
  error: unknown;
  eventId: string;
}

function textField(value: unknown, field: 'message' | 'stack'): string {
  if (typeof value !== 'object' || value === null) return '';
  const text = (value as Record<string, unknown>)[field];
  return typeof text === 'string' ? text : '';
}

/** Shown in place of a page whose drawing failed. It offers no way back: the user restarts. */
export function SentryErrorPage({ error, eventId }: SentryErrorPageProps) {
  const intl = useIntl();
  const [version, setVersion] = useState('Loading...');

  useEffect(() => {
    let current = true;
    // The caption overlays are not granted this command; they show "Unknown".
    getVersion().then(
      (result) => current && setVersion(String(result)),
      () => current && setVersion('Unknown'),
    );
    return () => {
      current = false;
    };
  }, []);

  const message = textField(error, 'message') || intl.formatMessage({ id: 'errorPageUnexpected' });
  const stack = textField(error, 'stack') || 'No stack trace available';

  return (
    <div className="error-boundary-container">
      <div className="error-boundary-card">
        <div className="error-icon-container">
          <svg
            className="error-icon"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
          >
            <path d="M10.29 3.86L1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z" />
            <path d="M12 9v4M12 17h.01" />
          </svg>
        </div>
        <h1 className="error-title">{intl.formatMessage({ id: 'errorPageTitle' })}</h1>
        <div className="error-description">
          <p>{intl.formatMessage({ id: 'errorPageDescription' })}</p>
          <p>{intl.formatMessage({ id: 'errorPageRestart' })}</p>
        </div>
        <div className="error-details">
          <div className="detail-item">
            <span className="detail-label">{intl.formatMessage({ id: 'errorPageEventId' })}:</span>
            <span className="detail-value">{eventId}</span>
          </div>
          <div className="detail-item">
            <span className="detail-label">{intl.formatMessage({ id: 'errorPageAppVersion' })}:</span>
            <span className="detail-value">{version}</span>
          </div>
          <div className="detail-item">
            <span className="detail-label">Error:</span>
            <span className="detail-value">{message}</span>
          </div>
          <div className="stack-trace-container">
            <span className="detail-label">{intl.formatMessage({ id: 'errorPageStackTrace' })}:</span>
            <pre className="stack-trace">{stack}</pre>
          </div>
        </div>
      </div>
    </div>
  );
}
