// Media probing: reads the first 2 MiB of a movie or episode (and, for an MP4
// whose index is not at the front, the last 2 MiB), recognises the container,
// lists the codecs by scanning the bytes for Matroska codec identifiers or MP4
// sample-entry types, and names the first thing the web view cannot play.
// The scans are heuristics over raw bytes with plausibility checks, not
// parsers: single linear passes with constant extra memory.

import { mseSupports, type TypeSupportQuery } from './codecs';

export type Container = 'mkv' | 'avi' | 'mp4' | 'unknown';

export interface MediaProbe {
  container: Container;
  /** Video codecs found, each once, in the order first met. */
  video: string[];
  /** Audio codecs found, each once, in the order first met. */
  audio: string[];
  /** Present (true) only for an MP4 whose head held no index and whose tail could not be scanned. */
  needsTail?: true;
  /** Matroska only: how many audio and subtitle tracks the head declares. */
  audioTracks?: number;
  subtitleTracks?: number;
}

export interface CodecLists {
  video: string[];
  audio: string[];
  /** When present, counts every audio and subtitle track met (codecs above are listed once). */
  tracks?: { audio: number; subtitles: number };
}

/** Bytes asked for per request: 2 MiB. */
export const PROBE_BYTES = 2 * 1024 * 1024;
/** Time limit of one probe request, milliseconds, covering head and body. */
export const PROBE_TIMEOUT_MS = 7000;

/** The audio codecs the web view plays. */
export const PLAYABLE_AUDIO: ReadonlySet<string> = new Set(['aac', 'mp3', 'opus', 'vorbis', 'flac']);
/** The video codecs the web view always plays; hevc and av1 depend on `viewCodecSupport`. */
export const PLAYABLE_VIDEO: ReadonlySet<string> = new Set(['h264', 'vp8', 'vp9']);

// ---- range fetch ------------------------------------------------------------

/**
 * GETs `url` with the given Range header value and returns at most `limit`
 * bytes of the body, or null on any failure: a status outside 200–299, no
 * body, a suffix range ("bytes=-N") answered with anything but 206, a network
 * failure, or `timeoutMs` running out before the exchange (head and body up to
 * the limit) is over. A 200 with the whole file is accepted for a head range
 * and cut at the limit. Never uses the HTTP cache, cookies or a referrer; the
 * request is aborted when the call returns, so no transfer outlives it.
 */
export async function fetchRange(url: string, range: string, limit: number, timeoutMs: number): Promise<Uint8Array | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(url, {
      headers: { Range: range },
      cache: 'no-store',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      signal: controller.signal,
    });
    if (response.status < 200 || response.status > 299 || !response.body) return null;
    if (range.startsWith('bytes=-') && response.status !== 206) return null;
    const reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let total = 0;
    try {
      while (total < limit) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        total += value.byteLength;
      }
    } finally {
      reader.cancel().catch(() => {});
    }
    const size = Math.min(total, limit);
    const out = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      if (at >= size) break;
      const part = chunk.subarray(0, size - at);
      out.set(part, at);
      at += part.byteLength;
    }
    return out;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    controller.abort();
  }
}

// ---- analysis ---------------------------------------------------------------

const latin1 = (b: Uint8Array, from: number, to: number) => {
  let s = '';
  for (let i = from; i < to; i++) s += String.fromCharCode(b[i]);
  return s;
};

const MP4_TOP_TYPES = new Set(['ftyp', 'moov', 'mdat', 'free', 'wide', 'skip']);

/** The container named by the first bytes (EBML, RIFF/AVI, or an MP4 top-level box type). */
export function detectContainer(head: Uint8Array): Container {
  if (head.length >= 4 && head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3) return 'mkv';
  if (head.length >= 12 && latin1(head, 0, 4) === 'RIFF' && latin1(head, 8, 12) === 'AVI ') return 'avi';
  if (head.length >= 8 && MP4_TOP_TYPES.has(latin1(head, 4, 8))) return 'mp4';
  return 'unknown';
}

const addOnce = (list: string[], codec: string) => {
  if (!list.includes(codec)) list.push(codec);
};

type Track = 'video' | 'audio';

