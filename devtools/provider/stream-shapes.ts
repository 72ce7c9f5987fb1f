// Stream shapes that used to leave a player silent, generated once with ffmpeg
// into the media cache next to media.ts's files, and the accounts that serve
// them:
//
//   hevc    live HEVC/AAC as HLS (1 s segments, a looping live window) and as MPEG-TS
//   faulty  live ".m3u8" addresses that answer a small HTML page, and ".ts"
//           addresses that accept the connection and never answer
//   multi   live HLS with two audio renditions (English 440 Hz, German 880 Hz)
//           and an English WebVTT subtitle rendition; movies: Matroska with two
//           audio tracks (English AAC, German MP3) and English subtitles
//
// Everything is 320×180 and short, so generation stays within seconds.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { ProviderAccount } from './server';

export const HEVC_HLS_DIR = 'hlshevc';
export const MULTI_HLS_DIR = 'hlsmulti';
export const HEVC_TS = 'live-hevc.ts';
export const TRACKS_MKV = 'tracks.mkv';
/** Seconds of the two-rendition HLS and the two-track Matroska: time to open a menu and switch. */
export const TRACKS_SECONDS = 40;
const HEVC_SECONDS = 12;

export const SHAPE_ACCOUNTS: ProviderAccount[] = [
  {
    username: 'hevc',
    password: 'hevc',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 8, live: 4, movies: 0, series: 0 },
  },
  {
    username: 'faulty',
    password: 'faulty',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 9, live: 4, movies: 0, series: 0 },
  },
  {
    username: 'multi',
    password: 'multi',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 10, live: 4, movies: 2, series: 0 },
  },
];

const testVideo = (seconds: number, rate: number) => ['-f', 'lavfi', '-i', `testsrc2=size=320x180:rate=${rate}:duration=${seconds}`];
const tone = (seconds: number, hz: number) => ['-f', 'lavfi', '-i', `sine=frequency=${hz}:sample_rate=48000:duration=${seconds}`];
const HEVC = [
  '-c:v',
  'libx265',
  '-preset',
  'ultrafast',
  '-pix_fmt',
  'yuv420p',
  '-x265-params',
  'keyint=25:min-keyint=25:log-level=error',
  '-tag:v',
  'hvc1',
];
const H264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10', '-keyint_min', '10', '-sc_threshold', '0'];

