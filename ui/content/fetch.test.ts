import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import {
  classifyFailure,
  ContentFormatError,
  fetchWithTimeout,
  HttpStatusError,
  messageForCode,
  messageForLoadFailure,
  readBytesWithProgress,
  readTextWithProgress,
  TimeoutError,
  TooLargeError,
} from './fetch';
import { closedPort } from '../testing/net';

let provider: Provider;
beforeAll(async () => {
  provider = await startProvider({ m3uFiles: { 'a.m3u': '#EXTM3U\n#EXTINF:-1,Ünïcode ✓\nhttp://h/1\n' } });
});
afterAll(() => provider.close());

describe('fetchWithTimeout', () => {
  it('fails with TimeoutError when no response head arrives in time', async () => {
    provider.setFaults([{ path: '/files/a.m3u', delayMs: 5000 }]);
    const failure = await fetchWithTimeout(`${provider.url}/files/a.m3u`, 1000).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TimeoutError);
    expect(classifyFailure(failure)).toBe('timeout');
  });

  it('does not time out while a body trickles in after the head', async () => {
    // 45 bytes in pieces of 4 every 150 ms: about 1.7 s of body after the head.
    provider.setFaults([{ path: '/files/a.m3u', trickleMs: 150, trickleBytes: 4 }]);
    const started = Date.now();
    const response = await fetchWithTimeout(`${provider.url}/files/a.m3u`, 1000);
    const text = await readTextWithProgress(response, () => undefined);
    expect(Date.now() - started).toBeGreaterThan(1000);
    expect(text).toBe('#EXTM3U\n#EXTINF:-1,Ünïcode ✓\nhttp://h/1\n');
  });

  it('returns non-2xx answers to the caller', async () => {
    provider.setFaults([{ path: '/files/a.m3u', status: 404 }]);
    const response = await fetchWithTimeout(`${provider.url}/files/a.m3u`, 5000);
    expect(response.status).toBe(404);
  });

  it('passes on a refused connection as a type failure ("fetch_failed")', async () => {
    const failure = await fetchWithTimeout(`http://127.0.0.1:${await closedPort()}/x`, 5000).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect(classifyFailure(failure)).toBe('fetch_failed');
  });

  it("passes a caller's abort on unchanged, which classifies as 'error'", async () => {
    provider.setFaults([{ path: '/files/a.m3u', delayMs: 5000 }]);
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 50);
    const failure = await fetchWithTimeout(`${provider.url}/files/a.m3u`, 5000, { signal: controller.signal }).catch((e: unknown) => e);
    expect(failure).not.toBeInstanceOf(TimeoutError);
    expect(classifyFailure(failure)).toBe('error');
  });
});

describe('readTextWithProgress', () => {
  const chunked = (chunks: number[][]) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(controller) {
          for (const c of chunks) controller.enqueue(new Uint8Array(c));
          controller.close();
        },
      }),
    );

  it('decodes a character split across chunks whole and reports running byte totals', async () => {
    // "é" is C3 A9 and "€" is E2 82 AC: both are cut between chunks.
    const seen: number[] = [];
    const text = await readTextWithProgress(chunked([[0x61, 0xc3], [0xa9, 0xe2], [0x82], [0xac, 0x62]]), (n) => seen.push(n));
    expect(text).toBe('aé€b');
    expect(seen).toEqual([2, 4, 5, 7]);
  });

  it('drops a leading byte-order mark and replaces invalid bytes, with or without a callback', async () => {
    const bytes = [
      [0xef, 0xbb, 0xbf, 0x41, 0xff],
      [0x42, 0xc3],
    ];
    expect(await readTextWithProgress(chunked(bytes), () => undefined)).toBe('A\ufffdB\ufffd');
    expect(await readTextWithProgress(chunked(bytes))).toBe('A\ufffdB\ufffd');
  });

  it('fails with too_large past the byte cap, declared or streamed, and stops reading there', async () => {
    let pulled = 0;
    let cancelled = false;
    // An endless undeclared body, 1000 bytes a chunk.
    const endless = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          pull(controller) {
            pulled++;
            controller.enqueue(new Uint8Array(1000));
          },
          cancel() {
            cancelled = true;
          },
        }),
      );
    for (const read of [readTextWithProgress, readBytesWithProgress]) {
      pulled = 0;
      cancelled = false;
      const failure = await read(endless(), undefined, 2500).catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(TooLargeError);
      expect(classifyFailure(failure)).toBe('too_large');
      expect(cancelled).toBe(true);
      expect(pulled).toBeLessThanOrEqual(4);
    }
    // A declared length over the cap fails before the body is read; exactly at the cap is fine.
    const declared = new Response(new Uint8Array(10), { headers: { 'Content-Length': '3000' } });
    await expect(readBytesWithProgress(declared, undefined, 2500)).rejects.toBeInstanceOf(TooLargeError);
    expect((await readBytesWithProgress(chunked([[1, 2], [3]]), undefined, 3)).length).toBe(3);
    await expect(readTextWithProgress(chunked([[0x61, 0x62], [0x63]]), undefined, 2)).rejects.toBeInstanceOf(TooLargeError);
  });

  it('decodes as UTF-8 whatever charset the server declares', async () => {
    const response = new Response(new Uint8Array([0xc3, 0xa9]), { headers: { 'Content-Type': 'text/plain; charset=iso-8859-1' } });
    expect(await readTextWithProgress(response)).toBe('é');
  });
});

describe('failure codes and messages', () => {
  it("gives a too large load its own message instead of its state's", () => {
    expect(messageForLoadFailure('invalid', 'too_large')).toBe('This playlist is too large to load.');
    expect(messageForLoadFailure('invalid', 'http_404')).toBe(messageForCode('invalid'));
    expect(messageForLoadFailure('unreachable', null)).toBe(messageForCode('unreachable'));
  });

  it.each([
    [new HttpStatusError(404), 'http_404'],
    [new HttpStatusError(503), 'http_503'],
    [new TimeoutError(), 'timeout'],
    [new ContentFormatError('not_m3u'), 'not_m3u'],
    [new ContentFormatError('empty_playlist'), 'empty_playlist'],
    [
      (() => {
        try {
          JSON.parse('{');
        } catch (e) {
          return e;
        }
      })(),
      'bad_data',
    ],
    [new TypeError('fetch failed'), 'fetch_failed'],
    [new Error('timeout'), 'error'],
    ['a string', 'error'],
    [undefined, 'error'],
  ])('%s → %s', (failure, code) => {
    expect(classifyFailure(failure)).toBe(code);
  });

  it.each([
    ['NETWORK', "Can't reach the VELDRA servers. Check your internet connection."],
    // The playlist's own server, not ours: the service answered.
    ['unreachable', "Can't reach the playlist provider. Try again later."],
    ['PLAYLIST_DISABLED', 'This playlist is disabled.'],
    ['PLAYLIST_EXPIRED', 'This playlist has expired.'],
    ['SELF_SERVICE_DISABLED', 'Adding playlists from the app is disabled. Contact support.'],
    ['VALIDATION_FAILED', 'Enter a valid http:// or https:// address'],
    ['auth_failed', 'The playlist server rejected the login.'],
    ['invalid', 'This is not a valid playlist.'],
    ['expired', 'The playlist account has expired.'],
    ['INTERNAL', 'Something went wrong. Please try again.'],
    ['toString', 'Something went wrong. Please try again.'],
    [undefined, 'Something went wrong. Please try again.'],
  ])('message of %s', (code, text) => {
    expect(messageForCode(code)).toBe(text);
  });
});
