/** Root of a caption overlay window. */
export function OverlayPage() {
  return <div className="overlay-page" />;
}
