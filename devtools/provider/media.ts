// Test media generated with ffmpeg into a cache folder (never committed):
// H.264/AAC HLS segments and MPEG-TS, MP4 with its index at the end, Matroska
// with AC-3 sound, and AVI. Generation runs only for files that are missing.
//
//   npx tsx devtools/provider/media.ts [folder]
//
// Folder: the argument, else $VELDRA_MEDIA_CACHE, else <repo>/.cache/media.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export function defaultMediaDir(): string {
  return process.env.VELDRA_MEDIA_CACHE || resolve(here, '../../.cache/media');
}

const SECONDS = '3';
const VIDEO_IN = ['-f', 'lavfi', '-i', `testsrc2=size=320x180:rate=25:duration=${SECONDS}`];
const AUDIO_IN = ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${SECONDS}`];
const H264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-keyint_min', '25', '-sc_threshold', '0'];

interface MediaTarget {
  file: string;
  type: string;
  args: (out: string) => string[];
}

/** Every generated file, its content type and how ffmpeg makes it. */
const TARGETS: MediaTarget[] = [
  { file: 'live.ts', type: 'video/mp2t', args: (out) => [...VIDEO_IN, ...AUDIO_IN, ...H264, '-c:a', 'aac', '-b:a', '64k', '-f', 'mpegts', out] },
  // The mp4 muxer writes the index (moov) after the media data unless told to move it.
  { file: 'movie.mp4', type: 'video/mp4', args: (out) => [...VIDEO_IN, ...AUDIO_IN, ...H264, '-c:a', 'aac', '-b:a', '64k', '-f', 'mp4', out] },
  { file: 'movie.mkv', type: 'video/x-matroska', args: (out) => [...VIDEO_IN, ...AUDIO_IN, ...H264, '-c:a', 'ac3', '-b:a', '96k', '-f', 'matroska', out] },
  { file: 'movie.avi', type: 'video/x-msvideo', args: (out) => [...VIDEO_IN, ...AUDIO_IN, '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'libmp3lame', '-b:a', '64k', '-f', 'avi', out] },
];

const HLS_DIR = 'hls';

function ffmpeg(args: string[]): void {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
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
  const hls = join(dir, HLS_DIR);
  if (!existsSync(join(hls, 'index.m3u8'))) {
    const tmp = join(dir, '.tmp-hls');
    rmSync(tmp, { recursive: true, force: true });
    mkdirSync(tmp, { recursive: true });
    ffmpeg([...VIDEO_IN, ...AUDIO_IN, ...H264, '-c:a', 'aac', '-b:a', '64k', '-f', 'hls', '-hls_time', '1', '-hls_list_size', '0',
      '-hls_playlist_type', 'vod', '-hls_segment_filename', join(tmp, 'seg%03d.ts'), join(tmp, 'index.m3u8')]);
    rmSync(hls, { recursive: true, force: true });
    renameSync(tmp, hls);
  }
  return dir;
}

export interface MediaFile {
  path: string;
  type: string;
}

export const MEDIA_FILES = {
  /** The file served for a stream address's extension ("live-ts" for live MPEG-TS). */
  forExtension(dir: string, ext: string): MediaFile | undefined {
    const name = ext === 'live-ts' || ext === 'ts' ? 'live.ts' : ext === 'mkv' ? 'movie.mkv' : ext === 'avi' ? 'movie.avi' : ['mp4', 'm4v', 'mov'].includes(ext) ? 'movie.mp4' : undefined;
    if (name === undefined) return undefined;
    return { path: join(dir, name), type: TARGETS.find((t) => t.file === name)?.type ?? 'application/octet-stream' };
  },
  /** A file under /media/: one of the top-level files or hls/<segment or playlist>. */
  byName(dir: string, name: string): MediaFile | undefined {
    const target = TARGETS.find((t) => t.file === name);
    if (target) return { path: join(dir, target.file), type: target.type };
    const m = /^hls\/(index\.m3u8|seg\d{3}\.ts)$/.exec(name);
    if (!m) return undefined;
    return { path: join(dir, HLS_DIR, m[1]), type: m[1].endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'video/mp2t' };
  },
  /** Segment file names of the generated HLS stream, in order. */
  hlsSegments(dir: string): string[] {
    try {
      return readdirSync(join(dir, HLS_DIR)).filter((f) => /^seg\d{3}\.ts$/.test(f)).sort();
    } catch {
      return [];
    }
  },
};

if (process.argv[1] && basename(process.argv[1]).startsWith('media.')) {
  const dir = ensureMedia(process.argv[2] ? resolve(process.argv[2]) : defaultMediaDir());
  process.stdout.write(`${dir}\n`);
}
