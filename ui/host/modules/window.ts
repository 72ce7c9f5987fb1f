// Bridge module: operations on the current (main) window.
import { call } from './channel';

export async function isFullscreen(): Promise<boolean> {
  return (await call('window_is_fullscreen', {})) === true;
}

export async function setFullscreen(fullscreen: boolean): Promise<void> {
  await call('window_set_fullscreen', { fullscreen });
}
