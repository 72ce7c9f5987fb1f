// The browse, detail, playlist and settings screens in Debian's Chromium against
// the real playlist service and the fake provider with a 300,000-entry Xtream
// account. Builds its own page (ui/dev/screens) with a player stand-in that
// records what it was asked to play. Screenshots of every screen at 1280 × 760
// and 1920 × 1080 go to ui/e2e/artifacts/screens-*.png.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { storedCatalogs } from './fixtures';
import { ARTIFACTS } from './harness';
import { buildPage, openBrowser, startBackend, startWithBigPlaylist, type Backend, type Browser } from '../dev/screens/harness';

interface Played {
  count: number;
  index: number;
  name: string;
  url: string;
  startPos: number | null;
  names: string[];
}

let backend: Backend;
let b: Browser;

beforeAll(async () => {
  await buildPage();
  backend = await startBackend();
  b = await openBrowser();
}, 240000);

afterAll(async () => {
  await b?.close();
  await backend?.close();
});

/** Screenshots at the design size and at full HD, then back to the design size. */
async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(ARTIFACTS, `screens-${name}-1280.png`) });
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(ARTIFACTS, `screens-${name}-1920.png`) });
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.waitForTimeout(200);
}

/** The newest play request the player stand-in received. */
function lastPlayed(page: Page): Promise<Played | null> {
  return page.evaluate(() => {
    const all = window.veldraPlayed ?? [];
    const r = all[all.length - 1];
    if (!r) return null;
    const item = r.queue[r.index];
    return {
      count: r.queue.length,
      index: r.index,
      name: item.name,
      url: item.url ?? '',
      startPos: r.startPos ?? null,
      names: r.queue.slice(0, 50).map((q) => q.name),
    };
  });
}

const rowTitles = (page: Page, list: string) =>
  page.locator(`[role=list][aria-label="${list}"] .list-row`).evaluateAll((els) => els.map((e) => e.getAttribute('title')));

async function closePlayer(page: Page) {
  await page.click('[data-screen=player] .icon-btn');
  await page.waitForSelector('[data-screen=player]', { state: 'detached' });
}

async function home(page: Page) {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 2000 });
}

