// Loaders that turn a playlist source into a Catalog, and the classification of
// every failure into a load state with a short detail code.

import {
  hash53,
  hashSource,
  xtreamSourceOfM3u,
  type Catalog,
  type CatalogItem,
  type Category,
  type ItemKind,
  type LoadResult,
  type M3uSource,
  type PlaylistId,
  type PlaylistSource,
  type XtreamSource,
} from './catalog';
import { classifyFailure, fetchWithTimeout, HttpStatusError, ContentFormatError, LIMIT_LONG_MS } from './fetch';
import { feedBytes, feedText, joinOwn, M3uByteFeeder, M3uParser, type M3uEntry } from './m3u';
import { chooseLiveExtension, XTREAM_LIMITS, XtreamAuthError, XtreamClient, type XtreamLimits } from './xtream';

export type ProgressCallback = (entriesSoFar: number) => void;

/** Time limits of a load, in milliseconds; the defaults are the product's, tests shorten them. */
export interface LoadLimits extends XtreamLimits {
  /** M3U file download (response head only). */
  m3uMs: number;
}

export const LOAD_LIMITS: Readonly<LoadLimits> = Object.freeze({ ...XTREAM_LIMITS, m3uMs: LIMIT_LONG_MS });

const PROGRESS_EVERY = 5000;
const DETAIL_MAX = 48;

/**
 * Builds the catalog of an M3U file's text. Items keep the file's order; a series
 * item is placed just before its first episode, in that episode's category.
 * Raises `ContentFormatError` "empty_playlist" (header, no entries) or "not_m3u".
 */
export function buildM3uCatalog(
  playlistId: PlaylistId,
  sourceHash: string,
  text: string,
  onProgress?: ProgressCallback,
  now: number = Date.now(),
): Catalog {
  const collector = new M3uCatalogCollector(onProgress);
  feedText(collector.parser, text);
  return collector.finish(playlistId, sourceHash, now);
}

/** As `buildM3uCatalog`, from the file's bytes (UTF-8, see `feedBytes`). */
export function buildM3uCatalogFromBytes(
  playlistId: PlaylistId,
  sourceHash: string,
  bytes: Uint8Array,
  onProgress?: ProgressCallback,
  now: number = Date.now(),
): Catalog {
  const collector = new M3uCatalogCollector(onProgress);
  feedBytes(collector.parser, bytes);
  return collector.finish(playlistId, sourceHash, now);
}

/**
 * Turns the entries of one M3U file into catalog items as the parser hands them
 * over (see `buildM3uCatalog` for the order); `finish` makes the catalog.
 */
class M3uCatalogCollector {
  readonly parser: M3uParser;
  private readonly categories: Category[] = [];
  private readonly items: CatalogItem[] = [];
  /** Category names seen per kind. */
  private readonly seenCategory = new Map<ItemKind, Set<string>>();
  /** The key of each series met so far, by series name. */
  private readonly seriesKeys = new Map<string, string>();

  constructor(private readonly onProgress: ProgressCallback | undefined) {
    this.parser = new M3uParser((entry) => this.add(entry));
  }

  /** The finished catalog; raises `ContentFormatError` "empty_playlist" (header, no entries) or "not_m3u". */
  finish(playlistId: PlaylistId, sourceHash: string, now: number): Catalog {
    const items = this.items;
    if (items.length === 0) throw new ContentFormatError(this.parser.headerSeen ? 'empty_playlist' : 'not_m3u');
    this.onProgress?.(items.length);
    return { playlistId, sourceHash, via: 'm3u', syncedAt: now, categories: this.categories, items };
  }

  private addCategory(kind: ItemKind, name: string): void {
    let names = this.seenCategory.get(kind);
    if (names === undefined) {
      names = new Set();
      this.seenCategory.set(kind, names);
    }
    if (names.has(name)) return;
    names.add(name);
    this.categories.push({ id: name, name, kind });
  }

  private appended(): void {
    if (this.onProgress && this.items.length % PROGRESS_EVERY === 0) this.onProgress(this.items.length);
  }

  // Entry strings are the parser's own copies (none points into the downloaded
  // text), so the items keep them as they are. Items are built as whole object
  // literals; optional fields that an entry lacks hold undefined (JSON, and so the
  // cache, leaves them out). Adding fields one by one instead would allocate a
  // separate property store for most items.
  private add(entry: M3uEntry): void {
    const items = this.items;
    // Group names come trimmed and shared from the parser; an empty one is no group.
    const cat = entry.group === undefined || entry.group.length === 0 ? 'Other' : entry.group;
    this.addCategory(entry.kind, cat);
    const url = entry.url;
    const hash = hash53(url);
    if (entry.kind === 'episode') {
      const seriesName = entry.seriesName ?? entry.name;
      let key = this.seriesKeys.get(seriesName);
      if (key === undefined) {
        key = joinOwn(['m3u:', seriesName]);
        this.seriesKeys.set(seriesName, key);
        this.addCategory('series', cat);
        items.push({ id: key, kind: 'series', name: seriesName, logo: entry.logo, cat, seriesKey: key });
        this.appended();
      }
      items.push({ id: hash, kind: 'episode', name: entry.name, logo: entry.logo, cat, url, seriesKey: key, season: entry.season, episode: entry.episode });
      this.appended();
      return;
    }
    const tvgId = entry.tvgId;
    const id = entry.kind === 'live' ? joinOwn([tvgId ?? '', '|', hash]) : hash;
    items.push({ id, kind: entry.kind, name: entry.name, logo: entry.logo, cat, url, num: entry.number, epg: tvgId, year: entry.year });
    this.appended();
  }
}

