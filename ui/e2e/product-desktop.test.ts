// The whole product on the real desktop app under Xvfb: the player with a
// standalone playlist service (so that it can be stopped for the offline
// start), the fake provider, the OS secret store in a private D-Bus session,
// and real mpv. The scenarios run in order on one data folder, as a user would
// go through them; each leaves the app on its home screen. Screenshots go to
// ui/e2e/artifacts/product-*.png.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core-qt';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { ensureMedia } from '../../devtools/provider/media';
import { startService, type RunningService } from '../testing/service-process';
import { BIG_CATALOG } from '../dev/screens/harness';
import { clipMp4, storedCatalogs } from './fixtures';
import { ARTIFACTS, startApp, startDisplay, waitFor, type DesktopApp, type Display } from './harness';

const PIN = '2468';
const M3U_COUNT = 1000;
const M3U_SEED = 5;

let display: Display;
let provider: Provider;
let service: RunningService;
let app: DesktopApp;
let home: string;
let deviceCode = '';
const pageErrors: string[] = [];

// The page's own catalog path (VELDRA_HOST_CATALOG=0): these scenarios store,
// clear and start offline from the page's IndexedDB catalogs, Xtream ones
// included, which the host does not load. The host's cache has its own
// scenarios in catalog-host-desktop.test.ts.
async function launch(dataHome?: string): Promise<DesktopApp> {
  const started = await startApp({
    display,
    dataHome,
    keyring: true,
    env: { VELDRA_SERVICE_URL: service.url, HOME: home, VELDRA_HOST_CATALOG: '0' },
  });
  started.page.on('pageerror', (e) => pageErrors.push(e.message));
  return started;
}

async function shot(name: string): Promise<void> {
  await app.page.waitForTimeout(300);
  await app.page.screenshot({ path: join(ARTIFACTS, `product-${name}.png`) });
}

async function toHome(page: Page): Promise<void> {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 5000 });
}

/** Waits until the Live TV screen's "All" category counts `n` channels (a new catalog replaces the shown one once loaded). */
async function expectLiveCount(page: Page, n: number): Promise<void> {
  await toHome(page);
  await page.click('.photo-card >> nth=0');
  await page.waitForFunction((want) => document.querySelector('[data-cat=__all__] .count')?.textContent === want, String(n), {
    timeout: 120000,
  });
  await toHome(page);
}

/** Opens the playlist list and picks `name`; waits for its catalog when no PIN is asked. */
async function choosePlaylist(page: Page, name: string): Promise<void> {
  await toHome(page);
  await page.click('.playlist-pill');
  await page.waitForSelector('[data-screen=playlists]');
  await page.click(`[data-screen=playlists] .pl-row:has-text("${name}")`);
}

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  home = mkdtempSync(join(tmpdir(), 'veldra-product-home-'));
  mkdirSync(join(home, 'Videos/Holiday'), { recursive: true });
  copyFileSync(clipMp4(), join(home, 'Videos/Holiday/Beach day.mp4'));
  copyFileSync(clipMp4(), join(home, 'Videos/Holiday/Harbour.mp4'));
  provider = await startProvider({
    mediaDir: ensureMedia(),
    accounts: [
      {
        username: 'big',
        password: 'big',
        status: 'Active',
        auth: 1,
        expDate: '1893456000',
        allowedOutputFormats: ['m3u8', 'ts'],
        catalog: BIG_CATALOG,
      },
      {
        username: 'family',
        password: 'family',
        status: 'Active',
        auth: 1,
        allowedOutputFormats: ['m3u8', 'ts'],
        catalog: { seed: 9, live: 60, movies: 20, series: 5 },
      },
    ],
  });
  service = await startService(['--self-service', 'on']);
  display = await startDisplay();
  app = await launch();
}, 120000);

