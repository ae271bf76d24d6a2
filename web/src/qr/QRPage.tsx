/** Root of the QR window. */
export function QRPage() {
  return <div className="qr-page" />;
}
