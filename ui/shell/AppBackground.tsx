// The fixed layer behind every screen: gold glows in two corners over a dark
// vertical gradient, and six gold curves stretched to the window.

import './shell.css';

const CURVES: ReadonlyArray<{ d: string; width: number; opacity: number; glow: boolean }> = [
  { d: 'M-50 582 C250 480 550 612 1050 468', width: 16, opacity: 0.18, glow: true },
  { d: 'M-50 582 C250 480 550 612 1050 468', width: 2.6, opacity: 1, glow: false },
  { d: 'M-50 600 C300 516 600 636 1050 516', width: 1.3, opacity: 0.6, glow: false },
  { d: 'M550 -12 C720 60 880 12 1050 72', width: 12, opacity: 0.16, glow: true },
  { d: 'M550 -12 C720 60 880 12 1050 72', width: 2, opacity: 1, glow: false },
  { d: 'M620 -12 C780 36 920 -6 1050 30', width: 1, opacity: 0.5, glow: false },
];

export function AppBackground() {
  return (
    <div className="app-bg" aria-hidden="true">
      <svg className="app-bg-curves" viewBox="0 0 1000 600" preserveAspectRatio="none" focusable="false">
        <defs>
          <linearGradient id="vld-bg-stroke" x1="0" y1="0" x2="1" y2="0">
            <stop offset="0" stopColor="#F6B923" stopOpacity={0} />
            <stop offset="0.35" stopColor="#F6B923" stopOpacity={0.75} />
            <stop offset="0.6" stopColor="#FFE08A" stopOpacity={0.8} />
            <stop offset="1" stopColor="#F6B923" stopOpacity={0} />
          </linearGradient>
          <filter id="vld-bg-glow" x="-10%" y="-50%" width="120%" height="200%">
            <feGaussianBlur stdDeviation={6} />
          </filter>
        </defs>
        {CURVES.map((c, i) => (
          <path
            key={i}
            d={c.d}
            fill="none"
            stroke="url(#vld-bg-stroke)"
            strokeWidth={c.width}
            strokeLinecap="round"
            opacity={c.opacity}
            filter={c.glow ? 'url(#vld-bg-glow)' : undefined}
          />
        ))}
      </svg>
    </div>
  );
}
