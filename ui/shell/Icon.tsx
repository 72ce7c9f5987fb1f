// Icons are drawn by name from one filled path in a 24 × 24 box, in the current
// text colour. An unknown name draws an empty icon rather than failing.

import { ICON_PATHS } from './iconPaths';

export type IconName = keyof typeof ICON_PATHS | (string & {});

export interface IconProps {
  name: IconName;
  /** Width and height in CSS pixels. */
  size?: number;
  className?: string;
}

export function Icon({ name, size = 24, className }: IconProps) {
  const d = Object.prototype.hasOwnProperty.call(ICON_PATHS, name) ? ICON_PATHS[name] : undefined;
  return (
    <svg
      className={className ? `ico ${className}` : 'ico'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      focusable="false"
      data-icon={name}
    >
      {d ? <path d={d} fill="currentColor" /> : null}
    </svg>
  );
}
