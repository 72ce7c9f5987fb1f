// The Live TV preview pane in Debian's Chromium: the built application page
// (build/ui-dist) against the real playlist service and the fake provider's
// small Xtream account with generated media. Selecting a channel plays it in
// the pane (hls.js over the provider's looping live window) and shows its
// now/next entries; a second channel replaces the first; the pane lets go of
// its element while the player is open. Screenshot: ui/e2e/artifacts/preview.png.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { openBrowser, startWithXtreamPlaylist, type Browser } from '../dev/screens/harness';
import { startService, type RunningService } from '../testing/service-process';
import { serveStatic, type PlainServer } from './fixtures';
import { ARTIFACTS, REPO, waitFor } from './harness';

const DIST = join(REPO, 'build/ui-dist');

interface VideoState {
  time: number;
  paused: boolean;
  src: string | null;
}

let provider: Provider;
let service: RunningService;
let site: PlainServer;
let b: Browser;

const video = (page: Page) =>
  page.evaluate((): VideoState | null => {
    const v = document.querySelector<HTMLVideoElement>('video.preview-video');
    return v ? { time: v.currentTime, paused: v.paused, src: v.getAttribute('src') } : null;
  });

/** Waits until the preview's element has played `seconds` more without pausing. */
async function expectPlaying(page: Page, seconds = 1): Promise<VideoState> {
  const first = await waitFor(
    'the preview to play',
    async () => {
      const v = await video(page);
      return v && !v.paused && v.time > 0 ? v : undefined;
    },
    30000,
  );
  return waitFor(
    "the preview's time to advance",
    async () => {
      const v = await video(page);
      return v && !v.paused && v.time - first.time >= seconds ? v : undefined;
    },
    20000,
  );
}

const liveRows = (page: Page) => page.locator('[data-screen=live] [aria-label="Live TV"] .list-row');

beforeAll(async () => {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built page in ${DIST}: run ./dev build (or the vite build) first`);
  provider = await startProvider({ mediaDir: ensureMedia() });
  service = await startService();
  site = await serveStatic(DIST);
  b = await openBrowser();
}, 120_000);

afterAll(async () => {
  await b?.close();
  await site?.close();
  await service?.dispose();
  await provider?.close();
});

describe('Live TV preview pane', () => {
  it('plays the selected channel with its now/next entries, and lets go while the player is open', async () => {
    const page = b.page;
    await startWithXtreamPlaylist(page, {
      pageUrl: `${site.url}/index.html`,
      service,
      provider,
      user: 'demo',
      password: 'demo',
      name: 'Demo',
    });
    await page.click('.photo-card >> nth=0');
    await liveRows(page).first().waitFor();
    expect(await page.textContent('.live-preview')).toContain('Select a channel to preview it here');

    const first = liveRows(page).nth(0);
    const firstId = (await first.getAttribute('data-id'))!;
    await first.click();
    await page.waitForSelector(`.live-preview[data-preview="${firstId}"] video.preview-video`);
    await expectPlaying(page, 1.5);
    expect(provider.hits(`/live/demo/demo/${firstId}.m3u8`)).toBeGreaterThan(0);

    // Now and next from the short guide, titles decoded from base64.
    await page.waitForFunction(() => document.querySelectorAll('.live-preview .epg-entry').length === 2);
    const labels = await page.locator('.live-preview .epg-label').allTextContents();
    const titles = await page.locator('.live-preview .epg-title').allTextContents();
    expect(labels).toEqual(['Now', 'Next']);
    expect(titles).toEqual([`Café du Matin ${firstId}`, 'Évening Nëws']);
    expect(await page.locator('.live-preview .epg-time').first().textContent()).toMatch(/^\d\d:\d\d( [AP]M)? – \d\d:\d\d( [AP]M)?$/);
    const filled = await page.locator('.live-preview .progress > div').evaluate((e) => parseFloat((e as HTMLElement).style.width));
    expect(filled).toBeGreaterThanOrEqual(0);
    expect(filled).toBeLessThanOrEqual(100);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(ARTIFACTS, 'preview.png') });

    // Another channel: the first one's live window is no longer read.
    const second = liveRows(page).nth(1);
    const secondId = (await second.getAttribute('data-id'))!;
    await second.click();
    await page.waitForSelector(`.live-preview[data-preview="${secondId}"]`);
    await expectPlaying(page, 1);
    const firstHits = provider.hits(`/live/demo/demo/${firstId}.m3u8`);
    await page.waitForTimeout(2500);
    expect(provider.hits(`/live/demo/demo/${firstId}.m3u8`)).toBe(firstHits);
    expect(provider.hits(`/live/demo/demo/${secondId}.m3u8`)).toBeGreaterThan(0);

    // The full-screen button opens the player; the pane releases its element meanwhile.
    await page.click('.live-preview .btn.primary');
    const exit = page.locator('[aria-label="Exit"]');
    await exit.waitFor();
    await waitFor('the preview to stop', async () => {
      const v = await video(page);
      return v && v.src === null && v.paused ? true : undefined;
    });
    await exit.click();
    await exit.waitFor({ state: 'detached' });
    await expectPlaying(page, 1);
    expect(b.errors).toEqual([]);
  }, 180_000);
});
