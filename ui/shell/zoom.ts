// The interface is laid out for a 1280 × 760 window and enlarged with bigger
// windows, up to 1.5 times; smaller windows keep zoom 1 and scroll or cut.

export const DESIGN_WIDTH = 1280;
export const DESIGN_HEIGHT = 760;
export const MAX_ZOOM = 1.5;

/** The zoom factor for a window's inner size, in [1, 1.5], rounded to two decimals. */
export function zoomFor(width: number, height: number): number {
  const raw = Math.min(width / DESIGN_WIDTH, height / DESIGN_HEIGHT);
  const clamped = Number.isFinite(raw) ? Math.min(MAX_ZOOM, Math.max(1, raw)) : 1;
  return Math.round(clamped * 100) / 100;
}

/** Sets the document root's CSS zoom from the window's current inner size. */
export function applyZoom(win: Window = window): void {
  const zoom = zoomFor(win.innerWidth, win.innerHeight);
  win.document.documentElement.style.setProperty('zoom', String(zoom));
}
