import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { generateCatalog, generateM3u } from './generate';
import { ensureMedia } from './media';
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
    expect(generateCatalog(5, { live: 20, movies: 0, series: 0 }).live).not.toEqual(generateCatalog(6, { live: 20, movies: 0, series: 0 }).live);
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
      for (const f of ['live.ts', 'movie.mp4', 'movie.mkv', 'movie.avi']) writeFileSync(join(dir, f), 'x');
      mkdirSync(join(dir, 'hls'));
      writeFileSync(join(dir, 'hls', 'index.m3u8'), '#EXTM3U');
      ensureMedia(dir);
      expect(readFileSync(join(dir, 'movie.mkv'), 'utf8')).toBe('x');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
