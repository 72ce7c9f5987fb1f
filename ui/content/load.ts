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
import {
  CONTENT_CAPS,
  classifyFailure,
  fetchWithTimeout,
  HttpStatusError,
  ContentFormatError,
  LIMIT_LONG_MS,
  readBytesWithProgress,
  TooLargeError,
} from './fetch';
import { feedBytes, feedText, joinOwn, M3uParser, type M3uEntry } from './m3u';
import { chooseLiveExtension, XTREAM_LIMITS, XtreamAuthError, XtreamClient, type XtreamLimits } from './xtream';

export type ProgressCallback = (entriesSoFar: number) => void;

/** Time limits of a load, in milliseconds; the defaults are the product's, tests shorten them. */
export interface LoadLimits extends XtreamLimits {
  /** M3U file download (response head only). */
  m3uMs: number;
}

export const LOAD_LIMITS: Readonly<LoadLimits> = Object.freeze({ ...XTREAM_LIMITS, m3uMs: LIMIT_LONG_MS });

const PROGRESS_EVERY = 5000;
const BYTES_PER_ENTRY_ESTIMATE = 400;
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
  maxEntries: number = CONTENT_CAPS.maxEntries,
): Catalog {
  return buildCatalog(playlistId, sourceHash, (parser) => feedText(parser, text), onProgress, now, maxEntries);
}

/**
 * As `buildM3uCatalog`, from the file's bytes: UTF-8 (see `feedBytes`), or UTF-16
 * when the file starts with a UTF-16 byte-order mark (some editors on Windows save
 * playlists so; read as UTF-8 they would be refused as "not_m3u").
 */
export function buildM3uCatalogFromBytes(
  playlistId: PlaylistId,
  sourceHash: string,
  bytes: Uint8Array,
  onProgress?: ProgressCallback,
  now: number = Date.now(),
  maxEntries: number = CONTENT_CAPS.maxEntries,
): Catalog {
  const utf16 = utf16Encoding(bytes);
  if (utf16 !== undefined) {
    const text = new TextDecoder(utf16).decode(bytes);
    return buildCatalog(playlistId, sourceHash, (parser) => feedText(parser, text), onProgress, now, maxEntries);
  }
  return buildCatalog(playlistId, sourceHash, (parser) => feedBytes(parser, bytes), onProgress, now, maxEntries);
}

/** The UTF-16 encoding a leading byte-order mark names, if the bytes start with one. */
function utf16Encoding(bytes: Uint8Array): 'utf-16le' | 'utf-16be' | undefined {
  if (bytes.length < 2) return undefined;
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return 'utf-16le';
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return 'utf-16be';
  return undefined;
}

function buildCatalog(
  playlistId: PlaylistId,
  sourceHash: string,
  feed: (parser: M3uParser) => void,
  onProgress: ProgressCallback | undefined,
  now: number,
  maxEntries: number,
): Catalog {
  const categories: Category[] = [];
  const items: CatalogItem[] = [];
  /** Category names seen per kind. */
  const seenCategory = new Map<ItemKind, Set<string>>();
  /** The key of each series met so far, by series name. */
  const seriesKeys = new Map<string, string>();

  const addCategory = (kind: ItemKind, name: string) => {
    let names = seenCategory.get(kind);
    if (names === undefined) {
      names = new Set();
      seenCategory.set(kind, names);
    }
    if (names.has(name)) return;
    names.add(name);
    categories.push({ id: name, name, kind });
  };
  // Raised from inside the parser's callback, which ends the parse there.
  const appended = () => {
    if (items.length > maxEntries) throw new TooLargeError();
    if (onProgress && items.length % PROGRESS_EVERY === 0) onProgress(items.length);
  };

  // Entry strings are the parser's own copies (none points into the downloaded
  // text), so the items keep them as they are. Items are built as whole object
  // literals; optional fields that an entry lacks hold undefined (JSON, and so the
  // cache, leaves them out). Adding fields one by one instead would allocate a
  // separate property store for most items.
  const parser = new M3uParser((entry: M3uEntry) => {
    // Group names come trimmed and shared from the parser; an empty one is no group.
    const cat = entry.group === undefined || entry.group.length === 0 ? 'Other' : entry.group;
    addCategory(entry.kind, cat);
    const url = entry.url;
    const hash = hash53(url);
    if (entry.kind === 'episode') {
      const seriesName = entry.seriesName ?? entry.name;
      let key = seriesKeys.get(seriesName);
      if (key === undefined) {
        key = joinOwn(['m3u:', seriesName]);
        seriesKeys.set(seriesName, key);
        addCategory('series', cat);
        items.push({ id: key, kind: 'series', name: seriesName, logo: entry.logo, cat, seriesKey: key });
        appended();
      }
      items.push({
        id: hash,
        kind: 'episode',
        name: entry.name,
        logo: entry.logo,
        cat,
        url,
        seriesKey: key,
        season: entry.season,
        episode: entry.episode,
      });
      appended();
      return;
    }
    const tvgId = entry.tvgId;
    const id = entry.kind === 'live' ? joinOwn([tvgId ?? '', '|', hash]) : hash;
    items.push({
      id,
      kind: entry.kind,
      name: entry.name,
      logo: entry.logo,
      cat,
      url,
      num: entry.number,
      epg: tvgId,
      year: entry.year,
      archiveDays: entry.archiveDays,
      catchup: entry.catchup,
    });
    appended();
  });
  feed(parser);

  if (items.length === 0) throw new ContentFormatError(parser.headerSeen ? 'empty_playlist' : 'not_m3u');
  onProgress?.(items.length);
  const catalog: Catalog = { playlistId, sourceHash, via: 'm3u', syncedAt: now, categories, items };
  if (parser.guideUrls.length > 0) catalog.guideUrls = parser.guideUrls;
  return catalog;
}

/** Downloads and parses an M3U file. Raises on any failure (classified by `loadContent`). */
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
  // The body stays bytes until the parser decodes it line by line (see feedBytes).
  const bytes = await readBytesWithProgress(
    response,
    onProgress ? (n) => onProgress(Math.round(n / BYTES_PER_ENTRY_ESTIMATE)) : undefined,
    limits.maxBodyBytes,
  );
  const sourceHash = await hashSource(source);
  return { state: 'ok', content: buildM3uCatalogFromBytes(playlistId, sourceHash, bytes, onProgress, Date.now(), limits.maxEntries) };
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
    const records = await client.list(action);
    if (items.length + records.length > limits.maxEntries) throw new TooLargeError();
    for (const record of records) {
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
        // A rejected login, or an account too large to load, says the same of its file.
        if (failure instanceof XtreamAuthError || failure instanceof TooLargeError) throw failure;
        xtreamCode = classifyFailure(failure);
      }
    }
    return await loadM3uContent(playlistId, source, onProgress, limits);
  } catch (failure) {
    return failureResult(failure, xtreamCode);
  }
}
