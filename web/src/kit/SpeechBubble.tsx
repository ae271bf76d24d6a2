import { memo, useContext, type CSSProperties, type ReactNode } from 'react';
import { BubbleEntrance } from './bubbleEntrance';
import { BUBBLE_GEOMETRY_CLASS, CAPTION_FONT_FAMILY } from './captionLook';
import type { CaptionSegment } from './types';

export interface SpeechBubbleProps {
  segment: CaptionSegment;
  /** Caption size in percent. */
  fontSize?: number;
  darkMode?: boolean;
  /** 0 to 1, applied to the bubble's background, shadow and border. */
  bubbleOpacity?: number;
  /** The language of this caption's text, when the list around it does not give it. */
  lang?: string;
}

/** Alpha for an rgba() colour, without floating-point noise such as 0.7200000000000001. */
function alpha(value: number): number {
  return Math.round(value * 1e6) / 1e6;
}

const stillOuterStyle: CSSProperties = {
  display: 'flex',
  justifyContent: 'flex-start',
  marginBottom: 8,
  fontFamily: CAPTION_FONT_FAMILY,
};
const enteringOuterStyle: CSSProperties = { ...stillOuterStyle, animation: 'fadeIn 0.3s ease' };


const rowStyle = (gap: number): CSSProperties => ({ display: 'flex', alignItems: 'center', gap });

const DELAYS = {
  dots: ['0s', '0.2s', '0.4s'],
  bars: ['0.1s', '0.2s', '0.3s'],
};

// The endless marks move in steps of about a tenth of a second rather than smoothly. A smooth one has
// the engine draw, and the window hand to the display, a new frame 60 times a second for as long as
// someone speaks, in every overlay at once; stepped, an overlay draws only when a mark moves. The
// bars' delays lie on their 0.1 s grid, so the three move together. The caret's "blink" changes
// twice a second and draws no more.
const BOUNCE = 'bounce 1.4s steps(4) infinite'; // 0.42 s up, 0.42 s down: 105 ms a step
const WAVE = 'wave 1.2s steps(6) infinite'; // 0.6 s each way: 100 ms a step

/** One caption. Redrawn only when its record object or a display input changes. */
export const SpeechBubble = memo(function SpeechBubble({
  segment,
  fontSize = 100,
  darkMode = false,
  bubbleOpacity = 1,
  lang,
}: SpeechBubbleProps) {
  const entering = useContext(BubbleEntrance);
  const { status, text, timestamp, speechTimeoutRemainingMs: remaining, speechTimeoutTotalMs: total } = segment;
  const accent = darkMode ? '#4dabff' : '#007bff';
  const scale = fontSize / 100;
  const textSize = 16 * scale;
  const o = bubbleOpacity;
  const showsProgress =
    status === 'listening' && remaining !== undefined && total !== undefined && total > 0;
  const marks = { 'data-timestamp': timestamp === undefined ? undefined : String(timestamp), 'data-status': status };

  const boxStyle: CSSProperties = {
    position: 'relative',
    display: 'inline-block',
    borderRadius: 4,
    padding: '6px 12px',
    lineHeight: 1.4,
    textAlign: 'left',
    overflow: 'hidden',
    background: darkMode ? `rgba(20, 20, 20, ${alpha(0.9 * o)})` : `rgba(255, 255, 255, ${alpha(0.95 * o)})`,
    color: darkMode ? '#f0f0f0' : '#333333',
    boxShadow: `0 2px 8px rgba(0, 0, 0, ${alpha((darkMode ? 0.4 : 0.15) * o)})`,
    border: darkMode ? 'none' : `1px solid rgba(0, 0, 0, ${alpha(0.1 * o)})`,
  };

  let content: ReactNode = null;
  if (showsProgress) {
    content = <div style={{ position: 'relative', minHeight: textSize * 1.4, width: 60 }} />;
  } else if (status === 'listening') {
    content = (
      <div {...marks} style={rowStyle(8)}>
        <span style={{ fontSize: 14 * scale, color: darkMode ? '#aaa' : '#666' }}>Listening...</span>
        <span style={{ display: 'flex', gap: 4 }}>
          {DELAYS.dots.map((delay) => (
            <span
              key={delay}
              style={{
                display: 'inline-block',
                width: 6,
                height: 6,
                borderRadius: '50%',
                background: accent,
                animation: BOUNCE,
                animationDelay: delay,
              }}
            />
          ))}
        </span>
      </div>
    );
  } else if (status === 'transcribing') {
    content = (
      <div {...marks} style={rowStyle(8)}>
        {text ? <span style={{ fontSize: textSize, opacity: 0.7 }}>{text}</span> : null}
        <span style={{ display: 'flex', alignItems: 'center', gap: 3, height: 20 }}>
          {DELAYS.bars.map((delay) => (
            <span
              key={delay}
              style={{
                display: 'inline-block',
                width: 3,
                height: 5,
                background: accent,
                animation: WAVE,
                animationDelay: delay,
              }}
            />
          ))}
        </span>
      </div>
    );
  } else if (status === 'streaming') {
    content = (
      <div {...marks} style={rowStyle(4)}>
        {text ? <span style={{ fontSize: textSize }}>{text}</span> : null}
        <span
          style={{ display: 'inline-block', width: 2, height: textSize, background: accent, animation: 'blink 1s infinite' }}
        />
      </div>
    );
  } else if (status === 'complete') {
    content = (
      <div {...marks} style={{ fontSize: textSize }}>
        {text}
      </div>
    );
  }

  return (
    <div className={BUBBLE_GEOMETRY_CLASS} lang={lang} {...marks} style={entering ? enteringOuterStyle : stillOuterStyle}>
      <div style={boxStyle}>
        {showsProgress && (
          <div
            style={{
              position: 'absolute',
              left: 0,
              top: 0,
              bottom: 0,
              width: `${(1 - remaining / total) * 100}%`,
              background: accent,
              borderRadius: '4px 0 0 4px',
              transition: 'width 0.5s linear',
            }}
          />
        )}
        {content}
      </div>
    </div>
  );
});
