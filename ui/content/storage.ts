// Small per-user records in local storage: preferences, favourites, recently
// watched items, resume points and the offline copies of the service's answers.
// Every operation reads, changes and writes one key synchronously. Reads fall back
// to defaults on any failure; writes swallow failures and keep the earlier value.

import type { CatalogItem, PlaylistId } from './catalog';

export type ListKind = 'live' | 'movie' | 'series';

export interface Preferences {
  /** Chosen interface language code; null follows the system languages. */
  language: string | null;
  /** Extension requested for Xtream live streams. */
  liveFormat: 'm3u8' | 'ts';
  activePlaylistId: PlaylistId | null;
  /** In-window playback volume, 0 to 1. */
  volume: number;
  muted: boolean;
}

export interface ResumePoint {
  /** Position reached, seconds. */
  pos: number;
  /** Duration in seconds, 0 when unknown. */
  dur: number;
  /** Wall-clock time of the write, milliseconds since 1970. */
  at: number;
}

export type FavouriteSets = Partial<Record<ListKind, string[]>>;

export const PREFS_KEY = 'vld.prefs.v1';
export const CACHED_STATUS_KEY = 'vld.cache.status';
export const CACHED_PLAYLISTS_KEY = 'vld.cache.playlists';
export const RECENTS_CAP = 50;
export const RESUME_CAP = 500;
/** Playlist id used by readers when no playlist is active; its records are empty. */
export const NO_PLAYLIST = -1;

export const DEFAULT_PREFERENCES: Readonly<Preferences> = Object.freeze({
  language: null,
  liveFormat: 'm3u8',
  activePlaylistId: null,
  volume: 1,
  muted: false,
});

