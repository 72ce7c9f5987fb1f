// Client for one Xtream Codes account: the player API calls, the stream address
// patterns, and how each provider record becomes a catalog item.

import type { Category, CatalogItem, XtreamSource } from './catalog';
import { epgListingsFrom, type EpgListing } from './epg';
import {
  CONTENT_CAPS,
  HttpStatusError,
  ContentFormatError,
  fetchWithTimeout,
  LIMIT_LONG_MS,
  LIMIT_SHORT_MS,
  readTextWithProgress,
  type ContentCaps,
} from './fetch';
import { acceptHttpUrl, providerField } from './fields';
import { MAX_ARCHIVE_DAYS } from './m3u';

export { acceptHttpUrl, providerField } from './fields';

/** The provider refused the account (401/403, auth 0) or reports it expired. */
export class XtreamAuthError extends Error {
  readonly expired: boolean;
  constructor(expired: boolean) {
    super(expired ? 'Account expired' : 'Login rejected');
    this.name = 'XtreamAuthError';
    this.expired = expired;
  }
}

export interface XtreamAccount {
  status?: string;
  /** Account expiry in seconds since 1970; only when a finite number above 0. */
  expEpochSecs?: number;
  allowedFormats: string[];
  /** The provider's time zone as its server_info reports it ("Europe/Berlin"); catch-up starts are written in it. */
  timezone?: string;
}

export interface EpisodeInfo {
  id: string;
  title: string;
  season: number;
  episode: number;
  url: string;
  image?: string;
  plot?: string;
  durationSecs?: number;
}

export type VodDetailField = 'plot' | 'description' | 'duration' | 'releasedate' | 'genre' | 'rating' | 'cast' | 'director';
export type VodDetails = Partial<Record<VodDetailField, string>>;
const VOD_DETAIL_FIELDS: readonly VodDetailField[] = [
  'plot',
  'description',
  'duration',
  'releasedate',
  'genre',
  'rating',
  'cast',
  'director',
];

export type CategoryAction = 'get_live_categories' | 'get_vod_categories' | 'get_series_categories';
export type ListAction = 'get_live_streams' | 'get_vod_streams' | 'get_series';

type RawRecord = Record<string, unknown>;

