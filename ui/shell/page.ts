// Page-wide behaviour installed once before the application mounts: no
// browser context menu outside text inputs, no user reload, zoom with the window.

import { applyZoom } from './zoom';

function isInput(target: EventTarget | null): boolean {
  return typeof HTMLInputElement !== 'undefined' && target instanceof HTMLInputElement;
}

/** True for the keys that would reload the page: F5, Ctrl+R and Ctrl+Shift+R. */
export function isReloadKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey'>): boolean {
  return e.key === 'F5' || (e.ctrlKey && (e.key === 'r' || e.key === 'R'));
}

/** Installs the listeners on `win`; returns a function that removes them again. */
export function installPageBehaviour(win: Window = window): () => void {
  const onContextMenu = (e: Event) => {
    if (!isInput(e.target)) e.preventDefault();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (isReloadKey(e)) e.preventDefault();
  };
  const onResize = () => applyZoom(win);
  win.addEventListener('contextmenu', onContextMenu);
  win.addEventListener('keydown', onKeyDown);
  win.addEventListener('resize', onResize);
  applyZoom(win);
  return () => {
    win.removeEventListener('contextmenu', onContextMenu);
    win.removeEventListener('keydown', onKeyDown);
    win.removeEventListener('resize', onResize);
  };
}

/**
 * True when the host loaded the page again after its renderer process died
 * (the address carries `recovered=1`). The flag is removed from the address
 * on the way, so it is reported once per load.
 */
export function takeRecoveredFlag(win: Pick<Window, 'location' | 'history'> = window): boolean {
  const url = new URL(win.location.href);
  if (url.searchParams.get('recovered') !== '1') return false;
  url.searchParams.delete('recovered');
  win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash);
  return true;
}
