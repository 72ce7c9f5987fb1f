import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureMedia } from './media';
import { startProvider, type Provider } from './server';

let provider: Provider;
const scratch = mkdtempSync(join(tmpdir(), 'veldra-shapes-'));
beforeAll(async () => {
  provider = await startProvider({ mediaDir: ensureMedia(process.env.VELDRA_MEDIA_CACHE || join(process.cwd(), '.cache/media')) });
}, 180_000);
afterAll(async () => {
  await provider.close();
  rmSync(scratch, { recursive: true, force: true });
});

/** ffprobe's view of bytes fetched from the provider: each stream's type, codec and language. */
async function probe(path: string): Promise<string[]> {
  const file = join(scratch, path.replace(/\W/g, '_'));
  writeFileSync(file, Buffer.from(await (await fetch(`${provider.url}${path}`)).arrayBuffer()));
  const out = execFileSync('ffprobe', [
    '-v',
    'error',
    '-show_entries',
    'stream=codec_type,codec_name:stream_tags=language',
    '-of',
    'csv=p=0',
    file,
  ]).toString();
  // MPEG-TS files list their streams again under their program: keep each once.
  return [
    ...new Set(
      out
        .split('\n')
        .map((l) => l.trim())
        .filter(Boolean),
    ),
  ];
}

describe('stream shapes', () => {
  it('hevc: live MPEG-TS and the segments of the live HLS window carry HEVC video', async () => {
    expect(await probe('/live/hevc/hevc/1.ts')).toEqual(['hevc,video', 'aac,audio']);
    const playlist = await (await fetch(`${provider.url}/live/hevc/hevc/2.m3u8`)).text();
    const segments = playlist.split('\n').filter((l) => l.startsWith('/media/'));
    expect(segments).toHaveLength(4);
    expect(await probe(segments[0])).toEqual(['hevc,video', 'aac,audio']);
  });

  it('faulty: a .m3u8 answers a web page; a .ts accepts the request and never answers', async () => {
    const page = await fetch(`${provider.url}/live/faulty/faulty/1.m3u8`);
    expect(page.headers.get('content-type')).toMatch(/^text\/html/);
    expect(await page.text()).toMatch(/^<!DOCTYPE html>/);
    const silent = await fetch(`${provider.url}/live/faulty/faulty/2.ts`, { signal: AbortSignal.timeout(1500) }).then(
      () => 'answered',
      (e: Error) => e.name,
    );
    expect(silent).toBe('TimeoutError');
    expect(provider.requests('/live/faulty/faulty/2.ts')).toHaveLength(1);
  });

  it('multi: an HLS master with two audio renditions and subtitles, and a Matroska movie with two audio tracks and subtitles', async () => {
    const master = await (await fetch(`${provider.url}/live/multi/multi/1.m3u8`)).text();
    const media = master.split('\n').filter((l) => l.startsWith('#EXT-X-MEDIA'));
    expect(media.map((l) => /TYPE=(\w+).*NAME="(\w+)".*LANGUAGE="(\w+)"/.exec(l)!.slice(1).join(' '))).toEqual([
      'AUDIO English en',
      'AUDIO Deutsch de',
      'SUBTITLES English en',
    ]);
    for (const uri of [...master.matchAll(/URI="([^"]+)"/g)].map((m) => m[1])) {
      expect((await fetch(`${provider.url}${uri}`)).status).toBe(200);
    }
    const german = await (await fetch(`${provider.url}/media/hlsmulti/pDeutsch.m3u8`)).text();
    const firstSegment = german.split('\n').find((l) => l.endsWith('.ts'))!;
    expect(await probe(`/media/hlsmulti/${firstSegment}`)).toEqual(['aac,audio']);
    expect(await probe('/movie/multi/multi/1.mkv')).toEqual(['h264,video', 'aac,audio,eng', 'mp3,audio,deu', 'subrip,subtitle,eng']);
  });
});
