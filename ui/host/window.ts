// The main window's full screen (with the page's own full screen as the
// fall-back) and the clipboard.
import { loadBridgeModule } from './bridge';
import { inDesktopShell, withTimeout } from './shell';

export const LIMIT_FULLSCREEN_MS = 2000;

function pageIsFullscreen(): boolean {
  return typeof document !== 'undefined' && document.fullscreenElement != null;
}

async function pageFullscreen(on: boolean): Promise<void> {
  try {
    if (on) await document.documentElement.requestFullscreen();
    else if (document.fullscreenElement) await document.exitFullscreen();
  } catch {
    // The page's own full screen is best effort.
  }
}

export async function isWindowFullscreen(): Promise<boolean> {
  if (!inDesktopShell()) return pageIsFullscreen();
  try {
    const win = await loadBridgeModule('window');
    return await withTimeout(win.isFullscreen(), LIMIT_FULLSCREEN_MS);
  } catch (error) {
    console.warn('isFullscreen failed', error);
    return pageIsFullscreen();
  }
}

export async function setWindowFullscreen(on: boolean): Promise<void> {
  if (!inDesktopShell()) return pageFullscreen(on);
  try {
    const win = await loadBridgeModule('window');
    await withTimeout(win.setFullscreen(on), LIMIT_FULLSCREEN_MS);
  } catch (error) {
    console.warn('setFullscreen failed, using the page full screen', error);
    await pageFullscreen(on);
  }
}

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
