// What the screens look like in Debian's Chromium with a small Xtream account
// (8 movies, 6 channels) on the screens' test page, against the real playlist
// service and the fake provider: the focus of the Home card taken at start, a
// poster grid whose content is about as tall as its pane, the movie facts'
// spacing and Arabic now/next times. Scrollbars take their width as in the
// desktop window. Pictures: ui/e2e/artifacts/look-*.png.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { buildPage, openBrowser, PAGE_PATH, servePage, startWithXtreamPlaylist, type Browser } from '../dev/screens/harness';
import { startService, type RunningService } from '../testing/service-process';
import { ARTIFACTS } from './harness';

let provider: Provider;
let service: RunningService;
let site: { url: string; close(): Promise<void> };
let b: Browser;

beforeAll(async () => {
  await buildPage();
  provider = await startProvider({
    accounts: [
      {
        username: 'few',
        password: 'few',
        status: 'Active',
        auth: 1,
        allowedOutputFormats: ['m3u8', 'ts'],
        catalog: { seed: 1, live: 6, movies: 8, series: 2 },
      },
    ],
  });
  service = await startService(['--self-service', 'on']);
  site = await servePage();
  b = await openBrowser({ width: 1280, height: 760 }, { scrollbars: true });
  await startWithXtreamPlaylist(b.page, {
    pageUrl: `${site.url}${PAGE_PATH}`,
    service,
    provider,
    user: 'few',
    password: 'few',
    name: 'Few',
  });
}, 240_000);

afterAll(async () => {
  await b?.close();
  await site?.close();
  await service?.dispose();
  await provider?.close();
});

/** A picture of the first match of `selector` with `margin` pixels around it (for rings and glows). */
async function picture(page: Page, name: string, selector: string, margin = 0): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  const box = (await page.locator(selector).first().boundingBox())!;
  const clip = {
    x: Math.max(0, box.x - margin),
    y: Math.max(0, box.y - margin),
    width: box.width + 2 * margin,
    height: box.height + 2 * margin,
  };
  await page.screenshot({ path: join(ARTIFACTS, `look-${name}.png`), clip });
}

async function home(page: Page) {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 2000 });
}

/** The grid's inner width in each of `frames` consecutive animation frames. */
function gridWidths(page: Page, frames: number): Promise<number[]> {
  return page.evaluate(
    (n) =>
      new Promise<number[]>((resolve) => {
        const widths: number[] = [];
        const grid = document.querySelector('.grid-row > .pane.grow > .vlist')!;
        const step = () => {
          widths.push(grid.clientWidth);
          if (widths.length >= n) resolve(widths);
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
    frames,
  );
}

describe('screens as a user sees them', () => {
  it('shows the Home card that holds the focus at start as focused, after a mouse click', async () => {
    const page = b.page;
    // The last input was the mouse (the Reload click): the card's focus came from the page.
    await page.waitForTimeout(500);
    const focused = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return { card: el.classList.contains('photo-card'), text: el.textContent, shadow: style.boxShadow, transform: style.transform };
    });
    await picture(page, 'home-focus', '.photo-card', 24);
    expect(focused.card).toBe(true);
    expect(focused.text).toContain('Live TV');
    expect(focused.shadow).not.toBe('none');
    expect(focused.transform).not.toBe('none');
  });

  it('settles a poster grid whose content is about as tall as its pane, and opens a poster', async () => {
    const page = b.page;
    await home(page);
    await page.click('.photo-card >> nth=1');
    await page.waitForSelector('[data-screen=browse-movie] .poster');
    expect(await page.locator('.grid-row .poster').count()).toBe(8);
    // Window heights around the one where the two rows just fill the pane.
    await page.waitForTimeout(300);
    const fit = await page.evaluate(() => {
      const grid = document.querySelector<HTMLElement>('.grid-row > .pane.grow > .vlist')!;
      return (grid.firstElementChild as HTMLElement).offsetHeight - grid.clientHeight;
    });
    const unsettled: Array<{ height: number; widths: number[] }> = [];
    for (let height = 760 + fit - 8; height <= 760 + fit + 8; height += 1) {
      await page.setViewportSize({ width: 1280, height });
      await page.waitForTimeout(100);
      const widths = await gridWidths(page, 20);
      if (new Set(widths).size > 1) unsettled.push({ height, widths: [...new Set(widths)] });
    }
    await page.setViewportSize({ width: 1280, height: 760 + fit });
    await page.waitForTimeout(300);
    await picture(page, 'grid', '.grid-row');
    expect(unsettled).toEqual([]);

    // The facts line keeps its three-space gaps on screen.
    await page.click('.grid-row .poster >> nth=0');
    await page.waitForSelector('[data-screen=detail] .facts');
    await page.waitForFunction(() => document.querySelector('.facts')!.textContent!.includes('Duration'));
    const facts = await page.locator('.facts').evaluate((e) => ({ shown: (e as HTMLElement).innerText, text: e.textContent }));
    expect(facts.text).toMatch(/^Year: 1999 {3}Duration: 01:45:00 {3}Rating: /);
    expect(facts.shown).toBe(facts.text);
    await page.setViewportSize({ width: 1280, height: 760 });
  });

  it('lays out Arabic now/next times right to left with each time whole', async () => {
    const page = b.page;
    await home(page);
    await page.click('.home-head button[aria-label="Settings"]');
    await page.click('.opt[lang=ar]');
    await page.waitForFunction(() => document.documentElement.dir === 'rtl');
    await home(page);
    await page.click('.photo-card >> nth=0');
    await page.click('[data-screen=live] .list-row.channel >> nth=0');
    await page.waitForFunction(() => document.querySelectorAll('.live-preview .epg-entry').length === 2);
    await page.waitForTimeout(300);
    await picture(page, 'arabic-times', '.live-preview .preview-info');

    // Where each character of every shown range sits: the start time lies to the
    // right of the dash and the end time to its left; in each time, its day-half
    // word lies to the left of its digits (it is read after them).
    const ranges = await page.locator('.live-preview .epg-time').evaluateAll((els) =>
      els.map((el) => {
        const glyphs: Array<{ ch: string; x: number }> = [];
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
          for (let i = 0; i < node.data.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const box = range.getBoundingClientRect();
            if (box.width > 0 && node.data[i].trim() !== '') glyphs.push({ ch: node.data[i], x: box.left + box.width / 2 });
          }
        }
        const dash = glyphs.findIndex((g) => g.ch === '–');
        const side = (part: typeof glyphs) => ({
          text: part.map((g) => g.ch).join(''),
          min: Math.min(...part.map((g) => g.x)),
          max: Math.max(...part.map((g) => g.x)),
          lettersMax: Math.max(...part.filter((g) => /\p{L}/u.test(g.ch)).map((g) => g.x)),
          digitsMin: Math.min(...part.filter((g) => /\p{Nd}/u.test(g.ch)).map((g) => g.x)),
        });
        return { dash: dash >= 0 ? glyphs[dash].x : NaN, start: side(glyphs.slice(0, dash)), end: side(glyphs.slice(dash + 1)) };
      }),
    );
    expect(ranges).toHaveLength(2);
    for (const r of ranges) {
      expect(r.start.min, JSON.stringify(r)).toBeGreaterThan(r.dash);
      expect(r.end.max, JSON.stringify(r)).toBeLessThan(r.dash);
      for (const time of [r.start, r.end]) {
        expect(time.text).toMatch(/\p{L}/u);
        expect(time.lettersMax, JSON.stringify(time)).toBeLessThan(time.digitsMin);
      }
    }
  });
});
