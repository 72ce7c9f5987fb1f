// Small media questions shared by the stream runner, the live preview and the
// hand-over logic: which playback path a URL takes, whether the web view can
// decode an audio codec, which codec an engine's source-buffer refusal names,
// and how much sound the media element has decoded.

/** The three playback paths of the stream runner. */
export type EngineKind = 'hls' | 'mpegts' | 'native';

const NATIVE_EXTENSIONS = ['mp4', 'm4v', 'mov', 'webm', 'mkv', 'ogv', 'mp3', 'aac', 'm4a'];

/** The URL up to its first "?", lower-cased. A fragment is deliberately kept. */
export function urlPathKey(url: string): string {
  const q = url.indexOf('?');
  return (q < 0 ? url : url.slice(0, q)).toLowerCase();
}

/**
 * The playback path for a stream address. HLS playlists go to the HLS engine,
 * MPEG-TS and FLV to the MPEG-TS engine, known file containers to the media
 * element; anything else is treated as a raw live transport stream when live
 * and as a file for the element otherwise.
 */
export function chooseEngine(url: string, live: boolean): EngineKind {
  const path = urlPathKey(url);
  if (path.endsWith('.m3u8') || path.endsWith('.m3u')) return 'hls';
  if (path.endsWith('.ts') || path.endsWith('.flv')) return 'mpegts';
  if (NATIVE_EXTENSIONS.some((ext) => path.endsWith(`.${ext}`))) return 'native';
  return live ? 'mpegts' : 'native';
}

/** The part of the page's Media Source Extensions the codec questions need. */
export interface TypeSupportQuery {
  isTypeSupported(type: string): boolean;
}

function pageMediaSource(): TypeSupportQuery | undefined {
  const source = (globalThis as { MediaSource?: TypeSupportQuery }).MediaSource;
  return source && typeof source.isTypeSupported === 'function' ? source : undefined;
}

/** Asks the type-support query; a missing query or one that throws answers false. */
export function mseSupports(type: string, query: TypeSupportQuery | undefined = pageMediaSource()): boolean {
  if (!query) return false;
  try {
    return query.isTypeSupported(type) === true;
  } catch {
    return false;
  }
}

/**
 * Whether the web view can decode this audio codec through Media Source
 * Extensions. Takes codec strings as the engines report them ("mp4a.40.2",
 * "ac-3", "mp3"); blanks around the string and letter case do not matter, and
 * an empty string (no codec named) counts as playable.
 */
export function isAudioCodecPlayable(codec: string, query: TypeSupportQuery | undefined = pageMediaSource()): boolean {
  const c = codec.trim().toLowerCase();
  if (c === '') return true;
  return mseSupports(c === 'mp3' ? 'audio/mpeg' : `audio/mp4; codecs="${c}"`, query);
}

// "addSourceBuffer" … "audio/<subtype>;" [blanks] "codecs=" ["] <codec>, across line breaks.
const APPEND_ERROR = /addSourceBuffer[\s\S]*?audio\/[A-Za-z0-9_-]+;\s*codecs="?([A-Za-z0-9_.-]+)/i;

/**
 * The audio codec named in an engine's error text about a refused source
 * buffer (the web view's refusal to add an audio source buffer of that type),
 * lower-cased; null when the text names none or is missing.
 */
export function codecFromAppendError(text: string | null | undefined): string | null {
  if (!text) return null;
  const m = APPEND_ERROR.exec(text);
  return m ? m[1].toLowerCase() : null;
}

/**
 * The count of audio bytes the element has decoded (Chromium's
 * `webkitAudioDecodedByteCount`), or null where the web view has no such counter.
 */
export function decodedAudioBytes(media: object): number | null {
  const count = (media as { webkitAudioDecodedByteCount?: unknown }).webkitAudioDecodedByteCount;
  return typeof count === 'number' && Number.isFinite(count) ? count : null;
}

/**
 * Whether the web view can decode this video codec (an RFC 6381 string such as
 * "avc1.64001f" or "hvc1.1.6.L93.B0") through Media Source Extensions. An empty
 * string (no codec named) counts as playable, as for audio.
 */
export function isVideoCodecPlayable(codec: string, query: TypeSupportQuery | undefined = pageMediaSource()): boolean {
  const c = codec.trim();
  if (c === '') return true;
  return mseSupports(`video/mp4; codecs="${c}"`, query);
}

// As APPEND_ERROR, for a video source buffer.
const VIDEO_APPEND_ERROR = /addSourceBuffer[\s\S]*?video\/[A-Za-z0-9_-]+;\s*codecs="?([A-Za-z0-9_.-]+)/i;

/** The video codec named in an engine's error text about a refused video source buffer, lower-cased; null when none. */
export function videoCodecFromAppendError(text: string | null | undefined): string | null {
  if (!text) return null;
  const m = VIDEO_APPEND_ERROR.exec(text);
  return m ? m[1].toLowerCase() : null;
}
