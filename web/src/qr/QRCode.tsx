import { toDataURL } from 'qrcode';
import { useEffect, useState, type CSSProperties } from 'react';
import { useIntl } from 'react-intl';
import './qrcode.css';

export interface QRCodeProps {
  /** The text to encode; absent while the caller does not know it yet. */
  content?: string | null;
  /** Pixels across the generated image. */
  width: number;
  alt: string;
  style?: CSSProperties;
}

/**
 * Generator options. One module of quiet zone keeps the code large in small boxes; level "L" fits the
 * longest links. The generator fills `width` with the symbol and falls back to 4 px per module only
 * when the symbol does not fit.
 */
export const qrOptions = (width: number) => ({ width, margin: 1, scale: 4, errorCorrectionLevel: 'L' as const });

/** A QR code image of `content`, or a placeholder until the first image is ready. */
export function QRCode({ content, width, alt, style }: QRCodeProps) {
  const intl = useIntl();
  const [image, setImage] = useState<string | null>(null);

  useEffect(() => {
    // No text yet (or no longer): whatever is shown stays.
    if (!content) return;
    let superseded = false;
    toDataURL(content, qrOptions(width)).then(
      (url) => {
        if (!superseded) setImage(url);
      },
      (error: unknown) => console.error('Error generating QR code:', error),
    );
    return () => {
      superseded = true;
    };
  }, [content, width]);

  if (!image) {
    return (
      <div className="qrcode-placeholder" style={{ minWidth: width, minHeight: width, ...style }}>
        {intl.formatMessage({ id: 'shareLinkLoading' })}
      </div>
    );
  }
  return <img className="qrcode-image" src={image} alt={alt} style={style} draggable={false} />;
}
