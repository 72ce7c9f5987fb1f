// Records exchanged with the playlist service, as the client reads them.

import type { PlaylistId, PlaylistSource } from '../content/catalog';

export type { PlaylistId, PlaylistSource } from '../content/catalog';

/** The device's credentials; `key` is held in memory in the clear and stored only protected. */
export interface DeviceIdentity {
  /** "VLD-" and six characters of the device code alphabet. */
  code: string;
  /** 32 random bytes, base64url without padding (43 characters). Never shown or logged. */
  key: string;
  /** True once the service has accepted this code and key. */
  registered: boolean;
}

/** Data of the device status request; the whole record is kept as received. */
export interface DeviceStatus {
  deviceCode: string;
  /** Hours for which a cached catalog counts as fresh; 24 when absent. */
  contentRefreshHours?: number;
  features?: { playlistSelfService?: boolean; [name: string]: unknown };
  [field: string]: unknown;
}

export type PlaylistStatus = 'active' | 'expired' | (string & {});

export interface PlaylistRecord {
  id: PlaylistId;
  name: string;
  type: 'm3u' | 'xtream';
  /** "active", "expired", or anything else, which counts as disabled. */
  status: PlaylistStatus;
  isDefault: boolean;
  pinProtected: boolean;
  /** "admin" for playlists set up by the operator. */
  source: string;
  expiresAt: string | null;
  providerExpiresAt: string | null;
  [field: string]: unknown;
}

export type NewPlaylist =
  { type: 'm3u'; name: string; m3uUrl: string } | { type: 'xtream'; name: string; serverUrl: string; username: string; password: string };