// Prefix of a Matroska CodecID → list and codec; first matching row wins, so
// the narrower rows stay above the catch-all V_ and A_ rows.
const MATROSKA_CODECS: ReadonlyArray<readonly [string, Track, string]> = [
  ['V_MPEG4/ISO/AVC', 'video', 'h264'],
  ['V_MPEGH/ISO/HEVC', 'video', 'hevc'],
  ['V_AV1', 'video', 'av1'],
  ['V_VP9', 'video', 'vp9'],
  ['V_VP8', 'video', 'vp8'],
  ['V_MPEG4/ISO/ASP', 'video', 'mpeg4'],
  ['V_MPEG4/ISO/SP', 'video', 'mpeg4'],
  ['V_MPEG4/ISO/AP', 'video', 'mpeg4'],
  ['V_MPEG4/MS', 'video', 'msmpeg4'],
  ['V_MPEG1', 'video', 'mpeg2'],
  ['V_MPEG2', 'video', 'mpeg2'],
  ['V_MS/VFW', 'video', 'vfw'],
  ['V_', 'video', 'other-video'],
  ['A_AAC', 'audio', 'aac'],
  ['A_EAC3', 'audio', 'eac3'],
  ['A_AC3', 'audio', 'ac3'],
  ['A_DTS', 'audio', 'dts'],
  ['A_TRUEHD', 'audio', 'truehd'],
  ['A_MLP', 'audio', 'truehd'],
  ['A_OPUS', 'audio', 'opus'],
  ['A_VORBIS', 'audio', 'vorbis'],
  ['A_FLAC', 'audio', 'flac'],
  ['A_MPEG/L3', 'audio', 'mp3'],
  ['A_MPEG/L1', 'audio', 'mp2'],
  ['A_MPEG/L2', 'audio', 'mp2'],
  ['A_PCM', 'audio', 'pcm'],
  ['A_', 'audio', 'other-audio'],
];

const CODEC_ID = /^[VAS]_[A-Z0-9/._-]+$/;
const MATROSKA_CODEC_ID_ELEMENT = 0x86;

/**
 * Adds the codecs of every plausible Matroska CodecID element in `b` to
 * `found`: element ID 86, an EBML size of 3 to 40 bytes, and a value that
 * (after trailing zero bytes are dropped) reads like "V_…", "A_…" or "S_…".
 */
export function scanMatroskaCodecs(b: Uint8Array, found: CodecLists): void {
  const L = b.length;
  let p = 0;
  while (p < L - 3) {
    if (b[p] !== MATROSKA_CODEC_ID_ELEMENT) {
      p += 1;
      continue;
    }
    const first = b[p + 1];
    if (first === 0) {
      p += 1;
      continue;
    }
    const n = Math.clz32(first) - 23; // 1 for 1xxxxxxx … 8 for 00000001
    if (p + 1 + n > L) {
      p += 1;
      continue;
    }
    let size = first & (0xff >> n);
    for (let k = 2; k <= n; k++) size = size * 256 + b[p + k];
    const d = p + 1 + n;
    if (size < 3 || size > 40 || d + size > L) {
      p += 1;
      continue;
    }
    let end = d + size;
    while (end > d && b[end - 1] === 0) end -= 1;
    const text = latin1(b, d, end);
    if (!CODEC_ID.test(text)) {
      p += 1;
      continue;
    }
    const row = MATROSKA_CODECS.find(([prefix]) => text.startsWith(prefix));
    if (row) addOnce(found[row[1]], row[2]);
    if (found.tracks && text.startsWith('A_')) found.tracks.audio += 1;
    if (found.tracks && text.startsWith('S_')) found.tracks.subtitles += 1;
    p = d + size;
  }
}

type Mp4Entry = readonly [Track, string] | 'moov';

// MP4 sample-entry types (case-sensitive) → list and codec, plus "moov". Indexed
// by the first byte, then by the other three as one small integer, so the scan
// does one array read per byte and allocates nothing.
const MP4_TYPES: ReadonlyArray<readonly [string, Mp4Entry]> = [
  ['avc1', ['video', 'h264']],
  ['avc3', ['video', 'h264']],
  ['hvc1', ['video', 'hevc']],
  ['hev1', ['video', 'hevc']],
  ['av01', ['video', 'av1']],
  ['vp09', ['video', 'vp9']],
  ['mp4v', ['video', 'mpeg4']],
  ['mp4a', ['audio', 'aac']],
  ['ac-3', ['audio', 'ac3']],
  ['ec-3', ['audio', 'eac3']],
  ['ac-4', ['audio', 'ac4']],
  ['dtsc', ['audio', 'dts']],
  ['dtsh', ['audio', 'dts']],
  ['dtsl', ['audio', 'dts']],
  ['dtse', ['audio', 'dts']],
  ['mlpa', ['audio', 'truehd']],
  ['Opus', ['audio', 'opus']],
  ['fLaC', ['audio', 'flac']],
  ['.mp3', ['audio', 'mp3']],
  ['moov', 'moov'],
];
const MP4_BY_FIRST: Array<Map<number, Mp4Entry> | undefined> = new Array(256);
for (const [type, entry] of MP4_TYPES) {
  const first = type.charCodeAt(0);
  const rest = (type.charCodeAt(1) << 16) | (type.charCodeAt(2) << 8) | type.charCodeAt(3);
  (MP4_BY_FIRST[first] ??= new Map()).set(rest, entry);
}
const MIN_ENTRY_SIZE = 16;
const MAX_ENTRY_SIZE = 1 << 20;

