// Typed host commands and event payloads, with the time limits the page waits for.
import { invoke } from './bridge';
import { withTimeout } from './shell';

export interface MpvItem {
  url: string;
  title: string;
}

export interface MpvPlayArgs {
  items: MpvItem[];
  /** Seconds into the first entry; values up to 1 mean from the beginning. */
  start: number;
  userAgent?: string | null;
  live?: boolean | null;
}

/** Payload of "mpv-progress" and "mpv-ended". */
export interface PlaybackReport {
  session: number;
  /** Queue index; 0 until reported, -1 while mpv has no current entry. */
  index: number;
  pos: number;
  duration: number;
  audio: string | null;
  /** Only in "mpv-ended", when mpv ended by itself. */
  exitCode: number | null;
}

export interface MpvFilePayload {
  session: number;
  kind: 'loaded' | 'eof' | 'error';
}

export interface MpvZapPayload {
  session: number;
  delta: 1 | -1;
}

export interface LocalVideo {
  path: string;
  name: string;
  dir: string;
  size: number;
  /** ms since 1970-01-01 UTC; 0 before 1970. */
  modified: number;
}

export const LIMIT_MPV_AVAILABLE_MS = 3000;
export const LIMIT_MPV_PLAY_MS = 8000;
export const LIMIT_LIST_LOCAL_VIDEOS_MS = 30000;

export function mpvAvailable(): Promise<boolean> {
  return withTimeout(invoke<boolean>('mpv_available'), LIMIT_MPV_AVAILABLE_MS);
}

export function mpvPlay(args: MpvPlayArgs): Promise<number> {
  return withTimeout(invoke<number>('mpv_play', { ...args }), LIMIT_MPV_PLAY_MS);
}

export function mpvLoad(url: string, title: string): Promise<boolean> {
  return invoke<boolean>('mpv_load', { url, title });
}

export function mpvKey(key: string): Promise<boolean> {
  return invoke<boolean>('mpv_key', { key });
}

export function mpvOsd(text: string): Promise<boolean> {
  return invoke<boolean>('mpv_osd', { text });
}

export function mpvStop(): Promise<null> {
  return invoke<null>('mpv_stop');
}

export function listLocalVideosCommand(): Promise<LocalVideo[]> {
  return withTimeout(invoke<LocalVideo[]>('list_local_videos'), LIMIT_LIST_LOCAL_VIDEOS_MS);
}

/** Whether the host holds catalogs for the page (the VELDRA_HOST_CATALOG=1 switch it was started with). */
export function catalogHostEnabled(): Promise<boolean> {
  return withTimeout(invoke<boolean>('catalog_host_enabled'), LIMIT_MPV_AVAILABLE_MS);
}

export interface CatalogLoadArgs {
  playlistId: string | number;
  source: { type: 'm3u'; m3uUrl: string };
}

/** What `catalog_load` answers: the load's state, never the catalog. */
export interface CatalogLoadAnswer {
  state: 'ok' | 'auth_failed' | 'expired' | 'unreachable' | 'invalid';
  detail?: string;
  providerExpiresAt?: string;
  via?: 'm3u' | 'xtream';
  syncedAt?: number;
  counts?: Record<'live' | 'movie' | 'series' | 'episode', number>;
}

/** Downloads and parses a playlist in the host, which keeps its catalog. Rejects when a newer load of it started. */
export function catalogLoad(args: CatalogLoadArgs): Promise<CatalogLoadAnswer> {
  return invoke<CatalogLoadAnswer>('catalog_load', { ...args });
}

/** Payload of "catalog_progress": entries counted so far, never decreasing within a load. */
export interface CatalogProgress {
  playlistId: string | number;
  entries: number;
}
