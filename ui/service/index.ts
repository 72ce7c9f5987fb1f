// Public surface of the playlist service client and the application controller.

import { PlaylistServiceClient, type PlaylistServiceClientOptions } from './client';
import { AppController } from './controller';

export * from './errors';
export * from './types';
export { PlaylistServiceClient, REGISTER_ATTEMPTS, type PlaylistServiceClientOptions, type HttpMethod } from './client';
export { AppController, choosePlaylist, TOAST_MS, type AddPlaylistResult, type AppControllerApi, type ControllerState, type Phase, type PinRequest, type StateChange } from './controller';
export { resolveServiceAddress } from './address';
export { newIdentity, isDeviceCode, isDeviceKey, IDENTITY_KEY } from './identity';
export { osVersionText, APP_VERSION_CODE, APP_VERSION_NAME } from './platform';

/**
 * The one controller of the user interface with its client; the service address
 * comes from the host or the page. The shell calls `start(false)` once when it is first shown.
 */
export function createAppController(options: PlaylistServiceClientOptions = {}): AppController {
  return new AppController(new PlaylistServiceClient(options));
}
