// Pure rules of the browse, detail and playlist screens: grid arithmetic, the
// item list on show for a category or a query, channel numbers, the add-playlist
// form's checks and record, resume positions and episode queues.

import type { CatalogItem } from '../content/catalog';
import type { CategoryWithCount } from '../content/search';
import type { CatalogView, ItemList } from '../content/view';
import type { EpisodeInfo } from '../content/xtream';
import type { ListKind, ResumePoint } from '../content/storage';
import type { NewPlaylist, PlaylistRecord } from '../service/types';

export const ALL = '__all__';
export const FAVOURITES = '__fav__';
export const RECENT = '__recent__';

/** Milliseconds the search text must stand unchanged before it is searched. */
export const SEARCH_DEBOUNCE_MS = 250;

// ---------------------------------------------------------------- grid

export interface GridShape {
  columns: number;
  /** CSS pixels. */
  cellWidth: number;
  cellHeight: number;
  rows: number;
  /** Cell height plus gap. */
  stride: number;
  /** Rows to draw: [first, end). */
  first: number;
  end: number;
  /** Height of the scrolled box. */
  innerHeight: number;
}

export interface GridInput {
  count: number;
  /** Observed width; null before the first measurement. */
  width: number | null;
  height: number;
  scrollTop: number;
  minColumn: number;
  gap: number;
  aspect: number;
  extra: number;
}

/** Rows drawn beyond each edge of the viewport. */
export const GRID_OVERSCAN_ROWS = 2;

export function gridShape({ count, width, height, scrollTop, minColumn, gap, aspect, extra }: GridInput): GridShape {
  const w = width ?? 0;
  const columns = Math.max(1, Math.floor((w + gap) / (minColumn + gap)));
  const cellWidth = width === null ? minColumn : (w - gap * (columns - 1)) / columns;
  const cellHeight = cellWidth * aspect + extra;
  const rows = Math.ceil(count / columns);
  const stride = cellHeight + gap;
  const first = Math.max(0, Math.floor(scrollTop / stride) - GRID_OVERSCAN_ROWS);
  const end = Math.max(first, Math.min(rows, Math.ceil((scrollTop + height) / stride) + GRID_OVERSCAN_ROWS));
  return { columns, cellWidth, cellHeight, rows, stride, first, end, innerHeight: Math.max(0, rows * stride - gap) };
}

// ---------------------------------------------------------------- lists

/**
 * The name of the playlist whose list is on show when that is not the active
 * playlist (a load after a switch failed, and the previous catalog stays);
 * null when the list is the active playlist's, or there is none to name.
 */
export function otherListSource(
  view: CatalogView | null,
  activeId: PlaylistRecord['id'] | null,
  playlists: readonly PlaylistRecord[],
): string | null {
  if (!view || activeId == null || view.playlistId === activeId) return null;
  return playlists.find((p) => p.id === view.playlistId)?.name ?? null;
}

export interface ListInputs {
  kind: ListKind;
  category: string;
  /** The debounced query, untrimmed. */
  query: string;
  favourites: readonly string[];
  recents: readonly string[];
}

/**
 * The list on show: a search across all categories, else the selected
 * category's items (favourites and recents by their stored ids).
 */
export function listOnShow({ kind, category, query, favourites, recents }: ListInputs): ItemList {
  if (query.trim() !== '') return { kind, query };
  switch (category) {
    case ALL:
      return { kind, category: null };
    case FAVOURITES:
      return { kind, ids: favourites };
    case RECENT:
      return { kind, ids: recents };
    default:
      return { kind, category };
  }
}

export interface CategoryEntry {
  id: string;
  name: string;
  /** Null when the entry shows no count. */
  count: number | null;
  icon?: string;
}

/**
 * The category pane's entries: All (items of the kind), Favorites (stored ids,
 * including ones the catalog no longer has), Recently watched (no count), then
 * the catalog's categories with their counts.
 */
export function categoryEntries(
  allCount: number,
  categories: readonly CategoryWithCount[],
  favouriteCount: number,
  labels: { all: string; favorites: string; recent: string },
): CategoryEntry[] {
  return [
    { id: ALL, name: labels.all, count: allCount },
    { id: FAVOURITES, name: labels.favorites, count: favouriteCount, icon: 'star' },
    { id: RECENT, name: labels.recent, count: null, icon: 'history' },
    ...categories.map((c) => ({ id: c.id, name: c.name, count: c.count })),
  ];
}

/** The number shown in a channel row: its own number, else its 1-based position in the list. */
export function channelNumber(item: CatalogItem, position: number): number {
  return item.num ?? position + 1;
}

// ---------------------------------------------------------------- add playlist

/** An absolute http(s) address with a host and without user name or password. */
export function isValidHttpUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '' && url.username === '' && url.password === '';
}

export type PlaylistMode = 'xtream' | 'm3u';

export interface PlaylistForm {
  name: string;
  m3uUrl: string;
  serverUrl: string;
  username: string;
  password: string;
}

export type FieldName = keyof PlaylistForm;
/** Message key per field with an error. */
export type FieldErrors = Partial<Record<FieldName, 'err_required' | 'err_invalid_url'>>;

