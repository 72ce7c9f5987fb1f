// Test media generated with ffmpeg into a cache folder (never committed):
// H.264/AAC HLS segments (1 s and 2 s) and MPEG-TS, MPEG-TS with AC-3 sound,
// MP4 with its index at the end, Matroska with AC-3 sound, AVI, and 150-second
// MP4, Matroska and AVI movies for resume positions and the demo. Generation runs only for files
// that are missing.
//
//   npx tsx devtools/provider/media.ts [folder]
//
// Folder: the argument, else $VELDRA_MEDIA_CACHE, else <repo>/.cache/media.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensureStreamShapes } from './stream-shapes';

const here = dirname(fileURLToPath(import.meta.url));

export function defaultMediaDir(): string {
  return process.env.VELDRA_MEDIA_CACHE || resolve(here, '../../.cache/media');
}

const SECONDS = '3';
const VIDEO_IN = ['-f', 'lavfi', '-i', `testsrc2=size=320x180:rate=25:duration=${SECONDS}`];
const AUDIO_IN = ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${SECONDS}`];
const H264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-keyint_min', '25', '-sc_threshold', '0'];

/** 12 seconds: long enough to zap and read an audio codec before the stream ends. */
const LIVE_AC3_SECONDS = '12';
/**
 * 150 seconds, so that a resume position (above 30 s, more than 60 s before the end)
 * exists; 10 frames per second keeps generation quick. The MP4's bit rate keeps it
 * above 2 MiB, so a probe of its head never sees the index at its end.
 */
const LONG_SECONDS = '150';
const LONG_IN = [
  '-f',
  'lavfi',
  '-i',
  `testsrc2=size=320x180:rate=10:duration=${LONG_SECONDS}`,
  '-f',
  'lavfi',
  '-i',
  `sine=frequency=440:sample_rate=48000:duration=${LONG_SECONDS}`,
];
const LONG_H264 = [
  '-c:v',
  'libx264',
  '-preset',
  'ultrafast',
  '-pix_fmt',
  'yuv420p',
  '-g',
  '10',
  '-keyint_min',
  '10',
  '-sc_threshold',
  '0',
  '-b:v',
  '160k',
];
/** Segment length of the second HLS stream (the zap benchmark's). */
export const HLS2_SEGMENT_SECONDS = 2;
const HLS2_SECONDS = '12';

interface MediaTarget {
  file: string;
  type: string;
  args: (out: string) => string[];
}

/** Every generated file, its content type and how ffmpeg makes it. */
const TARGETS: MediaTarget[] = [
  {
    file: 'live.ts',
    type: 'video/mp2t',
    args: (out) => [...VIDEO_IN, ...AUDIO_IN, ...H264, '-c:a', 'aac', '-b:a', '64k', '-f', 'mpegts', out],
  },
  // The mp4 muxer writes the index (moov) after the media data unless told to move it.
  {
    file: 'movie.mp4',
    type: 'video/mp4',
    args: (out) => [...VIDEO_IN, ...AUDIO_IN, ...H264, '-c:a', 'aac', '-b:a', '64k', '-f', 'mp4', out],
  },
  {
    file: 'movie.mkv',
    type: 'video/x-matroska',
    args: (out) => [...VIDEO_IN, ...AUDIO_IN, ...H264, '-c:a', 'ac3', '-b:a', '96k', '-f', 'matroska', out],
  },
  {
    file: 'movie.avi',
    type: 'video/x-msvideo',
    args: (out) => [...VIDEO_IN, ...AUDIO_IN, '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'libmp3lame', '-b:a', '64k', '-f', 'avi', out],
  },
  {
    file: 'live-ac3.ts',
    type: 'video/mp2t',
    args: (out) => [
      '-f',
      'lavfi',
      '-i',
      `testsrc2=size=320x180:rate=25:duration=${LIVE_AC3_SECONDS}`,
      '-f',
      'lavfi',
      '-i',
      `sine=frequency=440:sample_rate=48000:duration=${LIVE_AC3_SECONDS}`,
      ...H264,
      '-c:a',
      'ac3',
      '-b:a',
      '96k',
      '-f',
      'mpegts',
      out,
    ],
  },
  { file: 'long.mp4', type: 'video/mp4', args: (out) => [...LONG_IN, ...LONG_H264, '-c:a', 'aac', '-b:a', '64k', '-f', 'mp4', out] },
  {
    file: 'long.mkv',
    type: 'video/x-matroska',
    args: (out) => [...LONG_IN, ...LONG_H264, '-c:a', 'ac3', '-b:a', '96k', '-f', 'matroska', out],
  },
  {
    file: 'long.avi',
    type: 'video/x-msvideo',
    args: (out) => [...LONG_IN, '-c:v', 'mpeg4', '-q:v', '8', '-c:a', 'libmp3lame', '-b:a', '64k', '-f', 'avi', out],
  },
];

const HLS_DIR = 'hls';
const HLS2_DIR = 'hls2';

function ffmpeg(args: string[]): void {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/**
 * Writes `dir`/movie.mp4: 8 s of lossless H.264 with AAC sound, about 100 MB,
 * its index after the media data: a movie larger than any probe or first
 * range, for the tests and benchmarks that need one. Returns its path.
 */
export function writeLargeMovie(dir: string): string {
  const path = join(dir, 'movie.mp4');
  ffmpeg([
    '-f',
    'lavfi',
    '-i',
    'testsrc2=size=640x360:rate=25:duration=8',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=440:sample_rate=48000:duration=8',
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-qp',
    '0',
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'aac',
    '-b:a',
    '64k',
    '-f',
    'mp4',
    path,
  ]);
  return path;
}

/** Generates whatever is missing in `dir` and returns the folder. Needs ffmpeg on PATH. */
export function ensureMedia(dir: string = defaultMediaDir()): string {
  mkdirSync(dir, { recursive: true });
  for (const target of TARGETS) {
    const out = join(dir, target.file);
    if (existsSync(out)) continue;
    // Write under a temporary name so an interrupted run never leaves a truncated file behind.
    const tmp = join(dir, `.tmp-${target.file}`);
    ffmpeg(target.args(tmp));
    renameSync(tmp, out);
  }
  ensureHls(dir, HLS_DIR, [...VIDEO_IN, ...AUDIO_IN], 1);
  ensureHls(
    dir,
    HLS2_DIR,
    [
      '-f',
      'lavfi',
      '-i',
      `testsrc2=size=320x180:rate=25:duration=${HLS2_SECONDS}`,
      '-f',
      'lavfi',
      '-i',
      `sine=frequency=440:sample_rate=48000:duration=${HLS2_SECONDS}`,
    ],
    HLS2_SEGMENT_SECONDS,
  );
  ensureStreamShapes(dir);
  return dir;
}

/** An H.264/AAC HLS stream of `segmentSeconds` segments in `dir/name`, unless present. */
function ensureHls(dir: string, name: string, inputs: string[], segmentSeconds: number): void {
  const hls = join(dir, name);
  if (existsSync(join(hls, 'index.m3u8'))) return;
  const tmp = join(dir, `.tmp-${name}`);
  rmSync(tmp, { recursive: true, force: true });
  mkdirSync(tmp, { recursive: true });
  ffmpeg([
    ...inputs,
    ...H264,
    '-c:a',
    'aac',
    '-b:a',
    '64k',
    '-f',
    'hls',
    '-hls_time',
    String(segmentSeconds),
    '-hls_list_size',
    '0',
    '-hls_playlist_type',
    'vod',
    '-hls_segment_filename',
    join(tmp, 'seg%03d.ts'),
    join(tmp, 'index.m3u8'),
  ]);
  rmSync(hls, { recursive: true, force: true });
  renameSync(tmp, hls);
}

export interface MediaFile {
  path: string;
  type: string;
}

/** Which variant of the media an account's stream addresses serve. */
export interface MediaVariant {
  /** Sound of live MPEG-TS: "aac" (default, live.ts) or "ac3" (live-ac3.ts). */
  liveAudio?: 'aac' | 'ac3';
  /** Movies and episodes: the 3-second files (default) or the 150-second ones. */
  longMovies?: boolean;
}

export const MEDIA_FILES = {
  /** The file served for a stream address's extension ("live-ts" for live MPEG-TS). */
  forExtension(dir: string, ext: string, variant: MediaVariant = {}): MediaFile | undefined {
    let name: string | undefined;
    if (ext === 'live-ts' || ext === 'ts') name = variant.liveAudio === 'ac3' ? 'live-ac3.ts' : 'live.ts';
    else if (ext === 'mkv') name = variant.longMovies ? 'long.mkv' : 'movie.mkv';
    else if (ext === 'avi') name = variant.longMovies ? 'long.avi' : 'movie.avi';
    else if (['mp4', 'm4v', 'mov'].includes(ext)) name = variant.longMovies ? 'long.mp4' : 'movie.mp4';
    if (name === undefined) return undefined;
    return { path: join(dir, name), type: TARGETS.find((t) => t.file === name)?.type ?? 'application/octet-stream' };
  },
  /** A file under /media/: one of the top-level files or hls/ or hls2/<segment or playlist>. */
  byName(dir: string, name: string): MediaFile | undefined {
    const target = TARGETS.find((t) => t.file === name);
    if (target) return { path: join(dir, target.file), type: target.type };
    const m = /^(hls2?)\/(index\.m3u8|seg\d{3}\.ts)$/.exec(name);
    if (!m) return undefined;
    return { path: join(dir, m[1], m[2]), type: m[2].endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t' };
  },
  /** Segment file names of a generated HLS stream ("hls": 1 s segments, "hls2": 2 s), in order. */
  hlsSegments(dir: string, name: 'hls' | 'hls2' = HLS_DIR): string[] {
    try {
      return readdirSync(join(dir, name))
        .filter((f) => /^seg\d{3}\.ts$/.test(f))
        .sort();
    } catch {
      return [];
    }
  },
};

if (process.argv[1] && basename(process.argv[1]).startsWith('media.')) {
  const dir = ensureMedia(process.argv[2] ? resolve(process.argv[2]) : defaultMediaDir());
  process.stdout.write(`${dir}\n`);
}