function ffmpeg(args: string[]): void {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/** Makes `name` in `dir` through a temporary folder or file, so an interrupted run leaves nothing half-made. */
function once(dir: string, name: string, make: (tmp: string) => void, folder: boolean): void {
  const out = join(dir, name);
  if (existsSync(folder ? join(out, 'done') : out)) return;
  const tmp = join(dir, `.tmp-${name}`);
  rmSync(tmp, { recursive: true, force: true });
  if (folder) mkdirSync(tmp, { recursive: true });
  make(tmp);
  if (folder) writeFileSync(join(tmp, 'done'), '');
  rmSync(out, { recursive: true, force: true });
  renameSync(tmp, out);
}

/** English subtitles, one cue every 4 seconds, as SRT (for Matroska) or WebVTT. */
function subtitleText(seconds: number, vtt: boolean): string {
  const stamp = (s: number) => `00:00:${String(s).padStart(2, '0')}${vtt ? '.' : ','}000`;
  const cues: string[] = [];
  for (let s = 0, n = 1; s < seconds; s += 4, n++)
    cues.push(`${vtt ? '' : `${n}\n`}${stamp(s)} --> ${stamp(Math.min(s + 3, seconds))}\nSubtitle line ${n}\n`);
  return (vtt ? 'WEBVTT\n\n' : '') + cues.join('\n');
}

/** Generates whatever of these shapes is missing in `dir`. Needs ffmpeg with libx265 on PATH. */
export function ensureStreamShapes(dir: string): void {
  once(
    dir,
    HEVC_TS,
    (tmp) =>
      ffmpeg([...testVideo(HEVC_SECONDS, 25), ...tone(HEVC_SECONDS, 440), ...HEVC, '-c:a', 'aac', '-b:a', '64k', '-f', 'mpegts', tmp]),
    false,
  );
  once(
    dir,
    HEVC_HLS_DIR,
    (tmp) =>
      ffmpeg([
        ...testVideo(HEVC_SECONDS, 25),
        ...tone(HEVC_SECONDS, 440),
        ...HEVC,
        '-c:a',
        'aac',
        '-b:a',
        '64k',
        '-f',
        'hls',
        '-hls_time',
        '1',
        '-hls_list_size',
        '0',
        '-hls_playlist_type',
        'vod',
        '-hls_segment_filename',
        join(tmp, 'seg%03d.ts'),
        join(tmp, 'index.m3u8'),
      ]),
    true,
  );
  once(
    dir,
    TRACKS_MKV,
    (tmp) => {
      const srt = `${tmp}.srt`;
      writeFileSync(srt, subtitleText(TRACKS_SECONDS, false));
      try {
        ffmpeg([
          ...testVideo(TRACKS_SECONDS, 10),
          ...tone(TRACKS_SECONDS, 440),
          ...tone(TRACKS_SECONDS, 880),
          '-i',
          srt,
          '-map',
          '0:v',
          '-map',
          '1:a',
          '-map',
          '2:a',
          '-map',
          '3:s',
          ...H264,
          '-c:a:0',
          'aac',
          '-b:a:0',
          '64k',
          '-c:a:1',
          'libmp3lame',
          '-b:a:1',
          '64k',
          '-c:s',
          'srt',
          '-metadata:s:a:0',
          'language=eng',
          '-metadata:s:a:0',
          'title=English',
          '-metadata:s:a:1',
          'language=deu',
          '-metadata:s:a:1',
          'title=Deutsch',
          '-metadata:s:s:0',
          'language=eng',
          '-f',
          'matroska',
          tmp,
        ]);
      } finally {
        rmSync(srt, { force: true });
      }
    },
    false,
  );
  once(
    dir,
    MULTI_HLS_DIR,
    (tmp) => {
      ffmpeg([
        ...testVideo(TRACKS_SECONDS, 10),
        ...tone(TRACKS_SECONDS, 440),
        ...tone(TRACKS_SECONDS, 880),
        '-map',
        '0:v',
        '-map',
        '1:a',
        '-map',
        '2:a',
        ...H264,
        '-c:a',
        'aac',
        '-b:a',
        '64k',
        '-f',
        'hls',
        '-hls_time',
        '2',
        '-hls_list_size',
        '0',
        '-hls_playlist_type',
        'vod',
        '-master_pl_name',
        'master.m3u8',
        '-var_stream_map',
        'v:0,agroup:aud a:0,agroup:aud,language:en,name:English,default:yes a:1,agroup:aud,language:de,name:Deutsch',
        '-hls_segment_filename',
        join(tmp, 's%v_%03d.ts'),
        join(tmp, 'p%v.m3u8'),
      ]);
      // The subtitle rendition is written by hand: one WebVTT file over the whole stream.
      writeFileSync(join(tmp, 'subs.vtt'), subtitleText(TRACKS_SECONDS, true));
      writeFileSync(
        join(tmp, 'subs.m3u8'),
        [
          '#EXTM3U',
          '#EXT-X-VERSION:3',
          `#EXT-X-TARGETDURATION:${TRACKS_SECONDS}`,
          '#EXT-X-PLAYLIST-TYPE:VOD',
          `#EXTINF:${TRACKS_SECONDS}.000,`,
          'subs.vtt',
          '#EXT-X-ENDLIST',
          '',
        ].join('\n'),
      );
      const master = readFileSync(join(tmp, 'master.m3u8'), 'utf8').split('\n');
      const out: string[] = [];
      for (const raw of master) {
        // The muxer names renditions by number; the menu shows these names.
        const line = raw.replace('NAME="audio_1"', 'NAME="English"').replace('NAME="audio_2"', 'NAME="Deutsch"');
        if (line.startsWith('#EXT-X-STREAM-INF')) {
          out.push('#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=NO,AUTOSELECT=NO,URI="subs.m3u8"');
          out.push(`${line},SUBTITLES="subs"`);
        } else {
          out.push(line);
        }
      }
      writeFileSync(join(tmp, 'master.m3u8'), out.join('\n'));
    },
    true,
  );
}

/**
 * The master playlist of the two-rendition HLS with every address made
 * absolute under /media/, so it can be served at any stream address.
 */
export function multiMaster(dir: string): string | null {
  try {
    const text = readFileSync(join(dir, MULTI_HLS_DIR, 'master.m3u8'), 'utf8');
    return text
      .split('\n')
      .map((line) =>
        line !== '' && !line.startsWith('#')
          ? `/media/${MULTI_HLS_DIR}/${line}`
          : line.replace(/URI="([^"/]+)"/, `URI="/media/${MULTI_HLS_DIR}/$1"`),
      )
      .join('\n');
  } catch {
    return null;
  }
}

/** A file under /media/ of these shapes: content type and path, or undefined. */
export function shapeFile(dir: string, name: string): { path: string; type: string } | undefined {
  if (name === HEVC_TS) return { path: join(dir, HEVC_TS), type: 'video/mp2t' };
  if (name === TRACKS_MKV) return { path: join(dir, TRACKS_MKV), type: 'video/x-matroska' };
  const m = /^(hlshevc|hlsmulti)\/([A-Za-z0-9_]+\.(m3u8|ts|vtt))$/.exec(name);
  if (!m) return undefined;
  const type = m[3] === 'm3u8' ? 'application/vnd.apple.mpegurl' : m[3] === 'vtt' ? 'text/vtt' : 'video/mp2t';
  return { path: join(dir, m[1], m[2]), type };
}

/** Segment names of the HEVC HLS stream, in order. */
export function hevcSegments(dir: string): string[] {
  try {
    return readdirSync(join(dir, HEVC_HLS_DIR))
      .filter((f) => /^seg\d{3}\.ts$/.test(f))
      .sort();
  } catch {
    return [];
  }
}

/** The small web page a misconfigured server sends instead of a playlist. */
export const HTML_ANSWER = '<!DOCTYPE html>\n<html><head><title>Welcome</title></head><body><h1>It works!</h1></body></html>\n';