function urlError(text: string): 'err_required' | 'err_invalid_url' | undefined {
  if (text.trim() === '') return 'err_required';
  return isValidHttpUrl(text) ? undefined : 'err_invalid_url';
}

/** Errors of the fields the mode uses; the other mode's fields never count. */
export function fieldErrors(mode: PlaylistMode, form: PlaylistForm): FieldErrors {
  const errors: FieldErrors = {};
  if (form.name.trim() === '') errors.name = 'err_required';
  if (mode === 'm3u') {
    const e = urlError(form.m3uUrl);
    if (e) errors.m3uUrl = e;
  } else {
    const e = urlError(form.serverUrl);
    if (e) errors.serverUrl = e;
    if (form.username === '') errors.username = 'err_required';
    if (form.password === '') errors.password = 'err_required';
  }
  return errors;
}

/** The record sent to the service: name and addresses trimmed, credentials exactly as typed. */
export function newPlaylistOf(mode: PlaylistMode, form: PlaylistForm): NewPlaylist {
  if (mode === 'm3u') return { type: 'm3u', name: form.name.trim(), m3uUrl: form.m3uUrl.trim() };
  return { type: 'xtream', name: form.name.trim(), serverUrl: form.serverUrl.trim(), username: form.username, password: form.password };
}

// ---------------------------------------------------------------- details

/** Seconds a movie must have reached before it offers to resume. */
export const MOVIE_RESUME_MIN_S = 30;
/** A movie this close to its known end counts as finished. */
export const MOVIE_END_MARGIN_S = 60;
/** Seconds an episode must have reached before it starts where it stopped. */
export const EPISODE_RESUME_MIN_S = 30;

/** Where a movie resumes, or null to play it from the start. */
export function movieResumePos(point: ResumePoint | undefined): number | null {
  if (!point) return null;
  if (point.pos > MOVIE_RESUME_MIN_S && (point.dur === 0 || point.pos < point.dur - MOVIE_END_MARGIN_S)) return point.pos;
  return null;
}

/** Where an episode starts: its position past 30 s, even near its end; else null. */
export function episodeStartPos(point: ResumePoint | undefined): number | null {
  return point && point.pos > EPISODE_RESUME_MIN_S ? point.pos : null;
}

/** Fill of an episode's progress bar in per cent, or null when its duration is unknown. */
export function episodeProgress(point: ResumePoint | undefined): number | null {
  if (!point || !(point.dur > 0)) return null;
  return Math.min(100, (point.pos / point.dur) * 100);
}

/** A series' catalog episodes as the detail lists them, sorted by season, then episode number. */
export function catalogEpisodes(items: readonly CatalogItem[]): EpisodeInfo[] {
  const out: EpisodeInfo[] = [];
  for (const item of items) {
    const ep: EpisodeInfo = { id: item.id, title: item.name, season: item.season ?? 1, episode: item.episode ?? 0, url: item.url ?? '' };
    if (item.logo !== undefined) ep.image = item.logo;
    out.push(ep);
  }
  return out.sort((a, b) => a.season - b.season || a.episode - b.episode);
}

/** Distinct seasons of the list, ascending. */
export function seasonsOf(episodes: readonly EpisodeInfo[]): number[] {
  return [...new Set(episodes.map((e) => e.season))].sort((a, b) => a - b);
}

/** "<series> · S<season>E<episode> <title>", trimmed. */
export function episodeQueueName(seriesName: string, ep: Pick<EpisodeInfo, 'season' | 'episode' | 'title'>): string {
  return `${seriesName} · S${ep.season}E${ep.episode} ${ep.title}`.trim();
}

/** The play queue of one season, in list order. */
export function seasonQueue(series: CatalogItem, episodes: readonly EpisodeInfo[], season: number): CatalogItem[] {
  return episodes
    .filter((e) => e.season === season)
    .map((e) => {
      const item: CatalogItem = {
        id: e.id,
        kind: 'episode',
        name: episodeQueueName(series.name, e),
        url: e.url,
        seriesKey: series.id,
        season: e.season,
        episode: e.episode,
      };
      const logo = e.image ?? series.logo;
      if (logo !== undefined) item.logo = logo;
      return item;
    });
}

export interface MovieFacts {
  year?: string;
  duration?: string;
  rating?: string;
  genre?: string;
  plot?: string;
  cast?: string;
}

/** What the movie detail shows, from the provider's information first, else the catalog item. */
export function movieFacts(item: CatalogItem, info: Partial<Record<string, string>>): MovieFacts {
  const facts: MovieFacts = {};
  const year = info.releasedate ? info.releasedate.slice(0, 4) : item.year;
  if (year) facts.year = year;
  if (info.duration) facts.duration = info.duration;
  const rating = info.rating ?? item.rating;
  if (rating && rating !== '0') facts.rating = rating;
  if (info.genre) facts.genre = info.genre;
  const plot = info.plot ?? info.description ?? item.plot;
  if (plot) facts.plot = plot;
  if (info.cast) facts.cast = info.cast;
  return facts;
}
