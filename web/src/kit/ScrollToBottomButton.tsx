import { useState, type CSSProperties } from 'react';

export interface ScrollToBottomButtonProps {
  onClick: () => void;
}

const baseStyle: CSSProperties = {
  position: 'fixed',
  bottom: 20,
  right: 20,
  width: 40,
  height: 40,
  borderRadius: '50%',
  background: 'white',
  border: '1px solid #e0e0e0',
  boxShadow: '0 2px 8px rgba(0, 0, 0, 0.15)',
  cursor: 'pointer',
  zIndex: 1000,
  transition: 'all 0.2s ease',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: 0,
};

const hoverStyle: CSSProperties = {
  ...baseStyle,
  transform: 'scale(1.1)',
  boxShadow: '0 4px 12px rgba(0, 0, 0, 0.2)',
};

/** Round button in the window's corner that brings the newest caption back into view. */
export function ScrollToBottomButton({ onClick }: ScrollToBottomButtonProps) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      aria-label="Scroll to bottom"
      style={hovered ? hoverStyle : baseStyle}
      onClick={onClick}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <svg
        width="20"
        height="20"
        viewBox="0 0 24 24"
        fill="none"
        stroke="#333"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
      >
        <polyline points="7 6 12 11 17 6" />
        <polyline points="7 13 12 18 17 13" />
      </svg>
    </button>
  );
}
