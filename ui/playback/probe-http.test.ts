// Range fetching and probing over real HTTP on loopback, against the fake provider.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { fetchRange, firstUnplayableCodec, probeMedia, PROBE_BYTES } from './probe';

const MiB = 1024 * 1024;
let provider: Provider;
let bigProvider: Provider;
let mediaDir: string;
let bigDir: string;
let bigMp4: Buffer;
const movie = (ext: string) => `${provider.url}/movie/demo/demo/7.${ext}`;

beforeAll(async () => {
  mediaDir = ensureMedia();
  // An MP4 larger than one probe, with its index (moov) written after the media data.
  bigDir = mkdtempSync(join(tmpdir(), 'veldra-probe-'));
  execFileSync('ffmpeg', [
    '-hide_banner',
    '-loglevel',
    'error',
    '-y',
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
    '-c:a',
    'aac',
    '-b:a',
    '64k',
    '-f',
    'mp4',
    join(bigDir, 'movie.mp4'),
  ]);
  bigMp4 = readFileSync(join(bigDir, 'movie.mp4'));
  provider = await startProvider({ mediaDir });
  bigProvider = await startProvider({ mediaDir: bigDir });
}, 120_000);

afterAll(async () => {
  await provider?.close();
  await bigProvider?.close();
  rmSync(bigDir, { recursive: true, force: true });
});

describe('fetchRange', () => {
  it('returns exactly the requested range when the server honours it', async () => {
    const file = readFileSync(join(mediaDir, 'movie.mkv'));
    const got = await fetchRange(movie('mkv'), 'bytes=100-1123', 1024, 7000);
    expect(Buffer.from(got!)).toEqual(file.subarray(100, 1124));
    const tail = await fetchRange(movie('mkv'), 'bytes=-500', 500, 7000);
    expect(Buffer.from(tail!)).toEqual(file.subarray(file.length - 500));
  });

  it('cuts a whole-file 200 answer at the limit, but refuses it for a suffix range', async () => {
    provider.setFile('whole.bin', bigMp4);
    expect(bigMp4.length).toBeGreaterThan(PROBE_BYTES);
    const head = await fetchRange(`${provider.url}/files/whole.bin`, `bytes=0-${PROBE_BYTES - 1}`, PROBE_BYTES, 7000);
    expect(head!.byteLength).toBe(PROBE_BYTES);
    expect(Buffer.from(head!).equals(bigMp4.subarray(0, PROBE_BYTES))).toBe(true);
    expect(await fetchRange(`${provider.url}/files/whole.bin`, `bytes=-${PROBE_BYTES}`, PROBE_BYTES, 7000)).toBeNull();
  });

  it('cancels the rest of an endless body once the limit has arrived', async () => {
    let closed: () => void = () => {};
    const connectionClosed = new Promise<void>((resolve) => (closed = resolve));
    let sent = 0;
    const server: Server = createServer((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'video/mp4' });
      const chunk = Buffer.alloc(64 * 1024, 0x42);
      const pump = () => {
        while (!res.destroyed && res.write(chunk)) sent += chunk.length;
        if (!res.destroyed) res.once('drain', pump);
      };
      res.on('close', () => closed());
      pump();
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    try {
      const url = `http://127.0.0.1:${(server.address() as { port: number }).port}/endless`;
      const got = await fetchRange(url, `bytes=0-${PROBE_BYTES - 1}`, PROBE_BYTES, 7000);
      expect(got!.byteLength).toBe(PROBE_BYTES);
      await connectionClosed;
      // The server stopped shortly after the limit: socket buffers, not an endless transfer.
      expect(sent).toBeLessThan(PROBE_BYTES + 16 * MiB);
    } finally {
      server.close();
    }
  });

  it.each([
    ['a 404', { path: '/movie/demo/demo/404.mkv', status: 404 }],
    ['a reset connection', { path: '/movie/demo/demo/404.mkv', reset: true }],
  ])('gives null for %s', async (_name, rule) => {
    provider.setFaults([rule]);
    try {
      expect(await fetchRange(`${provider.url}/movie/demo/demo/404.mkv`, 'bytes=0-99', 100, 7000)).toBeNull();
    } finally {
      provider.setFaults([]);
    }
  });

  it('gives null when the body has not arrived within the time limit', async () => {
    provider.setFile('slow.bin', bigMp4);
    provider.setFaults([{ path: '/files/slow.bin', trickleMs: 200, trickleBytes: 64 * 1024 }]);
    try {
      const t0 = Date.now();
      expect(await fetchRange(`${provider.url}/files/slow.bin`, `bytes=0-${PROBE_BYTES - 1}`, PROBE_BYTES, 1500)).toBeNull();
      expect(Date.now() - t0).toBeGreaterThanOrEqual(1400);
      expect(Date.now() - t0).toBeLessThan(3000);
    } finally {
      provider.setFaults([]);
    }
  });
});

describe('probeMedia', () => {
  it('probes a Matroska movie with AC-3 sound in one request', async () => {
    const before = provider.hits('/movie/demo/demo/7.mkv');
    const probe = await probeMedia(movie('mkv'));
    expect(probe).toEqual({ container: 'mkv', video: ['h264'], audio: ['ac3'], audioTracks: 1, subtitleTracks: 0 });
    expect(firstUnplayableCodec(probe!, { hevc: false, av1: false })).toBe('ac3');
    expect(provider.hits('/movie/demo/demo/7.mkv') - before).toBe(1);
  });

  it('reads the head and then the tail of an MP4 whose index is at the end', async () => {
    const url = `${bigProvider.url}/movie/demo/demo/9.mp4`;
    const probe = await probeMedia(url);
    expect(probe).toEqual({ container: 'mp4', video: ['h264'], audio: ['aac'] });
    expect(bigProvider.hits('/movie/demo/demo/9.mp4')).toBe(2);
    // A small file's head holds its index: one request.
    const before = provider.hits('/movie/demo/demo/7.mp4');
    expect(await probeMedia(movie('mp4'))).toEqual({ container: 'mp4', video: ['h264'], audio: ['aac'] });
    expect(provider.hits('/movie/demo/demo/7.mp4') - before).toBe(1);
  });

  it('keeps the head result when the tail request is answered with 200', async () => {
    provider.setFile('noranges.mp4', bigMp4);
    const probe = await probeMedia(`${provider.url}/files/noranges.mp4`);
    expect(probe).toEqual({ container: 'mp4', video: [], audio: [], needsTail: true });
    expect(firstUnplayableCodec(probe!, { hevc: false, av1: false })).toBeNull();
  });

  it('names AVI without scanning and gives null after its 7-second limit', async () => {
    expect(await probeMedia(movie('avi'))).toEqual({ container: 'avi', video: [], audio: [] });
    provider.setFaults([{ path: '/movie/demo/demo/8.mkv', delayMs: 9000 }]);
    try {
      const t0 = Date.now();
      expect(await probeMedia(`${provider.url}/movie/demo/demo/8.mkv`)).toBeNull();
      expect(Date.now() - t0).toBeGreaterThanOrEqual(6900);
      expect(Date.now() - t0).toBeLessThan(8500);
    } finally {
      provider.setFaults([]);
    }
  }, 15_000);
});
