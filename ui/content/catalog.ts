// The catalog record, its item ids and hashes, and the rules that decide whether
// a cached catalog still belongs to a playlist's current source.

import { parseXtreamM3uUrl } from './m3u';

/** The playlist service's identifier of a playlist; compared by equality only. */
export type PlaylistId = string | number;

export type M3uSource = { type: 'm3u'; m3uUrl: string };
export type XtreamSource = { type: 'xtream'; serverUrl: string; username: string; password: string };
export type PlaylistSource = M3uSource | XtreamSource;

export type ItemKind = 'live' | 'movie' | 'series' | 'episode';

export interface Category {
  id: string;
  name: string;
  kind: ItemKind;
}

export interface CatalogItem {
  /** Identifies the item within its kind; stable across reloads. */
  id: string;
  kind: ItemKind;
  name: string;
  /** http or https picture address. */
  logo?: string;
  /** The `id` of its category. */
  cat?: string;
  /** Stream address; absent for series. */
  url?: string;
  /** Channel number. */
  num?: number;
  /** Programme guide channel id. */
  epg?: string;
  /** Release year. */
  year?: string;
  rating?: string;
  plot?: string;
  /** A series' own key; for an episode, the key of its series. */
  seriesKey?: string;
  season?: number;
  episode?: number;
  /** Days of past programmes the provider keeps for catch-up; absent when it keeps none. */
  archiveDays?: number;
}

export interface Catalog {
  playlistId: PlaylistId;
  /** `hashSource` of the source the content was loaded from (64 hex digits). */
  sourceHash: string;
  via: 'm3u' | 'xtream';
  /** Milliseconds since 1970 when the load finished. */
  syncedAt: number;
  categories: Category[];
  items: CatalogItem[];
}

export type LoadState = 'ok' | 'auth_failed' | 'expired' | 'unreachable' | 'invalid';

export interface LoadResult {
  state: LoadState;
  /** Failure code for the failure states, at most 48 characters. */
  detail?: string;
  /** Xtream account expiry, ISO 8601 UTC with milliseconds. */
  providerExpiresAt?: string;
  /** Present exactly when `state` is "ok". */
  content?: Catalog;
}

/**
 * cyrb53 with seed 0: a 53-bit hash of the UTF-16 code units of `text`, as 14
 * lower-case hexadecimal digits. Used for item ids derived from stream addresses.
 */
export function hash53(text: string): string {
  let h1 = 0xdeadbeef | 0;
  let h2 = 0x41c6ce57 | 0;
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  // (h2 & 0x1fffff) * 2^32 + h1 in 14 hex digits: 6 from h2, 8 from h1. Built from
  // character codes because number-to-hex conversion is several times slower.
  const d = HEX_DIGITS;
  return String.fromCharCode(
    d[(h2 >>> 20) & 1],
    d[(h2 >>> 16) & 15],
    d[(h2 >>> 12) & 15],
    d[(h2 >>> 8) & 15],
    d[(h2 >>> 4) & 15],
    d[h2 & 15],
    d[h1 >>> 28],
    d[(h1 >>> 24) & 15],
    d[(h1 >>> 20) & 15],
    d[(h1 >>> 16) & 15],
    d[(h1 >>> 12) & 15],
    d[(h1 >>> 8) & 15],
    d[(h1 >>> 4) & 15],
    d[h1 & 15],
  );
}

const HEX_DIGITS = Array.from('0123456789abcdef', (c) => c.charCodeAt(0));

/** The fields of a source that identify its content, in a fixed order and nothing else. */
export function normaliseSource(source: PlaylistSource): PlaylistSource {
  if (source.type === 'xtream') {
    return { type: 'xtream', serverUrl: source.serverUrl, username: source.username, password: source.password };
  }
  return { type: 'm3u', m3uUrl: source.m3uUrl };
}

/** SHA-256 of the compact JSON of `normaliseSource(source)`, as 64 lower-case hex digits. */
export async function hashSource(source: PlaylistSource): Promise<string> {
  const bytes = new TextEncoder().encode(JSON.stringify(normaliseSource(source)));
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex;
}

/** The Xtream source that a get.php M3U address stands for, if it is one. */
export function xtreamSourceOfM3u(source: M3uSource): XtreamSource | undefined {
  const creds = parseXtreamM3uUrl(source.m3uUrl);
  return creds ? { type: 'xtream', ...creds } : undefined;
}

const HOUR_MS = 3_600_000;

/**
 * True when `catalog` was loaded from this source (or, for a get.php address, from
 * the Xtream account it stands for) less than `refreshHours` before `now`.
 */
export async function isCatalogFresh(
  catalog: Catalog | null | undefined,
  source: PlaylistSource,
  refreshHours: number,
  now: number = Date.now(),
): Promise<boolean> {
  if (!catalog) return false;
  const accepted = [await hashSource(source)];
  if (source.type === 'm3u') {
    const derived = xtreamSourceOfM3u(source);
    if (derived) accepted.push(await hashSource(derived));
  }
  return accepted.includes(catalog.sourceHash) && now - catalog.syncedAt < refreshHours * HOUR_MS;
}

/**
 * Xtream credentials of a playlist: an Xtream source itself; for an M3U source,
 * the credentials in its get.php address, but only when the catalog was actually
 * loaded through the Xtream API.
 */
export function deriveXtreamSource(
  source: PlaylistSource | null | undefined,
  catalog: Pick<Catalog, 'via'> | null | undefined,
): XtreamSource | undefined {
  if (!source) return undefined;
  if (source.type === 'xtream') return source;
  if (catalog?.via !== 'xtream') return undefined;
  return xtreamSourceOfM3u(source);
}
