// Real playback in Debian's Chromium against the fake provider: the stream
// runner with hls.js, mpegts.js and the element's own decoder, the probe over
// real fetch, and the diagnostics panel. The page is the playback testbed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { ensureMedia, writeLargeMovie } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { buildTestbed, CHROMIUM_ARGS, serveFolder, type Served } from '../dev/playback/build';
import { ARTIFACTS, waitFor } from './harness';

interface Snapshot {
  time: number;
  paused: boolean;
  frames: number;
  audioBytes: number | null;
  src: string | null;
}
interface Vld {
  events: Array<{ at: number; what: string }>;
  start(url: string, live: boolean): number;
  stop(): void;
  playingAfter(since: number, ms: number): Promise<number>;
  snapshot(): Snapshot;
  publish(item: string, engine: string, reason: string | null): void;
  decide(url: string): Promise<{ probe: unknown; reason: string | null }>;
  audioPlayable(codec: string): boolean;
}
declare const vld: Vld;

let provider: Provider;
let bigProvider: Provider;
let served: Served;
let context: BrowserContext;
let page: Page;
const dirs: string[] = [];
const tmp = (prefix: string) => {
  const d = mkdtempSync(join(tmpdir(), prefix));
  dirs.push(d);
  return d;
};

const snapshot = () => page.evaluate(() => vld.snapshot());
const events = () => page.evaluate(() => vld.events.map((e) => e.what));
const start = (url: string, live: boolean) => page.evaluate(([u, l]) => vld.start(u, l), [url, live] as const);
const playingAfter = (since: number, ms = 15000) => page.evaluate(([s, m]) => vld.playingAfter(s, m), [since, ms] as const);

/** Waits until the element's time has moved by `seconds` and frames and (where counted) sound were decoded. */
async function expectPlays(seconds = 1): Promise<Snapshot> {
  const first = await snapshot();
  return waitFor(
    'playback to advance',
    async () => {
      const s = await snapshot();
      return s.time - first.time >= seconds && s.frames > 0 && (s.audioBytes === null || s.audioBytes > 0) && !s.paused ? s : undefined;
    },
    15000,
  );
}

