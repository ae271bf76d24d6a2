import { useEffect, useRef, useState } from 'react';
import { useIntl } from 'react-intl';
import { useToast } from '../frame/useToast';
import { QRCode } from '../qr/QRCode';
import { linkText } from './linkText';
import { QRWindow } from './qrWindow';
import { useSessionLink, type SessionLinkSource } from './sessionLink';
import { writeText } from '../shell';
import './sharePanel.css';

export const COPIED_LOOK_MS = 2000;

export interface SharePanelProps extends SessionLinkSource {
  sessionId: string;
}

function ExpandIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M15 3h6v6M21 3l-7 7M9 21H3v-6M3 21l7-7" />
    </svg>
  );
}

function CopyIcon() {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <rect x="9" y="9" width="13" height="13" rx="2" ry="2" />
      <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />
    </svg>
  );
}

/** The session's share link as text and QR code, with copy and a large QR window. */
export function SharePanel({ sessionId, sessionLinkUrl, getToken }: SharePanelProps) {
  const intl = useIntl();
  const toast = useToast();
  const { sessionLink } = useSessionLink({ sessionId, sessionLinkUrl, getToken });
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const qrWindow = useRef<QRWindow | null>(null);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = async () => {
    if (!sessionLink) return;
    try {
      await writeText(sessionLink);
    } catch (error) {
      console.error('Failed to copy link:', error);
      return;
    }
    toast.success('toastLinkCopied', { position: 'top-center' });
    // The look lasts 2 s from the first copy; a copy meanwhile does not extend it.
    if (copiedTimer.current === undefined) {
      setCopied(true);
      copiedTimer.current = setTimeout(() => {
        copiedTimer.current = undefined;
        setCopied(false);
      }, COPIED_LOOK_MS);
    }
  };

  const expand = async () => {
    if (!sessionLink) return;
    const open = qrWindow.current;
    if (open) {
      try {
        await open.focus();
        return;
      } catch {
        console.log('QR window no longer exists, creating new one');
        open.forget();
        if (qrWindow.current === open) qrWindow.current = null;
      }
    }
    qrWindow.current = new QRWindow(sessionLink, (gone) => {
      if (qrWindow.current === gone) qrWindow.current = null;
    });
  };

  const description = intl.formatMessage({ id: 'qrCodeDescription' });
  return (
    <div className="share-panel">
      <div className="share-panel__qr">
        <QRCode content={sessionLink} width={200} alt={description} />
        <button
          type="button"
          className="qr-expand-button"
          title={intl.formatMessage({ id: 'expandQRCode' })}
          aria-label={intl.formatMessage({ id: 'expandQRCode' })}
          disabled={!sessionLink}
          onClick={() => void expand()}
        >
          <ExpandIcon />
        </button>
      </div>
      <div className="share-panel__link-row">
        <span className="share-panel__link-text" title={sessionLink ?? undefined}>
          {sessionLink ? linkText(sessionLink) : intl.formatMessage({ id: 'shareLinkLoading' })}
        </span>
        <button
          type="button"
          className={copied ? 'share-panel__button success' : 'share-panel__button'}
          aria-label={intl.formatMessage({ id: 'copyLink' })}
          disabled={!sessionLink}
          onClick={() => void copy()}
        >
          <CopyIcon />
        </button>
      </div>
    </div>
  );
}