afterAll(async () => {
  await app?.kill();
  await display?.close();
  await service?.dispose();
  await provider?.close();
  if (app) rmSync(app.dataHome, { recursive: true, force: true });
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('the whole product on the desktop', () => {
  it('first start: registers the device with the service and offers adding a playlist', async () => {
    const chip = await app.page.waitForSelector('[data-phase=empty] .chip', { timeout: 30000 });
    deviceCode = (await chip.textContent())!.trim();
    expect(deviceCode).toMatch(/^VLD-[0-9A-HJKMNP-TV-Z]{6}$/);
    expect(await service.admin(['devices'])).toContain(deviceCode);
    // Self-service is on: the form is offered.
    expect(await app.page.locator('[data-phase=empty] .btn:has-text("Add Playlist")').count()).toBe(1);
    await shot('first-start');
  });

  it('loads a 300,000-entry Xtream catalog given by the operator, with its progress in the overlay', async () => {
    const page = app.page;
    await service.admin(
      [
        'add',
        deviceCode,
        '--name',
        'Stadium',
        '--xtream',
        provider.url,
        '--user',
        'big',
        '--password-stdin',
        '--default',
        '--expires',
        '2027-06-30',
      ],
      'big\n',
    );
    const t0 = Date.now();
    await page.click('[data-phase=empty] .btn:has-text("Reload")');
    // The overlay counts the entries as they arrive: every count seen until it goes.
    // The page may answer slowly while it takes in the catalog: generous limits.
    await page.waitForSelector('.loading-overlay', { timeout: 120000 });
    await app.page.screenshot({ path: join(ARTIFACTS, 'product-loading-300k.png'), timeout: 120000 });
    const counts: Array<{ at: number; n: number }> = [];
    let progress = '';
    while ((await page.locator('.loading-overlay').count()) > 0 && Date.now() - t0 < 240000) {
      const text =
        (await page
          .locator('.loading-overlay')
          .textContent({ timeout: 5000 })
          .catch(() => null)) ?? '';
      const m = /Loading channels and videos… (\d[\d,]*)/.exec(text);
      if (m) {
        const n = Number(m[1].replace(/\D+/g, ''));
        if (!progress) await app.page.screenshot({ path: join(ARTIFACTS, 'product-loading-300k-progress.png'), timeout: 120000 });
        if (counts.length === 0 || counts[counts.length - 1].n !== n) counts.push({ at: (Date.now() - t0) / 1000, n });
        progress = text;
      }
      await page.waitForTimeout(200);
    }
    await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 10000 });
    const loadSeconds = (Date.now() - t0) / 1000;
    console.log(`overlay counts (s: entries): ${counts.map((c) => `${c.at.toFixed(1)}: ${c.n}`).join(', ')}`);
    expect(counts.length).toBeGreaterThan(0);
    expect(counts[0].n).toBeGreaterThan(0);
    expect(await page.textContent('.playlist-pill')).toContain('Stadium');
    expect(await page.textContent('.conn-pill')).toContain('Connected');
    expect(await page.textContent('.conn-pill .expiry b')).toBe('Jun 30, 2027');
    await expectLiveCount(page, BIG_CATALOG.live);
    console.log(`300,000-entry Xtream catalog: ${loadSeconds.toFixed(1)} s from Reload to the home screen`);
    await shot('home-300k');
  }, 300000);

  it('browses and searches the large catalog', async () => {
    const page = app.page;
    await toHome(page);
    await page.click('.photo-card >> nth=0');
    await page.waitForSelector('[data-screen=live] [aria-label="Live TV"] .list-row');
    const category = page.locator('[aria-label=All] .list-row').nth(4);
    const catCount = Number(await category.locator('.count').textContent());
    await category.click();
    await expect.poll(() => page.locator('[aria-label="Live TV"] .list-row').count()).toBeGreaterThan(0);
    expect(catCount).toBeGreaterThan(0);
    const first = (await page.locator('[aria-label="Live TV"] .list-row').first().getAttribute('title'))!;
    const word = first.split(/\s+/)[0];
    await page.fill('[data-screen=live] input.search', word);
    await page.waitForFunction((w) => {
      const rows = [...document.querySelectorAll('[aria-label="Live TV"] .list-row')];
      return rows.length > 0 && rows.every((r) => (r.getAttribute('title') ?? '').toLowerCase().includes(w.toLowerCase()));
    }, word);
    await shot('live-search');
    await toHome(page);
    await page.click('.photo-card >> nth=1');
    await page.locator('[data-screen=browse-movie] .poster').first().waitFor();
    // Only the drawn rows of 130,000 posters exist.
    expect(await page.locator('[data-screen=browse-movie] .poster').count()).toBeLessThan(80);
    const movie = page.locator('[data-screen=browse-movie] .poster').first();
    const name = (await movie.getAttribute('title'))!;
    await movie.click();
    await page.waitForSelector('[data-screen=detail]');
    expect(await page.textContent('[data-screen=detail] h1')).toBe(name);
    await shot('movie-detail');
    await toHome(page);
  });

  it('adds an M3U playlist through the form; it becomes active and its channels list', async () => {
    const page = app.page;
    const m3u = await (await fetch(`${provider.url}/gen.m3u?count=${M3U_COUNT}&seed=${M3U_SEED}`)).text();
    const liveEntries = m3u.split('\n').filter((l) => l.startsWith('http') && l.includes('/live/')).length;
    await toHome(page);
    await page.click('.playlist-pill');
    await page.waitForSelector('[data-screen=playlists]');
    await page.click('[data-screen=playlists] .btn:has-text("Add Playlist")');
    await page.waitForSelector('[data-screen=add]');
    await page.click('[data-screen=add] .seg button:has-text("Add M3U URL")');
    await page.fill('input[name=name]', 'Home M3U');
    await page.fill('input[name=m3uUrl]', `${provider.url}/gen.m3u?count=${M3U_COUNT}&seed=${M3U_SEED}`);
    await shot('add-m3u');
    await page.click('[data-screen=add] button[type=submit]');
    await page.waitForSelector('[data-screen=home]', { timeout: 30000 });
    await page.waitForFunction(() => document.querySelector('.playlist-pill')?.textContent?.includes('Home M3U'));
    // The new playlist's catalog replaces the large one once its load finishes.
    await expectLiveCount(page, liveEntries);
    expect(await service.admin(['playlists', deviceCode])).toContain('Home M3U');
    await shot('home-m3u');
  });

  it('a PIN-protected playlist asks for its PIN, refuses a wrong one and opens with the right one', async () => {
    const page = app.page;
    await service.admin(
      ['add', deviceCode, '--name', 'Family', '--xtream', provider.url, '--user', 'family', '--password-stdin', '--pin-stdin'],
      `family\n${PIN}\n`,
    );
    await page.click('.conn-pill');
    await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 120000 });
    await choosePlaylist(page, 'Family');
    const dialog = page.locator('[role=dialog]');
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('Family');
    await page.fill('input.pin', '1111');
    await page.keyboard.press('Enter');
    await page.waitForSelector('text=/Wrong PIN\\. \\d+ attempts? left\\./');
    await shot('pin-wrong');
    await page.fill('input.pin', PIN);
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await toHome(page);
    await page.waitForFunction(() => document.querySelector('.playlist-pill')?.textContent?.includes('Family'));
    await expectLiveCount(page, 60);
    await shot('pin-opened');
  });

  it('switches the language to Arabic: every text and the direction change', async () => {
    const page = app.page;
    await toHome(page);
    await page.click('[data-screen=home] .round');
    await page.waitForSelector('[data-screen=settings]');
    await page.click('.opt[lang=ar]');
    await page.waitForFunction(() => document.documentElement.dir === 'rtl' && document.documentElement.lang === 'ar');
    expect(await page.textContent('[data-screen=settings] h1')).toBe('الإعدادات');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-screen=home]');
    expect(await page.textContent('.photo-card >> nth=0')).toContain('البث المباشر');
    // The layout mirrors: the first card sits on the right.
    const [first, last] = await page
      .locator('.photo-card')
      .evaluateAll((cards) => [cards[0].getBoundingClientRect().x, cards[2].getBoundingClientRect().x]);
    expect(first).toBeGreaterThan(last);
    await shot('arabic');
    await page.click('[data-screen=home] .round');
    await page.click('.opt[lang=en]');
    await page.waitForFunction(() => document.documentElement.dir === 'ltr' && document.documentElement.lang === 'en');
    await toHome(page);
  });

  it("the local videos screen lists the user's videos and plays one in mpv", async () => {
    const page = app.page;
    await toHome(page);
    await page.click('.action >> nth=2');
    await page.waitForSelector('[data-screen=files] .file-row');
    const names = await page.locator('[data-screen=files] .file-row').evaluateAll((rows) => rows.map((r) => r.textContent ?? ''));
    expect(names.some((n) => n.includes('Beach day.mp4'))).toBe(true);
    expect(names.some((n) => n.includes('Harbour.mp4'))).toBe(true);
    await page.click('[data-screen=files] .file-row:has-text("Harbour.mp4")');
    await page.waitForSelector('[data-screen=files] .now-playing', { timeout: 20000 });
    expect(await page.textContent('[data-screen=files] .now-playing')).toContain('Harbour');
    await shot('local-videos');
    await page.click('[data-screen=files] .now-playing .btn');
    await page.waitForSelector('[data-screen=files] .now-playing', { state: 'detached', timeout: 10000 });
    await toHome(page);
  });

  it('clears the cache: the other catalogs go, the active one is loaded again', async () => {
    const page = app.page;
    // Earlier tests cached the catalogs they opened; a write may still be under way.
    await expect.poll(() => storedCatalogs(page), { timeout: 30000 }).toBeGreaterThanOrEqual(2);
    await page.click('[data-screen=home] .round');
    await page.click('.set-nav [data-page=app]');
    const before = provider.hits('/player_api.php');
    await page.click('text=Clear cache');
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Cache cleared');
    await expect.poll(() => provider.hits('/player_api.php'), { timeout: 20000 }).toBeGreaterThan(before);
    await expect.poll(() => storedCatalogs(page), { timeout: 60000 }).toBe(1);
    await shot('cache-cleared');
    await toHome(page);
    await expectLiveCount(page, 60);
  });

  it('restarts with the service stopped: starts offline from the cache', async () => {
    expect(await app.closeWindow()).toBe(0);
    await app.browser.close().catch(() => {});
    await service.stop();
    const t0 = Date.now();
    app = await launch(app.dataHome);
    const page = app.page;
    await page.waitForSelector('[data-screen=home]', { timeout: 30000 });
    const seconds = (Date.now() - t0) / 1000;
    await page.waitForFunction(() => document.querySelector('.conn-pill')?.textContent?.includes('Offline'), undefined, { timeout: 30000 });
    expect(await page.textContent('.playlist-pill')).toContain('Family');
    await expectLiveCount(page, 60);
    console.log(`offline start from the cache: ${seconds.toFixed(1)} s to the home screen`);
    await shot('offline');
    expect(pageErrors).toEqual([]);
  });
});