export const favouritesKey = (playlistId: PlaylistId, kind: string) => `vld.fav.${playlistId}.${kind}`;
export const recentsKey = (playlistId: PlaylistId, kind: string) => `vld.recent.${playlistId}.${kind}`;
export const resumeKey = (playlistId: PlaylistId) => `vld.resume.${playlistId}`;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** The parsed JSON under `key`, or `fallback` when absent, unparsable or unreadable. */
export function readStored<T>(key: string, fallback: T): T {
  try {
    const text = storage()?.getItem(key);
    if (text === null || text === undefined) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Stores the JSON of `value`; a failure (full, unavailable) leaves the previous value. */
export function writeStored(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Persistence is lost for this write only; callers go on with their value.
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function storedPreferenceRecord(): Record<string, unknown> {
  const stored = readStored<unknown>(PREFS_KEY, null);
  return isPlainObject(stored) ? stored : {};
}

/** Stored fields of the wrong type count as absent and read as their defaults. */
function withDefaults(record: Record<string, unknown>): Record<string, unknown> & Preferences {
  const prefs: Record<string, unknown> & Preferences = { ...record, ...DEFAULT_PREFERENCES };
  const { language, liveFormat, activePlaylistId, volume, muted } = record;
  if (language === null || typeof language === 'string') prefs.language = language;
  if (liveFormat === 'm3u8' || liveFormat === 'ts') prefs.liveFormat = liveFormat;
  if (activePlaylistId === null || typeof activePlaylistId === 'string' || typeof activePlaylistId === 'number') {
    prefs.activePlaylistId = activePlaylistId;
  }
  if (typeof volume === 'number' && volume >= 0 && volume <= 1) prefs.volume = volume;
  if (typeof muted === 'boolean') prefs.muted = muted;
  return prefs;
}

export function loadPreferences(): Preferences {
  return withDefaults(storedPreferenceRecord());
}

/** Overlays `changes` on the stored record (fields it does not know are kept), stores and returns it. */
export function updatePreferences(changes: Partial<Preferences>): Preferences {
  const next = { ...withDefaults(storedPreferenceRecord()), ...changes };
  writeStored(PREFS_KEY, next);
  return next;
}

function readIdList(key: string): string[] {
  const stored = readStored<unknown>(key, []);
  return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : [];
}

/**
 * The list kind and id under which an item is favourited or listed as recent:
 * an episode goes under its series ("series", its `seriesKey`, else its own id).
 */
export function listEntryOf(item: Pick<CatalogItem, 'kind' | 'id' | 'seriesKey'>): { kind: ListKind; id: string } {
  if (item.kind === 'episode' || item.kind === 'series') return { kind: 'series', id: item.seriesKey ?? item.id };
  return { kind: item.kind, id: item.id };
}

export function loadFavourites(playlistId: PlaylistId, kind: ListKind): string[] {
  return readIdList(favouritesKey(playlistId, kind));
}

/** Removes the id, puts it in front when `on`, stores and returns the new list (no cap). */
export function setFavourite(playlistId: PlaylistId, kind: ListKind, id: string, on: boolean): string[] {
  const list = loadFavourites(playlistId, kind).filter((x) => x !== id);
  if (on) list.unshift(id);
  writeStored(favouritesKey(playlistId, kind), list);
  return list;
}

/** The three favourite lists of a playlist; the empty record for no playlist. */
export function loadFavouriteSets(playlistId: PlaylistId | null): FavouriteSets {
  if (playlistId === null) return {};
  return {
    live: loadFavourites(playlistId, 'live'),
    movie: loadFavourites(playlistId, 'movie'),
    series: loadFavourites(playlistId, 'series'),
  };
}

export function loadRecents(playlistId: PlaylistId, kind: ListKind): string[] {
  return readIdList(recentsKey(playlistId, kind));
}

/** Puts the id in front (moving an earlier occurrence) and keeps the newest 50. */
export function addRecent(playlistId: PlaylistId, kind: ListKind, id: string): void {
  const list = [id, ...loadRecents(playlistId, kind).filter((x) => x !== id)].slice(0, RECENTS_CAP);
  writeStored(recentsKey(playlistId, kind), list);
}

function isResumePoint(value: unknown): value is ResumePoint {
  return isPlainObject(value) && typeof value.pos === 'number' && typeof value.dur === 'number' && typeof value.at === 'number';
}

function readResumeMap(playlistId: PlaylistId): Record<string, unknown> {
  const stored = readStored<unknown>(resumeKey(playlistId), {});
  return isPlainObject(stored) ? stored : {};
}

export function loadResumePoint(playlistId: PlaylistId, kind: string, id: string): ResumePoint | undefined {
  const map = readResumeMap(playlistId);
  const key = `${kind}|${id}`;
  if (!Object.prototype.hasOwnProperty.call(map, key)) return undefined;
  const entry = map[key];
  return isResumePoint(entry) ? entry : undefined;
}

/**
 * Records the position of a movie or episode (kinds other than these are ignored)
 * and keeps the 500 most recently written entries of the playlist.
 */
export function saveResumePoint(
  playlistId: PlaylistId,
  kind: string,
  id: string,
  pos: number,
  dur: number,
  now: number = Date.now(),
): void {
  if (kind !== 'movie' && kind !== 'episode') return;
  const map = readResumeMap(playlistId);
  const key = `${kind}|${id}`;
  map[key] = { pos, dur, at: now } satisfies ResumePoint;
  const keys = Object.keys(map);
  if (keys.length > RESUME_CAP) {
    const at = (k: string) => {
      const entry = map[k];
      return isResumePoint(entry) ? entry.at : -Infinity;
    };
    const oldest = keys
      .slice()
      .sort((a, b) => at(a) - at(b))
      .slice(0, keys.length - RESUME_CAP);
    for (const k of oldest) delete map[k];
  }
  writeStored(resumeKey(playlistId), map);
}

/** Last device status of the playlist service, or null. */
export function readCachedStatus<T = unknown>(): T | null {
  const stored = readStored<unknown>(CACHED_STATUS_KEY, null);
  return isPlainObject(stored) ? (stored as T) : null;
}

export function writeCachedStatus(status: unknown): void {
  writeStored(CACHED_STATUS_KEY, status);
}

/** Last playlist list of the playlist service; empty when none. */
export function readCachedPlaylists<T = unknown>(): T[] {
  const stored = readStored<unknown>(CACHED_PLAYLISTS_KEY, []);
  return Array.isArray(stored) ? (stored as T[]) : [];
}

export function writeCachedPlaylists(list: readonly unknown[]): void {
  writeStored(CACHED_PLAYLISTS_KEY, list);
}