function isRecord(value: unknown): value is RawRecord {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Replaces lone surrogates, which `encodeURIComponent` refuses, with U+FFFD. */
function encodeSegment(text: string): string {
  return encodeURIComponent(text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd'));
}

/** Time limits of the player API calls, in milliseconds (tests shorten them). */
export interface XtreamLimits extends ContentCaps {
  /** Category and stream lists. */
  longMs: number;
  /** Account check, series info, movie info, short programme guide. */
  shortMs: number;
}

export const XTREAM_LIMITS: Readonly<XtreamLimits> = Object.freeze({ ...CONTENT_CAPS, longMs: LIMIT_LONG_MS, shortMs: LIMIT_SHORT_MS });

export class XtreamClient {
  readonly source: XtreamSource;
  /** `serverUrl` without trailing slashes; nothing else is changed. */
  readonly base: string;
  private readonly limits: XtreamLimits;

  constructor(source: XtreamSource, limits: XtreamLimits = XTREAM_LIMITS) {
    this.source = source;
    this.limits = limits;
    let end = source.serverUrl.length;
    while (end > 0 && source.serverUrl.charCodeAt(end - 1) === 47) end--;
    this.base = source.serverUrl.slice(0, end);
  }

  /** Player API address: username, password, then action, then the call's own parameters. */
  apiUrl(action?: string, params: ReadonlyArray<[string, string]> = []): string {
    const query = new URLSearchParams();
    query.append('username', this.source.username);
    query.append('password', this.source.password);
    if (action !== undefined) query.append('action', action);
    for (const [k, v] of params) query.append(k, v);
    return `${this.base}/player_api.php?${query.toString()}`;
  }

  /**
   * One player API call: 401/403 raise `XtreamAuthError`, other non-2xx statuses
   * `HttpStatusError`; an empty body is null; a body that is not JSON raises SyntaxError.
   */
  private async call(limitMs: number, action?: string, params?: ReadonlyArray<[string, string]>): Promise<unknown> {
    const response = await fetchWithTimeout(this.apiUrl(action, params), limitMs);
    if (response.status === 401 || response.status === 403 || response.status < 200 || response.status > 299) {
      await response.body?.cancel().catch(() => undefined);
      if (response.status === 401 || response.status === 403) throw new XtreamAuthError(false);
      throw new HttpStatusError(response.status);
    }
    const text = await readTextWithProgress(response, undefined, this.limits.maxBodyBytes);
    if (text.trim() === '') return null;
    return JSON.parse(text) as unknown;
  }

  async account(): Promise<XtreamAccount> {
    const answer = await this.call(this.limits.shortMs);
    const info = isRecord(answer) ? answer.user_info : undefined;
    if (!isRecord(info)) throw new ContentFormatError('not_xtream');
    if (providerField(info, 'auth') === '0') throw new XtreamAuthError(false);
    const status = providerField(info, 'status');
    if (status !== undefined && status.toLowerCase() === 'expired') throw new XtreamAuthError(true);
    const account: XtreamAccount = { allowedFormats: [] };
    if (status !== undefined) account.status = status;
    const exp = Number(providerField(info, 'exp_date'));
    if (Number.isFinite(exp) && exp > 0) account.expEpochSecs = exp;
    const zone = providerField(isRecord(answer) ? answer.server_info : undefined, 'timezone');
    if (zone !== undefined && zone.trim() !== '') account.timezone = zone.trim();
    const formats = info.allowed_output_formats;
    if (Array.isArray(formats)) {
      for (const f of formats) if (typeof f === 'string' || typeof f === 'number') account.allowedFormats.push(String(f));
    }
    return account;
  }

  /** Categories in provider order, without kind; elements without an id are skipped. */
  async categories(action: CategoryAction): Promise<Array<Pick<Category, 'id' | 'name'>>> {
    const answer = await this.call(this.limits.longMs, action);
    if (!Array.isArray(answer)) return [];
    const out: Array<Pick<Category, 'id' | 'name'>> = [];
    for (const element of answer) {
      const id = providerField(element, 'category_id');
      if (id === undefined) continue;
      out.push({ id, name: providerField(element, 'category_name') ?? id });
    }
    return out;
  }

  /** Raw provider records; a non-list answer is empty, non-object elements are dropped. */
  async list(action: ListAction): Promise<RawRecord[]> {
    const answer = await this.call(this.limits.longMs, action);
    return Array.isArray(answer) ? answer.filter(isRecord) : [];
  }

  /** Episodes of a series, sorted by season then episode (stable). */
  async seriesEpisodes(seriesId: string): Promise<EpisodeInfo[]> {
    const answer = await this.call(this.limits.shortMs, 'get_series_info', [['series_id', seriesId]]);
    const groups = isRecord(answer) ? answer.episodes : undefined;
    if (groups === null || typeof groups !== 'object') return [];
    const out: EpisodeInfo[] = [];
    for (const [seasonKey, list] of Object.entries(groups as RawRecord)) {
      if (!Array.isArray(list)) continue;
      for (const element of list) {
        const id = providerField(element, 'id');
        if (id === undefined) continue;
        const seasonNumber = Math.trunc(Number(providerField(element, 'season') ?? seasonKey));
        const episodeNumber = Math.trunc(Number(providerField(element, 'episode_num')));
        const episode: EpisodeInfo = {
          id,
          title: providerField(element, 'title') ?? '',
          season: Number.isFinite(seasonNumber) && seasonNumber !== 0 ? seasonNumber : 1,
          episode: Number.isFinite(episodeNumber) && episodeNumber !== 0 ? episodeNumber : 0,
          url: this.episodeUrl(id, providerField(element, 'container_extension') ?? 'mp4'),
        };
        const info = (element as RawRecord).info;
        const image = acceptHttpUrl(providerField(info, 'movie_image'));
        if (image !== undefined) episode.image = image;
        const plot = providerField(info, 'plot');
        if (plot !== undefined) episode.plot = plot;
        const duration = Number(providerField(info, 'duration_secs'));
        if (Number.isFinite(duration) && duration !== 0) episode.durationSecs = duration;
        out.push(episode);
      }
    }
    return out.sort((a, b) => a.season - b.season || a.episode - b.episode);
  }

  async vodInfo(vodId: string): Promise<VodDetails> {
    const answer = await this.call(this.limits.shortMs, 'get_vod_info', [['vod_id', vodId]]);
    const info = isRecord(answer) ? answer.info : undefined;
    const details: VodDetails = {};
    for (const field of VOD_DETAIL_FIELDS) {
      const value = providerField(info, field);
      if (value !== undefined && value.trim() !== '') details[field] = value;
    }
    return details;
  }

  /** Now and next listings of a live channel, in the provider's order. */
  async shortEpg(streamId: string): Promise<EpgListing[]> {
    const answer = await this.call(this.limits.shortMs, 'get_short_epg', [
      ['stream_id', streamId],
      ['limit', '2'],
    ]);
    return epgListingsFrom(answer);
  }

  private streamUrl(kind: string, id: string, extension: string): string {
    return `${this.base}/${kind}/${encodeSegment(this.source.username)}/${encodeSegment(this.source.password)}/${id}.${extension}`;
  }

  liveUrl(streamId: string, extension: string): string {
    return this.streamUrl('live', streamId, extension);
  }

  movieUrl(streamId: string, extension: string): string {
    return this.streamUrl('movie', streamId, extension);
  }

  episodeUrl(episodeId: string, extension: string): string {
    return this.streamUrl('series', episodeId, extension);
  }

  /** Live channel item, or undefined when the record has no `stream_id`. */
  liveItem(record: RawRecord, extension: string): CatalogItem | undefined {
    const id = providerField(record, 'stream_id');
    if (id === undefined) return undefined;
    const item: CatalogItem = { id, kind: 'live', name: providerField(record, 'name') ?? id };
    const logo = acceptHttpUrl(providerField(record, 'stream_icon'));
    if (logo !== undefined) item.logo = logo;
    const cat = providerField(record, 'category_id');
    if (cat !== undefined) item.cat = cat;
    item.url = this.liveUrl(id, extension);
    const num = Number(providerField(record, 'num'));
    if (Number.isFinite(num) && num > 0) item.num = num;
    const epg = providerField(record, 'epg_channel_id');
    if (epg !== undefined) item.epg = epg;
    const archiveDays = xtreamArchiveDays(record);
    if (archiveDays !== undefined) item.archiveDays = archiveDays;
    return item;
  }

  /** Movie item, or undefined when the record has no `stream_id`. */
  movieItem(record: RawRecord): CatalogItem | undefined {
    const id = providerField(record, 'stream_id');
    if (id === undefined) return undefined;
    const name = providerField(record, 'name') ?? id;
    const item: CatalogItem = { id, kind: 'movie', name };
    const logo = acceptHttpUrl(providerField(record, 'stream_icon'));
    if (logo !== undefined) item.logo = logo;
    const cat = providerField(record, 'category_id');
    if (cat !== undefined) item.cat = cat;
    item.url = this.movieUrl(id, providerField(record, 'container_extension') ?? 'mp4');
    const year = providerField(record, 'year') ?? /\((\d{4})\)/.exec(name)?.[1];
    if (year !== undefined) item.year = year;
    const rating = providerField(record, 'rating');
    if (rating !== undefined) item.rating = rating;
    return item;
  }

  /** Series item, or undefined when the record has no `series_id`. */
  seriesItem(record: RawRecord): CatalogItem | undefined {
    const id = providerField(record, 'series_id');
    if (id === undefined) return undefined;
    const item: CatalogItem = { id, kind: 'series', name: providerField(record, 'name') ?? id };
    const logo = acceptHttpUrl(providerField(record, 'cover'));
    if (logo !== undefined) item.logo = logo;
    const cat = providerField(record, 'category_id');
    if (cat !== undefined) item.cat = cat;
    const year = providerField(record, 'releaseDate')?.slice(0, 4) ?? providerField(record, 'year');
    if (year !== undefined) item.year = year;
    const rating = providerField(record, 'rating');
    if (rating !== undefined) item.rating = rating;
    const plot = providerField(record, 'plot');
    if (plot !== undefined) item.plot = plot;
    item.seriesKey = id;
    return item;
  }
}

/**
 * A live record's catch-up window: `tv_archive_duration` days, whole days of at
 * least 1 (cut to `MAX_ARCHIVE_DAYS`), when `tv_archive` is 1; else none.
 */
export function xtreamArchiveDays(record: RawRecord): number | undefined {
  if (Number(providerField(record, 'tv_archive')) !== 1) return undefined;
  const days = Math.trunc(Number(providerField(record, 'tv_archive_duration')));
  return Number.isFinite(days) && days >= 1 ? Math.min(days, MAX_ARCHIVE_DAYS) : undefined;
}

/** The preferred live extension when the account allows it (or allows anything), else its first allowed one. */
export function chooseLiveExtension(liveFormat: string, allowedFormats: readonly string[]): string {
  if (allowedFormats.length === 0 || allowedFormats.includes(liveFormat)) return liveFormat;
  return allowedFormats[0];
}
