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
