export interface OverlayHeaderProps {
  title: string;
  transparency: boolean;
  onSmaller: () => void;
  onLarger: () => void;
  onToggleTransparency: () => void;
  onClose: () => void;
}

/**
 * The overlay's own title bar (the window has no frame). The bar and its title move the window; the
 * buttons do not carry the drag mark, so pressing them never starts a move. The overlay's texts are
 * English only and not in the catalogues, so the header shows its title and the buttons' own signs
 * and nothing more: no tooltips.
 */
export function OverlayHeader({ title, transparency, onSmaller, onLarger, onToggleTransparency, onClose }: OverlayHeaderProps) {
  return (
    <div className="overlay-header" data-vessa-drag-region="true">
      <span className="overlay-title" data-vessa-drag-region="true">
        {title}
      </span>
      <div className="overlay-controls">
        <button type="button" className="overlay-icon-button" onClick={onSmaller}>
          {'\u2212'}
        </button>
        <button type="button" className="overlay-icon-button" onClick={onLarger}>
          +
        </button>
        <button
          type="button"
          className={'overlay-transparency-button' + (transparency ? ' active' : '')}
          aria-pressed={transparency}
          onClick={onToggleTransparency}
        >
          Transparency
        </button>
        <button type="button" className="overlay-icon-button overlay-close-button" onClick={onClose}>
          {'\u2715'}
        </button>
      </div>
    </div>
  );
}
