import { useState, type CSSProperties } from 'react';
import { useIntl } from 'react-intl';
import { QRCode } from './QRCode';
import './qrPage.css';

// Fills the window and keeps the code square and wholly visible at any window size.
const FILL_WINDOW: CSSProperties = { width: '100%', height: '100%', objectFit: 'contain', aspectRatio: '1 / 1' };

/** Text to show, from the page address; the main window encoded it. */
function contentOfAddress(): string | null {
  return new URLSearchParams(window.location.search).get('content');
}

/** Root of the QR window: the share link as one large code. */
export function QRPage() {
  const intl = useIntl();
  // The window shows one link for its whole life.
  const [content] = useState(contentOfAddress);
  return (
    <div className="qr-window">
      <QRCode content={content} width={600} alt={intl.formatMessage({ id: 'qrCodeDescription' })} style={FILL_WINDOW} />
    </div>
  );
}
