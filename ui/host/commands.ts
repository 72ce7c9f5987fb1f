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
  /** Language tag of the audio to prefer, or null for the stream's default. */
  audioLang?: string | null;
  /** Language tag of the subtitles to show, "off" for none, or null for the stream's default. */
  subtitleLang?: string | null;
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

/** One programme of a playlist's guide; times in seconds since 1970 (UTC). */
export interface GuideProgramme {
  channel: string;
  start: number;
  stop: number;
  title: string;
  subTitle: string;
  description: string;
  categories: string[];
  episodeNum: string;
  icon: string;
}

export interface GuideSpan {
  first: number;
  last: number;
  refreshedAt: number;
}

/** A playlist's guide as the host has it; `span` is the stored guide's, kept through a failed refresh. */
export type GuideState =
  | { state: 'none' }
  | { state: 'loading'; progress: number; span?: GuideSpan }
  | { state: 'ready'; span: GuideSpan }
  | { state: 'failed'; code: string; span?: GuideSpan };

/** Payload of "guide-state". */
export type GuideStatePayload = GuideState & { playlistId: string };

/** A playlist channel; the host finds its guide channel by id, then by name. */
export interface GuideChannelRef {
  tvgId: string;
  name: string;
}

export interface GuideChannelProgrammes {
  /** The guide channel matched, or null when none matches. */
  guideId: string | null;
  programmes: GuideProgramme[];
}

/** Where the guide comes from: the user's address wins, then the M3U url-tvg list, then the Xtream account. */
export interface GuideStartArgs {
  playlistId: string;
  guideUrl?: string;
  tvgUrl?: string;
  xtream?: { server: string; username: string; password: string };
  /** Seconds: a stored guide younger than this is kept as it is. */
  maxAge?: number;
  /** Seconds of past programmes kept for catch-up. */
  keepPast?: number;
  force?: boolean;
}

export const LIMIT_GUIDE_COMMAND_MS = 5000;

export function guideStart(args: GuideStartArgs): Promise<GuideState> {
  return withTimeout(invoke<GuideState>('guide_start', { ...args }), LIMIT_GUIDE_COMMAND_MS);
}

export function guideState(playlistId: string): Promise<GuideState> {
  return withTimeout(invoke<GuideState>('guide_state', { playlistId }), LIMIT_GUIDE_COMMAND_MS);
}

/** Programmes overlapping [from, to) seconds of each channel, in the order asked (at most 200 channels, 48 hours). */
export function guideWindow(playlistId: string, channels: GuideChannelRef[], from: number, to: number): Promise<GuideChannelProgrammes[]> {
  return withTimeout(invoke<GuideChannelProgrammes[]>('guide_window', { playlistId, channels, from, to }), LIMIT_GUIDE_COMMAND_MS);
}

/** The programme on air at `now` (seconds; the host's clock when absent) and the next one. */
export function guideNowNext(playlistId: string, channel: GuideChannelRef, now?: number): Promise<GuideChannelProgrammes> {
  return withTimeout(invoke<GuideChannelProgrammes>('guide_now_next', { playlistId, channel, now }), LIMIT_GUIDE_COMMAND_MS);
}

/** What `guide_catchup_url` is asked: a programme's times and either the Xtream channel or the M3U entry. */
export interface GuideCatchupArgs {
  start: number;
  stop: number;
  xtream?: { server: string; username: string; password: string; streamId: string; timezone?: string };
  m3u?: { url: string; mode: string; source?: string };
}

/** The address that plays a past programme, built by the host's catch-up rules. */
export function guideCatchupUrl(args: GuideCatchupArgs): Promise<{ url: string }> {
  return withTimeout(invoke<{ url: string }>('guide_catchup_url', { ...args }), LIMIT_GUIDE_COMMAND_MS);
}

/** Whether the host holds catalogs for the page (unless it was started with VELDRA_HOST_CATALOG=0). */
export function catalogHostEnabled(): Promise<boolean> {
  return withTimeout(invoke<boolean>('catalog_host_enabled'), LIMIT_MPV_AVAILABLE_MS);
}

export interface CatalogLoadArgs {
  playlistId: string | number;
  source: { type: 'm3u'; m3uUrl: string } | { type: 'xtream'; serverUrl: string; username: string; password: string };
  /** Preferred live stream extension of an Xtream account ("m3u8" when absent). */
  liveFormat?: string;
}

/** What a load or a cache file tells of the playlist's guide. */
export interface GuideFacts {
  /** The file's own guide addresses (url-tvg, x-tvg-url), when it names any. */
  guideUrls?: string[];
  /** The largest catch-up window of its channels in days, when any channel has one. */
  archiveDays?: number;
}

/** What `catalog_load` answers: the load's state, never the catalog. */
export interface CatalogLoadAnswer extends GuideFacts {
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

/** What `catalog_open` answers: the catalog now held for the playlist (from its cache file), or none. */
export type CatalogOpenAnswer =
  | (GuideFacts & {
      state: 'ok';
      via: 'm3u' | 'xtream';
      syncedAt: number;
      /** As the page's `hashSource` of the source it was loaded from. */
      sourceHash: string;
      counts: Record<'live' | 'movie' | 'series' | 'episode', number>;
    })
  | { state: 'none' };

/** Holds the playlist's cached catalog in the host, if it has one that reads back whole. */
export function catalogOpen(playlistId: string | number): Promise<CatalogOpenAnswer> {
  return invoke<CatalogOpenAnswer>('catalog_open', { playlistId });
}

/** Forgets every catalog the host holds and deletes its cache files. */
export function catalogClear(): Promise<{ deleted: number }> {
  return invoke<{ deleted: number }>('catalog_clear', {});
}

/** Payload of "catalog_progress": entries counted so far, never decreasing within a load. */
export interface CatalogProgress {
  playlistId: string | number;
  entries: number;
}