describe('screens over a 300,000-entry catalog', () => {
  it('loads the large playlist and shows the home screen with its pills and cards', async () => {
    const page = b.page;
    await startWithBigPlaylist(page, backend);
    expect(await page.textContent('.conn-pill')).toContain('Connected');
    expect(await page.textContent('.conn-pill .expiry b')).toBe('Jun 30, 2027');
    expect(await page.textContent('.playlist-pill')).toContain('Stadium');
    // The card pictures are loaded and drawn.
    const widths = await page.locator('.photo-card img').evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).naturalWidth));
    expect(widths).toEqual([1152, 1152, 1152]);
    await shot(page, 'home');
  }, 240000);

  it('Live TV: category, search, and a double click hands the shown list to the player', async () => {
    const page = b.page;
    await page.click('.photo-card >> nth=0');
    await page.waitForSelector('[data-screen=live] [aria-label="Live TV"] .list-row');
    const cats = await rowTitles(page, 'All');
    expect(cats.slice(0, 3)).toEqual(['All', 'Favorites', 'Recently watched']);
    expect(await page.textContent('[data-cat=__all__] .count')).toBe('150000');
    // Only the visible rows (and a few beyond) exist.
    expect(await page.locator('[aria-label="Live TV"] .list-row').count()).toBeLessThan(40);

    const category = page.locator('[aria-label=All] .list-row').nth(4);
    const catName = await category.getAttribute('title');
    const catCount = Number(await category.locator('.count').textContent());
    await category.click();
    const inCategory = await rowTitles(page, 'Live TV');
    expect(inCategory.length).toBeGreaterThan(0);

    const second = page.locator('[aria-label="Live TV"] .list-row').nth(1);
    const secondName = await second.getAttribute('title');
    await second.dblclick();
    await page.waitForSelector('[data-screen=player]');
    const played = (await lastPlayed(page))!;
    expect(played).toMatchObject({ count: catCount, index: 1, name: secondName, startPos: null });
    expect(played.names.slice(0, inCategory.length)).toEqual(inCategory.slice(0, Math.min(50, inCategory.length)));
    expect(played.url).toMatch(/\.m3u8$/);
    await closePlayer(page);
    expect(await page.locator('[aria-label=All] .list-row.selected').getAttribute('title')).toBe(catName);

    const word = secondName!.split(/\s+/)[0];
    await page.fill('[data-screen=live] input.search', word);
    await page.waitForFunction((w) => {
      const rows = [...document.querySelectorAll('[aria-label="Live TV"] .list-row')];
      return rows.length > 0 && rows.every((r) => (r.getAttribute('title') ?? '').toLowerCase().includes(w.toLowerCase()));
    }, word);
    await shot(page, 'live');
    const found = await rowTitles(page, 'Live TV');
    await page.locator('[aria-label="Live TV"] .list-row').nth(0).click();
    await page.locator('[aria-label="Live TV"] .list-row').nth(0).click();
    await page.waitForSelector('[data-screen=player]');
    expect((await lastPlayed(page))!).toMatchObject({ index: 0, name: found[0] });
    expect((await lastPlayed(page))!.count).toBeLessThanOrEqual(300);
    await closePlayer(page);
    expect(b.errors).toEqual([]);
  });

  it('Movies: the grid, and a movie with a stored resume point', async () => {
    const page = b.page;
    await home(page);
    await page.click('.photo-card >> nth=1');
    const poster = page.locator('[data-screen=browse-movie] .poster').first();
    await poster.waitFor();
    expect(await page.locator('[data-screen=browse-movie] .poster').count()).toBeLessThan(60);
    await shot(page, 'movies');
    const id = (await poster.getAttribute('data-id'))!;
    const name = (await poster.getAttribute('title'))!;
    await page.evaluate((movieId) => {
      const prefs = JSON.parse(localStorage.getItem('vld.prefs.v1') ?? '{}') as { activePlaylistId: string };
      localStorage.setItem(
        `vld.resume.${prefs.activePlaylistId}`,
        JSON.stringify({ [`movie|${movieId}`]: { pos: 100, dur: 0, at: Date.now() } }),
      );
    }, id);
    await poster.click();
    await page.waitForSelector('[data-screen=detail]');
    expect(await page.textContent('[data-screen=detail] h1')).toBe(name);
    await page.waitForSelector('text=Resume from 1:40');
    expect(await page.locator('text=Play from start').count()).toBe(1);
    await shot(page, 'movie-detail');
    await page.click('text=Resume from 1:40');
    await page.waitForSelector('[data-screen=player]');
    expect((await lastPlayed(page))!).toMatchObject({ count: 1, index: 0, name, startPos: 100 });
    await closePlayer(page);
  });

  it("Series: a series' seasons from the provider, and switching seasons", async () => {
    const page = b.page;
    await home(page);
    await page.click('.photo-card >> nth=2');
    await page.locator('[data-screen=browse-series] .poster').first().waitFor();
    await shot(page, 'series');
    // The first series with more than one season.
    const posters = page.locator('[data-screen=browse-series] .poster');
    let seasons = 0;
    for (let i = 0; i < 10 && seasons < 2; i++) {
      await posters.nth(i).click();
      await page.waitForSelector('[data-screen=detail] .seasons, [data-screen=detail] .muted:text("No episodes available.")');
      seasons = await page.locator('[data-screen=detail] .seasons .btn').count();
      if (seasons < 2) {
        await page.keyboard.press('Escape');
        await posters.first().waitFor();
      }
    }
    expect(seasons).toBeGreaterThanOrEqual(2);
    const target = page.locator('[data-screen=detail] .seasons .btn').nth(1);
    const season = Number((await target.textContent())!.replace(/\D+/g, ''));
    await target.click();
    expect(await page.locator('[data-screen=detail] .seasons .btn.primary').textContent()).toBe(`Season ${season}`);
    const rows = await page.locator('.episode-row').count();
    await shot(page, 'series-detail');
    await page.locator('.episode-row').first().click();
    await page.waitForSelector('[data-screen=player]');
    const played = (await lastPlayed(page))!;
    expect(played.index).toBe(0);
    expect(played.count).toBe(rows);
    // Every queued episode belongs to the chosen season.
    expect(played.names.every((n) => n.includes(` · S${season}E`))).toBe(true);
    await closePlayer(page);
  });

  it('adds an Xtream playlist through the form; it becomes active and loads', async () => {
    const page = b.page;
    await home(page);
    await page.click('.playlist-pill');
    await page.waitForSelector('[data-screen=playlists]');
    await shot(page, 'playlists');
    await page.click('text=Add Playlist');
    await page.waitForSelector('[data-screen=add]');
    await page.click('[data-screen=add] button[type=submit]');
    expect(await page.locator('.field-err[data-field]').count()).toBe(4);
    await shot(page, 'add-errors');
    await page.fill('input[name=name]', '  Demo  ');
    await page.fill('input[name=serverUrl]', backend.provider.url);
    await page.fill('input[name=username]', 'demo');
    await page.fill('input[name=password]', 'demo');
    await page.click('[data-screen=add] button[type=submit]');
    await page.waitForSelector('[data-screen=home]');
    await page.waitForFunction(() => document.querySelector('.playlist-pill')?.textContent?.includes('Demo'));
    await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
    await page.click('.photo-card >> nth=0');
    // The new playlist's catalog replaces the large one once its load finishes.
    await page.waitForFunction(() => document.querySelector('[data-cat=__all__] .count')?.textContent === '40', undefined, {
      timeout: 60000,
    });
    await page.keyboard.press('Escape');
    await page.click('.action >> nth=0');
    await page.waitForSelector('[data-screen=account]');
    expect(await page.locator('.pl-line').count()).toBe(2);
    expect(await page.textContent('.pl-line.active')).toContain('Demo');
    await shot(page, 'account');
  });

  it('switching to MPEG-TS reloads the catalog with ".ts" live addresses', async () => {
    const page = b.page;
    await home(page);
    await page.click('[data-screen=home] .round');
    await page.waitForSelector('[data-screen=settings]');
    await shot(page, 'settings-language');
    await page.click('.set-nav [data-page=player]');
    const before = backend.provider.hits('/player_api.php');
    await page.click('text=MPEG-TS (.ts)');
    await page.waitForFunction(() => document.querySelector('.opt.on')?.textContent?.includes('MPEG-TS'));
    await expect.poll(() => backend.provider.hits('/player_api.php'), { timeout: 20000 }).toBeGreaterThan(before);
    await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
    await shot(page, 'settings-player');
    await page.keyboard.press('Escape');
    await page.click('.photo-card >> nth=0');
    const row = page.locator('[aria-label="Live TV"] .list-row').first();
    await row.dblclick();
    await page.waitForSelector('[data-screen=player]');
    expect((await lastPlayed(page))!.url).toMatch(/\.ts$/);
    await closePlayer(page);
  });

  it('clears the cache from the application information page', async () => {
    const page = b.page;
    await home(page);
    await page.click('[data-screen=home] .round');
    await page.click('.set-nav [data-page=app]');
    const desc = await page.textContent('.set-card-desc');
    expect(desc).toBe('Version: 1.0.4 · Linux · en');
    await shot(page, 'settings-app');
    // The large playlist and the demo one are cached by the earlier tests; a write may still be under way.
    await expect.poll(() => storedCatalogs(page), { timeout: 30000 }).toBe(2);
    const before = backend.provider.hits('/player_api.php');
    await page.click('text=Clear cache');
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Cache cleared');
    // Only the active playlist is loaded again from its provider: one catalog is left.
    await expect.poll(() => backend.provider.hits('/player_api.php'), { timeout: 20000 }).toBeGreaterThan(before);
    await expect.poll(() => storedCatalogs(page), { timeout: 30000 }).toBe(1);
    await page.click('.set-nav [data-page=privacy]');
    await shot(page, 'settings-privacy');
    expect(b.errors).toEqual([]);
  });
});
