// The application controller: the user interface's one store of service,
// playlist and catalog state, and the operations the screens call. No React
// here: the shell reads it through `subscribe`/`getState`.

import type { CatalogItem, XtreamSource } from '../content/catalog';
import type { SearchIndex } from '../content/search';
import type { FavouriteSets } from '../content/storage';
import type { LoadState } from '../content/catalog';
import type { DeviceStatus, NewPlaylist, PlaylistId, PlaylistRecord } from './types';

export type Phase = { k: 'starting' } | { k: 'ready' } | { k: 'failed'; msg: string } | { k: 'empty' };

/** An open PIN request; `error` is the message shown with it (none for a first request). */
export interface PinRequest {
  playlist: PlaylistRecord;
  error?: string;
}

export interface ControllerState {
  phase: Phase;
  /** The device code shown to the user. */
  deviceCode: string;
  /** Last status from the service or its offline copy. */
  status: DeviceStatus | null;
  playlists: PlaylistRecord[];
  activeId: PlaylistId | null;
  /** Index over the catalog being shown. */
  index: SearchIndex | null;
  /** A catalog load is running. */
  syncing: boolean;
  /** Entries handled so far by the running load. */
  syncProgress: number;
  /** State of the last failed load. */
  syncError: Exclude<LoadState, 'ok'> | null;
  /** Detail code of the last failed load. */
  syncDetail: string | null;
  /** False after the service was found unreachable. */
  online: boolean;
  /** A start or a source request is running. */
  busy: boolean;
  toast: string | null;
  pin: PinRequest | null;
  favs: FavouriteSets;
}

export type StateChange = Partial<ControllerState> | ((state: ControllerState) => Partial<ControllerState>);

/** What `addPlaylist` answers: nothing on success, else a code for `messageForCode`. */
export type AddPlaylistResult = undefined | 'NETWORK' | 'INTERNAL' | (string & {});

export interface AppControllerApi {
  getState(): ControllerState;
  subscribe(listener: () => void): () => void;
  start(force: boolean): Promise<void>;
  selectPlaylist(playlist: PlaylistRecord, force?: boolean, pin?: string): Promise<void>;
  retrySync(): Promise<void>;
  toggleFavorite(item: CatalogItem): boolean;
  xtream(): XtreamSource | undefined;
  clearCache(): Promise<void>;
  toast(text: string): void;
  addPlaylist(newPlaylist: NewPlaylist): Promise<AddPlaylistResult>;
  set(change: StateChange): void;
}
