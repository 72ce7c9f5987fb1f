// The player screen of the built application in Debian's Chromium, where there is
// no desktop host and so no external player: everything plays in the window and a
// movie starts at once, without a probe. Real playlist service, fake provider,
// the same M3U playlist as the desktop test. Needs `build/ui-dist` (vite build).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { startService, type RunningService } from '../testing/service-process';
import { ARTIFACTS, REPO, waitFor } from './harness';
import { serveStatic, type PlainServer } from './fixtures';
import { GROUPS, MIXED, MOVIES, expectPlaying, playerM3u, playerStatus, playerTitle, recordStatus, statusLog } from './player-kit';
import { movieResume, openLiveCategory, openMovie, playChannel, seedPlaylist, storeMovieResume } from './seed';

/** The built application; VELDRA_UI_DIST points elsewhere (a bundle built for a trial). */
const DIST = process.env.VELDRA_UI_DIST ?? join(REPO, 'build/ui-dist');
const CODEC_STATUS = 'This device cannot play this video format.\n\nRetry: Enter';

let provider: Provider;
let service: RunningService;
let site: PlainServer;
let context: BrowserContext;
let page: Page;
let profile: string;
const errors: string[] = [];

beforeAll(async () => {
  provider = await startProvider({ mediaDir: ensureMedia() });
  provider.setFile('player.m3u', playerM3u(provider.url));
  service = await startService();
  site = await serveStatic(DIST);
  profile = mkdtempSync(join(tmpdir(), 'veldra-player-chromium-'));
  // Web security off, as the desktop host runs its engine (providers send no CORS headers).
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 760 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-web-security',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${site.url}/index.html?service=${encodeURIComponent(service.url)}`);
  await seedPlaylist(page, (args) => service.admin(args), 'Player tests', { m3u: `${provider.url}/files/player.m3u` });
}, 120_000);

afterAll(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
  await site?.close();
  await service?.dispose();
  await provider?.close();
});

describe('player screen in Chromium without an external player', () => {
  it('plays live HLS and MPEG-TS channels and zaps with wrap-around', async () => {
    await openLiveCategory(page, GROUPS.mixed);
    await playChannel(page, 'HLS One');
    await expectPlaying(page, 1.5);
    await page.screenshot({ path: join(ARTIFACTS, 'player-browser-live.png') });
    // Back from the first channel: the last one.
    await page.keyboard.press('ArrowUp');
    await waitFor('the last channel', async () => ((await playerTitle(page)).includes(MIXED[3].name) ? true : undefined), 5000);
    await expectPlaying(page, 1);
    // Forward from the last: the first, then the MPEG-TS channel.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await waitFor('the MPEG-TS channel', async () => ((await playerTitle(page)).includes('TS Two') ? true : undefined), 5000);
    await expectPlaying(page, 1);
    expect(provider.requests('/live/demo/demo/2.ts').length).toBeGreaterThanOrEqual(1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-screen=player]', { state: 'detached' });
  });

  it('starts a movie at its resume position at once, without probing it', async () => {
    const id = await openMovie(page, MOVIES.mp4.name);
    await storeMovieResume(page, id, 40);
    await page.keyboard.press('Escape');
    await openMovie(page, MOVIES.mp4.name);
    await page.click('text=Resume from 0:40');
    const s = await expectPlaying(page, 1);
    expect(s.time).toBeGreaterThanOrEqual(40);
    expect(s.time).toBeLessThan(60);
    // The element's own requests only: no bounded 2 MiB head request of a probe.
    expect(
      provider
        .requests(MOVIES.mp4.path)
        .map((r) => r.range)
        .filter((r) => r !== null && /^bytes=0-\d+$/.test(r)),
    ).toEqual([]);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-screen=player]', { state: 'detached' });
    expect((await movieResume(page, id))!.pos).toBeGreaterThanOrEqual(40);
  });

  it('shows the codec message with the retry hint for an AVI movie; Enter retries, other keys do not', async () => {
    await openMovie(page, MOVIES.avi.name);
    await page.click('[data-screen=detail] .btn.primary');
    await waitFor('the codec message', async () => ((await playerStatus(page)) === CODEC_STATUS ? true : undefined), 20000);
    await recordStatus(page);
    await page.keyboard.press('Space');
    await page.waitForTimeout(1000);
    expect((await statusLog(page)).map((e) => e.text)).toEqual([CODEC_STATUS]);
    // Enter restarts the item: the status clears, "Loading…" stands until the same failure shows again.
    // (This engine may answer the second load from its media cache, without a request.)
    await page.keyboard.press('Enter');
    const again = await waitFor(
      'the codec message again',
      async () => {
        const texts = (await statusLog(page)).map((e) => e.text);
        return texts.length >= 3 && texts[texts.length - 1] === CODEC_STATUS ? texts : undefined;
      },
      20000,
    );
    expect(again[0]).toBe(CODEC_STATUS);
    expect(again.slice(1, -1)).toContain('Loading…');
    expect(again.slice(1, -1).every((t) => t === '' || t === 'Loading…')).toBe(true);
    await page.screenshot({ path: join(ARTIFACTS, 'player-browser-codec.png') });
    await page.keyboard.press('Escape');
    expect(errors).toEqual([]);
  });
});
