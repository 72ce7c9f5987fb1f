import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { generateCatalog, generateM3u } from './generate';
import { ensureMedia } from './media';
import { DEMO_ACCOUNTS } from './demo';
import { startProvider, type Provider } from './server';

let provider: Provider;
let mediaDir: string;
beforeAll(async () => {
  mediaDir = ensureMedia(process.env.VELDRA_MEDIA_CACHE || join(process.cwd(), '.cache/media'));
  provider = await startProvider({ mediaDir });
}, 120_000);
afterAll(() => provider.close());

describe('generated content', () => {
  it('is deterministic in its seed', () => {
    expect(generateCatalog(5, { live: 20, movies: 20, series: 5 })).toEqual(generateCatalog(5, { live: 20, movies: 20, series: 5 }));
    expect(generateCatalog(5, { live: 20, movies: 0, series: 0 }).live).not.toEqual(
      generateCatalog(6, { live: 20, movies: 0, series: 0 }).live,
    );
    const shape = { count: 1000, seed: 3, base: 'http://x' };
    expect(generateM3u(shape)).toBe(generateM3u(shape));
    expect(generateM3u(shape).match(/^#EXTINF/gm)).toHaveLength(1000);
  });

  it('serves a generated playlist of the asked size', async () => {
    const text = await (await fetch(`${provider.url}/gen.m3u?count=2500&seed=9`)).text();
    expect(text).toBe(generateM3u({ count: 2500, seed: 9, base: provider.url }));
  });
});

describe('media', () => {
  it('serves movies with byte ranges', async () => {
    const full = await fetch(`${provider.url}/movie/demo/demo/500000.mp4`);
    const bytes = new Uint8Array(await full.arrayBuffer());
    expect(full.headers.get('accept-ranges')).toBe('bytes');
    const part = await fetch(`${provider.url}/movie/demo/demo/500000.mp4`, { headers: { Range: 'bytes=100-199' } });
    expect(part.status).toBe(206);
    expect(part.headers.get('content-range')).toBe(`bytes 100-199/${bytes.length}`);
    expect(new Uint8Array(await part.arrayBuffer())).toEqual(bytes.subarray(100, 200));
    const tail = await fetch(`${provider.url}/movie/demo/demo/500000.mkv`, { headers: { Range: 'bytes=-16' } });
    expect((await tail.arrayBuffer()).byteLength).toBe(16);
    const beyond = await fetch(`${provider.url}/movie/demo/demo/500000.mp4`, { headers: { Range: `bytes=${bytes.length}-` } });
    expect(beyond.status).toBe(416);
  });

  it('serves a live HLS window whose segments exist, and refuses unknown accounts', async () => {
    const playlist = await (await fetch(`${provider.url}/live/demo/demo/100.m3u8`)).text();
    const segments = playlist.split('\n').filter((l) => l.startsWith('/media/hls/'));
    expect(segments.length).toBeGreaterThanOrEqual(3);
    const segment = await fetch(`${provider.url}${segments[0]}`);
    expect(segment.status).toBe(200);
    expect(segment.headers.get('content-type')).toBe('video/mp2t');
    expect((await fetch(`${provider.url}/live/nobody/x/100.ts`)).status).toBe(403);
  });
});

/** Codec names and the container's duration in seconds, as ffprobe reads the bytes. */
function probe(bytes: Uint8Array): { codecs: string[]; duration: number } {
  // A file, not a pipe: an MP4 with its index at the end needs seeking.
  const dir = mkdtempSync(join(tmpdir(), 'veldra-probe-'));
  let out: string;
  try {
    writeFileSync(join(dir, 'media'), bytes);
    out = execFileSync('ffprobe', [
      '-v',
      'error',
      '-show_entries',
      'stream=codec_name:format=duration',
      '-of',
      'json',
      join(dir, 'media'),
    ]).toString();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const json = JSON.parse(out) as { streams: Array<{ codec_name: string }>; format: { duration: string } };
  return { codecs: json.streams.map((s) => s.codec_name).sort(), duration: Number(json.format.duration) };
}

/** Top-level MP4 box types in file order. */
function mp4Boxes(bytes: Uint8Array): string[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const types: string[] = [];
  for (let at = 0; at + 8 <= bytes.length;) {
    const size = view.getUint32(at);
    types.push(String.fromCharCode(...bytes.subarray(at + 4, at + 8)));
    if (size < 8) break;
    at += size;
  }
  return types;
}

describe('media variants of the accounts', () => {
  const get = async (path: string) => new Uint8Array(await (await fetch(`${provider.url}${path}`)).arrayBuffer());

  it('ac3: live MPEG-TS with H.264 and AC-3 sound, other accounts AAC', async () => {
    expect(probe(await get('/live/ac3/ac3/100.ts')).codecs).toEqual(['ac3', 'h264']);
    expect(probe(await get('/live/demo/demo/100.ts')).codecs).toEqual(['aac', 'h264']);
  });

  it('hls2: a live window of 2-second segments', async () => {
    const playlist = await (await fetch(`${provider.url}/live/hls2/hls2/100.m3u8`)).text();
    expect(playlist).toContain('#EXT-X-TARGETDURATION:3\n');
    const segments = playlist.split('\n').filter((l) => l.startsWith('/media/'));
    expect(segments).toHaveLength(4);
    expect(segments.every((s) => s.startsWith('/media/hls2/'))).toBe(true);
    expect(playlist.match(/#EXTINF:2\.000,/g)).toHaveLength(4);
    const first = probe(await get(segments[0]));
    expect(first.codecs).toEqual(['aac', 'h264']);
    expect(first.duration).toBeGreaterThan(1.8);
    expect(first.duration).toBeLessThan(2.3);
    // The default accounts keep 1-second segments.
    expect(await (await fetch(`${provider.url}/live/demo/demo/100.m3u8`)).text()).toContain('#EXTINF:1.000,\n/media/hls/');
  });

  it('long: 150-second movies, the MP4 above 2 MiB with its index after the media', async () => {
    const mp4 = await get('/movie/long/long/1.mp4');
    expect(mp4.length).toBeGreaterThan(2 * 1024 * 1024);
    const boxes = mp4Boxes(mp4);
    expect(boxes.indexOf('moov')).toBeGreaterThan(boxes.indexOf('mdat'));
    expect(probe(mp4).duration).toBeCloseTo(150, 0);
    const mkv = probe(await get('/movie/long/long/2.mkv'));
    expect(mkv.codecs).toEqual(['ac3', 'h264']);
    expect(mkv.duration).toBeCloseTo(150, 0);
    expect(probe(await get('/series/long/long/3.mkv')).duration).toBeCloseTo(150, 0);
    expect(probe(await get('/movie/long/long/4.avi')).duration).toBeCloseTo(150, 0);
  });

  it('logs when stream addresses were asked for, with their ranges', async () => {
    const before = Date.now();
    await get('/live/demo/demo/77.ts');
    await fetch(`${provider.url}/movie/demo/demo/77.mp4`, { headers: { Range: 'bytes=0-99' } }).then((r) => r.arrayBuffer());
    const live = provider.requests('/live/demo/demo/77.ts');
    expect(live).toEqual([{ at: expect.any(Number), range: null }]);
    expect(live[0].at).toBeGreaterThanOrEqual(before);
    expect(provider.requests('/movie/demo/demo/77.mp4').map((r) => r.range)).toEqual(['bytes=0-99']);
    expect(provider.requests('/player_api.php')).toEqual([]);
  });
});

describe('fault rules', () => {
  it('apply to matching requests only, and at most `times` times', async () => {
    provider.setFaults([{ path: '/player_api.php', action: 'get_live_streams', status: 503, times: 1 }]);
    const url = (action: string) => `${provider.url}/player_api.php?username=demo&password=demo&action=${action}`;
    expect((await fetch(url('get_vod_streams'))).status).toBe(200);
    expect((await fetch(url('get_live_streams'))).status).toBe(503);
    expect((await fetch(url('get_live_streams'))).status).toBe(200);
    provider.setFaults([]);
  });

  it('can reset the connection', async () => {
    provider.setFaults([{ path: '/files/*', reset: true }]);
    await expect(fetch(`${provider.url}/files/x`)).rejects.toThrow(TypeError);
    provider.setFaults([]);
  });
});

describe('media generation', () => {
  it('writes only what is missing', () => {
    const dir = mkdtempSync(join(tmpdir(), 'veldra-media-'));
    try {
      // An existing file is kept as it is, even if it is not real media.
      for (const f of ['live.ts', 'movie.mp4', 'movie.mkv', 'movie.avi', 'live-ac3.ts', 'long.mp4', 'long.mkv'])
        writeFileSync(join(dir, f), 'x');
      for (const hls of ['hls', 'hls2']) {
        mkdirSync(join(dir, hls));
        writeFileSync(join(dir, hls, 'index.m3u8'), '#EXTM3U');
      }
      ensureMedia(dir);
      expect(readFileSync(join(dir, 'movie.mkv'), 'utf8')).toBe('x');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('pictures and the demo accounts', () => {
  // The demo catalog: 300 channels in several categories.
  let demo: Provider;
  beforeAll(async () => {
    demo = await startProvider({ accounts: DEMO_ACCOUNTS, mediaDir });
  });
  afterAll(() => demo.close());

  const api = async (action: string) =>
    (await (await fetch(`${demo.url}/player_api.php?username=demo&password=demo&action=${action}`)).json()) as Array<
      Record<string, unknown>
    >;
  const picture = async (url: string) => {
    const r = await fetch(url);
    expect(r.status).toBe(200);
    expect(r.headers.get('content-type')).toBe('image/svg+xml');
    return r.text();
  };
  const escaped = (t: string) =>
    t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');
  const colour = (svg: string) => /stop-color="(hsl\([^"]+\))"/.exec(svg)?.[1];

  it('draws logos and posters with their names, one colour per category', async () => {
    const live = (await api('get_live_streams')).filter((c) => c.stream_icon);
    const first = live[0];
    const sameCategory = live.find((c) => c !== first && c.category_id === first.category_id)!;
    const otherCategory = live.find((c) => c.category_id !== first.category_id)!;
    const a = await picture(String(first.stream_icon));
    expect(a).toMatch(/^<svg [^>]*width="320" height="180"/);
    expect(a).toContain(escaped(String(first.name).split(' ')[0]));
    expect(colour(a)).toBeDefined();
    expect(colour(await picture(String(sameCategory.stream_icon)))).toBe(colour(a));
    expect(colour(await picture(String(otherCategory.stream_icon)))).not.toBe(colour(a));

    const movie = (await api('get_vod_streams'))[0];
    const poster = await picture(String(movie.stream_icon));
    expect(poster).toMatch(/^<svg [^>]*width="300" height="450"/);
    expect(poster).toContain(escaped(String(movie.name).split(' ')[0]));
  });

  it('names an episode after its series, and refuses addresses that name no picture', async () => {
    const series = (await api('get_series')).find((s) => s.cover !== 'null')!;
    const info = (await (
      await fetch(`${demo.url}/player_api.php?username=demo&password=demo&action=get_series_info&series_id=${series.series_id}`)
    ).json()) as {
      episodes: Record<string, Array<{ episode_num: number | string; info: { movie_image: string } }>>;
    };
    const episode = info.episodes['1'].find((e) => Number(e.episode_num) === 2)!;
    const still = await picture(episode.info.movie_image);
    expect(still).toContain('S1E2');
    expect(colour(still)).toBe(colour(await picture(String(series.cover))));
    expect((await fetch(`${demo.url}/logos/demo/poster/1.png`)).status).toBe(404);
    expect((await fetch(`${demo.url}/logos/1.png`)).status).toBe(404);
  });

  it('plays movies and episodes of a minute or more', async () => {
    for (const path of ['/movie/demo/demo/500000.mp4', '/movie/demo/demo/500002.avi', '/series/family/family/3.mkv']) {
      const bytes = new Uint8Array(await (await fetch(`${demo.url}${path}`)).arrayBuffer());
      expect(probe(bytes).duration, path).toBeGreaterThanOrEqual(60);
    }
  });
});