/**
 * Adds the codecs of every plausible MP4 sample entry in `b` to `found`: a
 * known four-character type preceded by a box size of 16 bytes to 1 MiB.
 * Answers whether a "moov" box type occurs anywhere in `b`.
 */
export function scanMp4Codecs(b: Uint8Array, found: CodecLists): boolean {
  const L = b.length;
  let moov = false;
  for (let i = 4; i < L - 4; i++) {
    const c = b[i];
    if (c < 0x2e || c > 0x7a) continue;
    const entry = MP4_BY_FIRST[c]?.get((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
    if (entry === undefined) continue;
    if (entry === 'moov') {
      moov = true;
      continue;
    }
    const size = ((b[i - 4] << 24) | (b[i - 3] << 16) | (b[i - 2] << 8) | b[i - 1]) >>> 0;
    if (size >= MIN_ENTRY_SIZE && size <= MAX_ENTRY_SIZE) addOnce(found[entry[0]], entry[1]);
  }
  return moov;
}

/**
 * The probe result for head bytes `head` and, optionally, the file's last bytes
 * `tail`. An MP4 whose head holds no index gets its codecs from the tail alone
 * (what the head showed belongs to media data), or `needsTail` without a tail.
 */
export function analyseMedia(head: Uint8Array, tail?: Uint8Array | null): MediaProbe {
  const container = detectContainer(head);
  const found: CodecLists = { video: [], audio: [] };
  const result: MediaProbe = { container, video: found.video, audio: found.audio };
  if (container === 'mkv') {
    found.tracks = { audio: 0, subtitles: 0 };
    scanMatroskaCodecs(head, found);
    result.audioTracks = found.tracks.audio;
    result.subtitleTracks = found.tracks.subtitles;
  } else if (container === 'mp4' && !scanMp4Codecs(head, found)) {
    found.video.length = 0;
    found.audio.length = 0;
    if (tail) scanMp4Codecs(tail, found);
    else result.needsTail = true;
  }
  return result;
}

/**
 * Reads and analyses a movie or episode: one range request for the first
 * 2 MiB, and a second for the last 2 MiB only when an MP4's index was not in
 * the head. Null when the head cannot be had; a missing tail leaves the head's
 * result (MP4, empty lists, `needsTail`).
 */
export async function probeMedia(url: string, timeoutMs: number = PROBE_TIMEOUT_MS): Promise<MediaProbe | null> {
  const head = await fetchRange(url, `bytes=0-${PROBE_BYTES - 1}`, PROBE_BYTES, timeoutMs);
  if (!head) return null;
  const first = analyseMedia(head);
  if (!first.needsTail) return first;
  const tail = await fetchRange(url, `bytes=-${PROBE_BYTES}`, PROBE_BYTES, timeoutMs);
  return tail ? analyseMedia(head, tail) : first;
}

// ---- decision -----------------------------------------------------------------

export interface ViewCodecSupport {
  hevc: boolean;
  av1: boolean;
}

/** Whether the web view decodes HEVC and AV1 through Media Source Extensions; asked anew each time. */
export function viewCodecSupport(query?: TypeSupportQuery): ViewCodecSupport {
  const ask = (codec: string) => mseSupports(`video/mp4; codecs="${codec}"`, query);
  return { hevc: ask('hvc1.1.6.L120.90'), av1: ask('av01.0.05M.08') };
}

/**
 * Why the web view cannot play a probed item: "avi" for an AVI file, else the
 * first unplayable audio codec, else the first unplayable video codec; null
 * when it can play it. Audio is judged before video.
 */
export function firstUnplayableCodec(probe: MediaProbe, support: ViewCodecSupport): string | null {
  if (probe.container === 'avi') return 'avi';
  const audio = probe.audio.find((c) => !PLAYABLE_AUDIO.has(c));
  if (audio !== undefined) return audio;
  const video = probe.video.find((c) => !PLAYABLE_VIDEO.has(c) && !(c === 'hevc' && support.hevc) && !(c === 'av1' && support.av1));
  return video ?? null;
}
