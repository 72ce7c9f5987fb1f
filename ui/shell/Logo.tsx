// The product mark: a television glyph and the word mark, always left to right.

import './shell.css';

export interface LogoProps {
  /** Height in CSS pixels; everything scales with height / 56. */
  height?: number;
}

export function Logo({ height = 56 }: LogoProps) {
  const s = height / 56;
  return (
    <div className="logo" dir="ltr" role="img" aria-label="VELDRA PLAYER" style={{ gap: 6 * s }}>
      <svg width={52 * s} height={height} viewBox="0 0 52 56" aria-hidden="true" focusable="false">
        <g fill="none" stroke="#F6B923" strokeWidth={4.4} strokeLinecap="round">
          <path d="M15.6 5.6L26 15.1M36.4 5.6L26 15.1" />
          <rect x={3.1} y={16.2} width={45.8} height={31.4} rx={7.3} />
          <path d="M11.4 53.2H19.8M32.2 53.2H40.6" />
        </g>
      </svg>
      <div className="logo-words" aria-hidden="true">
        <span className="logo-name" style={{ fontSize: 30 * s }}>
          <span className="gold">VE</span>LDRA
        </span>
        <span className="logo-player" style={{ fontSize: 11 * s, letterSpacing: 4 * s, marginTop: 4 * s }}>
          PLAYER
        </span>
      </div>
    </div>
  );
}