beforeAll(async () => {
  const mediaDir = ensureMedia();
  const bigDir = tmp('veldra-bigmedia-');
  writeLargeMovie(bigDir);
  provider = await startProvider({ mediaDir, m3uFiles: { 'mislabelled.m3u8': readFileSync(join(mediaDir, 'live.ts')) } });
  bigProvider = await startProvider({ mediaDir: bigDir });
  served = await serveFolder(await buildTestbed(tmp('veldra-testbed-')));
  context = await chromium.launchPersistentContext(tmp('veldra-chromium-'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  page = context.pages()[0] ?? (await context.newPage());
  await page.setViewportSize({ width: 1000, height: 560 });
  await page.goto(`${served.url}/index.html`);
  await page.waitForFunction(() => typeof (window as unknown as { vld?: unknown }).vld === 'object');
}, 120_000);

afterAll(async () => {
  await context?.close();
  served?.close();
  await provider?.close();
  await bigProvider?.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

describe('in-window playback in Chromium', () => {
  it('plays a live HLS channel through hls.js', async () => {
    const t0 = await start(`${provider.url}/live/demo/demo/101.m3u8`, true);
    await playingAfter(t0);
    const s = await expectPlays(1.5);
    expect(s.src).toMatch(/^blob:/);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'playback-hls.png') });
  });

  it('plays a live MPEG-TS channel through mpegts.js, and starts it every time', async () => {
    for (let i = 0; i < 8; i++) {
      const t0 = await start(`${provider.url}/live/demo/demo/${200 + i}.ts`, true);
      await playingAfter(t0, 8000);
    }
    const s = await expectPlays(1);
    expect(s.src).toMatch(/^blob:/);
    expect((await events()).filter((e) => e.startsWith('error') || e === 'reconnecting')).toEqual([]);
  });

  it('moves an HLS address that serves MPEG-TS to mpegts.js once', async () => {
    const t0 = await start(`${provider.url}/files/mislabelled.m3u8`, true);
    await playingAfter(t0);
    await expectPlays(1);
    expect((await events()).filter((e) => e.startsWith('error') || e === 'reconnecting')).toEqual([]);
    // Read once by hls.js (refused as a playlist), then by mpegts.js.
    expect(provider.hits('/files/mislabelled.m3u8')).toBe(2);
  });

  it('reconnects a live channel that the provider drops, 2 s later, and plays again', async () => {
    const path = '/live/demo/demo/303.m3u8';
    const t0 = await start(`${provider.url}${path}`, true);
    await playingAfter(t0);
    provider.setFaults([{ path, status: 503 }]);
    const dropped = await waitFor(
      'the reconnection',
      async () => {
        const found = await page.evaluate(() => vld.events.find((e) => e.what === 'reconnecting')?.at);
        return found ?? undefined;
      },
      40000,
    );
    const hitsAtDrop = provider.hits(path);
    provider.setFaults([]);
    const playingAgain = await playingAfter(dropped, 20000);
    expect(playingAgain - dropped).toBeGreaterThanOrEqual(2000);
    expect(provider.hits(path)).toBeGreaterThan(hitsAtDrop);
    await expectPlays(1);
    const log = await events();
    expect(log.filter((e) => e === 'reconnecting')).toHaveLength(1);
    expect(log.filter((e) => e.startsWith('error'))).toEqual([]);
  }, 90000);

  it('reports a movie whose container the web view cannot decode', async () => {
    await start(`${provider.url}/movie/demo/demo/5.avi`, false);
    await waitFor('the error', async () =>
      (await events()).includes('error This device cannot play this video format.') ? true : undefined,
    );
    await new Promise((r) => setTimeout(r, 2500));
    expect((await events()).filter((e) => e === 'reconnecting')).toEqual([]);
  });

  it('probes an MP4 with its index at the end in two requests and plays it in the window', async () => {
    const url = `${bigProvider.url}/movie/demo/demo/9.mp4`;
    const decision = await page.evaluate((u) => vld.decide(u), url);
    expect(decision).toEqual({ probe: { container: 'mp4', video: ['h264'], audio: ['aac'] }, reason: null });
    expect(bigProvider.hits('/movie/demo/demo/9.mp4')).toBe(2);
    const t0 = await start(url, false);
    await playingAfter(t0);
    const s = await expectPlays(1);
    expect(s.src).toBe(url);
  });

  it('reports undecodable MPEG-TS sound once and keeps the picture playing', async () => {
    const dir = tmp('veldra-ac3ts-');
    execFileSync('ffmpeg', [
      '-hide_banner',
      '-loglevel',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      'testsrc2=size=320x180:rate=25:duration=6',
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:sample_rate=48000:duration=6',
      '-c:v',
      'libx264',
      '-preset',
      'ultrafast',
      '-pix_fmt',
      'yuv420p',
      '-c:a',
      'ac3',
      '-b:a',
      '96k',
      '-f',
      'mpegts',
      join(dir, 'ac3.ts'),
    ]);
    provider.setFile('ac3.ts', readFileSync(join(dir, 'ac3.ts')));
    const playable = await page.evaluate(() => vld.audioPlayable('ac-3'));
    const t0 = await start(`${provider.url}/files/ac3.ts`, true);
    await playingAfter(t0);
    const first = await snapshot();
    await waitFor('frames to advance', async () => ((await snapshot()).frames > first.frames + 10 ? true : undefined));
    const log = await events();
    // This Chromium's answer decides: where AC-3 decodes there is nothing to report.
    expect(log.filter((e) => e.startsWith('audio'))).toEqual(playable ? [] : ['audio ac-3']);
    expect(log.filter((e) => e.startsWith('error'))).toEqual([]);
  });

  it('shows the diagnostics panel on Ctrl+Shift+D with the engine line, and lets clicks through', async () => {
    const t0 = await start(`${provider.url}/live/demo/demo/101.m3u8`, true);
    await playingAfter(t0);
    await page.evaluate(() => vld.publish('Demo Channel 101', 'built-in', null));
    await page.keyboard.press('Control+Shift+D');
    const panel = page.locator('pre[aria-hidden=true]');
    await panel.waitFor();
    await page.waitForTimeout(1200);
    const text = (await panel.textContent()) ?? '';
    expect(text.split('\n')[0]).toMatch(/^VLD debug — 1000x560 dpr 1 zoom 1$/);
    expect(text).toMatch(/media: Demo Channel 101 \| engine built-in \| file video h264 audio aac \| sound decoded \d+ B/);
    // The button lies under the panel: the click reaches it and is logged with it as target.
    let clicked = false;
    await page.exposeFunction('underClicked', () => (clicked = true));
    await page.evaluate(() =>
      document.getElementById('under')!.addEventListener('click', () => (window as unknown as { underClicked(): void }).underClicked()),
    );
    await page.mouse.click(20, 540);
    await waitFor('the click', async () => (clicked ? true : undefined));
    expect(await panel.textContent()).toMatch(
      / click button\.pbtn\.gold\[Under the panel\] @20,540 under=button\.pbtn\.gold\[Under the panel\]/,
    );
    await page.screenshot({ path: join(ARTIFACTS, 'playback-diagnostics.png') });
    await page.keyboard.press('Control+Shift+D');
    expect(await panel.count()).toBe(0);
    await page.evaluate(() => vld.stop());
  });
});