/**
 * Downloads and parses an M3U file. Lines are parsed as the body arrives, so the
 * parse runs alongside the download rather than after it; progress counts the
 * entries parsed so far. Raises on any failure (classified by `loadContent`),
 * including a body that breaks off: a partly parsed file makes no catalog.
 */
export async function loadM3uContent(
  playlistId: PlaylistId,
  source: M3uSource,
  onProgress?: ProgressCallback,
  limits: LoadLimits = LOAD_LIMITS,
): Promise<LoadResult> {
  const response = await fetchWithTimeout(source.m3uUrl, limits.m3uMs);
  if (response.status < 200 || response.status > 299) {
    await response.body?.cancel().catch(() => undefined);
    throw new HttpStatusError(response.status);
  }
  const collector = new M3uCatalogCollector(onProgress);
  const feeder = new M3uByteFeeder(collector.parser);
  if (response.body) {
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      feeder.push(value);
    }
  } else {
    feeder.push(new Uint8Array(await response.arrayBuffer()));
  }
  feeder.end();
  const sourceHash = await hashSource(source);
  return { state: 'ok', content: collector.finish(playlistId, sourceHash, Date.now()) };
}

/**
 * Reads a whole Xtream account. Raises on failures; an account without any
 * channel, movie or series is returned as "invalid" / "empty_playlist".
 */
export async function loadXtreamContent(
  playlistId: PlaylistId,
  source: XtreamSource,
  liveFormat: string,
  onProgress?: ProgressCallback,
  limits: XtreamLimits = LOAD_LIMITS,
): Promise<LoadResult> {
  const client = new XtreamClient(source, limits);
  const account = await client.account();
  const [live, movie, series] = await Promise.all([
    client.categories('get_live_categories'),
    client.categories('get_vod_categories'),
    client.categories('get_series_categories'),
  ]);
  const categories: Category[] = [
    ...live.map((c) => ({ ...c, kind: 'live' as const })),
    ...movie.map((c) => ({ ...c, kind: 'movie' as const })),
    ...series.map((c) => ({ ...c, kind: 'series' as const })),
  ];
  const extension = chooseLiveExtension(liveFormat, account.allowedFormats);
  const items: CatalogItem[] = [];
  const steps: Array<[Parameters<XtreamClient['list']>[0], (r: Record<string, unknown>) => CatalogItem | undefined]> = [
    ['get_live_streams', (r) => client.liveItem(r, extension)],
    ['get_vod_streams', (r) => client.movieItem(r)],
    ['get_series', (r) => client.seriesItem(r)],
  ];
  for (const [action, build] of steps) {
    for (const record of await client.list(action)) {
      const item = build(record);
      if (item !== undefined) items.push(item);
    }
    onProgress?.(items.length);
  }
  if (items.length === 0) return { state: 'invalid', detail: 'empty_playlist' };
  const result: LoadResult = {
    state: 'ok',
    content: { playlistId, sourceHash: await hashSource(source), via: 'xtream', syncedAt: Date.now(), categories, items },
  };
  if (account.expEpochSecs !== undefined) {
    const expiry = new Date(account.expEpochSecs * 1000);
    if (Number.isFinite(expiry.getTime())) result.providerExpiresAt = expiry.toISOString();
  }
  return result;
}

/** The load state and detail of a failure; `xtreamCode` is set after a failed get.php API attempt. */
export function failureResult(failure: unknown, xtreamCode?: string): LoadResult {
  if (failure instanceof XtreamAuthError) {
    return failure.expired ? { state: 'expired', detail: 'xtream_expired' } : { state: 'auth_failed', detail: 'xtream_auth' };
  }
  const code = classifyFailure(failure);
  const detail = (xtreamCode === undefined ? code : `xt.${xtreamCode}:m3u.${code}`).slice(0, DETAIL_MAX);
  let state: LoadResult['state'] = 'invalid';
  if (failure instanceof HttpStatusError) {
    if (failure.status === 401 || failure.status === 403) state = 'auth_failed';
    else if (failure.status >= 500) state = 'unreachable';
  } else if (failure instanceof TypeError || (failure instanceof Error && failure.message === 'timeout')) {
    state = 'unreachable';
  }
  return { state, detail };
}

/**
 * Loads a playlist's content; never raises. A get.php M3U address is tried through
 * the Xtream API first: its result stands whatever its state, a rejected login
 * stands without downloading the file, any other failure falls back to the file.
 */
export async function loadContent(
  playlistId: PlaylistId,
  source: PlaylistSource,
  liveFormat: string,
  onProgress?: ProgressCallback,
  limits: LoadLimits = LOAD_LIMITS,
): Promise<LoadResult> {
  let xtreamCode: string | undefined;
  try {
    if (source.type === 'xtream') return await loadXtreamContent(playlistId, source, liveFormat, onProgress, limits);
    const derived = xtreamSourceOfM3u(source);
    if (derived) {
      try {
        return await loadXtreamContent(playlistId, derived, liveFormat, onProgress, limits);
      } catch (failure) {
        if (failure instanceof XtreamAuthError) throw failure;
        xtreamCode = classifyFailure(failure);
      }
    }
    return await loadM3uContent(playlistId, source, onProgress, limits);
  } catch (failure) {
    return failureResult(failure, xtreamCode);
  }
}
