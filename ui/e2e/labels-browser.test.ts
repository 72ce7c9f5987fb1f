// Every language's labels fit where the screens put them: the built application
// in Debian's Chromium, real playlist service, fake provider's demo Xtream
// account. For each of the 18 languages, at the smallest window (960 × 560) and
// at the design size (1280 × 760), it opens home, Live TV, Movies, a movie's and
// a series' detail, the player and every settings page, and reports each piece
// of text from the language's message table that is cut: text wider than its
// own box, or than a box of a containing control or clipping element. Texts
// from the catalog (channel and movie names) are not messages and are not
// checked: their ellipsis is designed. Needs `build/ui-dist` (vite build).
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { startService, type RunningService } from '../testing/service-process';
import { REPO } from './harness';
import { serveStatic, type PlainServer } from './fixtures';
import { openBrowser, type Browser } from '../dev/screens/harness';
import { goHome, seedPlaylist } from './seed';

const DIST = process.env.VELDRA_UI_DIST ?? join(REPO, 'build/ui-dist');
const MESSAGES = join(REPO, 'ui/i18n/messages');
const LANGUAGES = readdirSync(MESSAGES)
  .filter((f) => f.endsWith('.json'))
  .map((f) => f.slice(0, -5))
  .sort();
const SIZES = [
  { width: 960, height: 560 },
  { width: 1280, height: 760 },
];

let provider: Provider;
let service: RunningService;
let site: PlainServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  provider = await startProvider({ mediaDir: ensureMedia() });
  service = await startService();
  site = await serveStatic(DIST);
  browser = await openBrowser(SIZES[1]);
  page = browser.page;
  await page.goto(`${site.url}/index.html?service=${encodeURIComponent(service.url)}`);
  await seedPlaylist(page, (args) => service.admin(args), 'Demo', { xtream: provider.url, user: 'demo', password: 'demo' });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await service?.dispose();
  await provider?.close();
});

/** The texts of a message table as whole-text patterns: placeholders match any text. */
function messagePatterns(code: string): string[] {
  const table = JSON.parse(readFileSync(join(MESSAGES, `${code}.json`), 'utf8')) as Record<string, string>;
  const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return [...new Set(Object.values(table))]
    .map((text) => text.trim())
    .filter((text) => text.length > 0)
    .map(
      (text) =>
        `^${text
          .split(/\{\d+\}/)
          .map(escape)
          .join('.+')}$`,
    );
}

/**
 * The message texts on screen that are cut, as "text (where)". A text counts as
 * cut when its laid-out width exceeds its own element's box, or the box of the
 * control holding it, or of any clipping element up to four levels up.
 */
function cutTexts(p: Page, patterns: string[]): Promise<string[]> {
  return p.evaluate((sources) => {
    const regexes = sources.map((s) => new RegExp(s, 's'));
    const isMessage = (text: string) => regexes.some((r) => r.test(text));
    const visible = (el: Element) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
    };
    const cut: string[] = [];
    const seen = new Set<Element>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || seen.has(el) || !visible(el)) continue;
      seen.add(el);
      const text = (el.textContent ?? '').trim();
      if (!text || !isMessage(text)) continue;
      const range = document.createRange();
      range.selectNodeContents(el);
      const textBox = range.getBoundingClientRect();
      const where = (box: Element) =>
        `${box.tagName.toLowerCase()}${box.className ? '.' + String(box.className).trim().split(/\s+/).join('.') : ''}`;
      let box: Element | null = el;
      for (let depth = 0; box && depth < 5; depth++, box = box.parentElement) {
        const style = getComputedStyle(box);
        const clips = style.overflowX !== 'visible' || style.textOverflow === 'ellipsis';
        const control = box.matches('button, [role=button], [role=tab], label, a, .pill, .btn, .chip');
        if (depth > 0 && !clips && !control) continue;
        const r = box.getBoundingClientRect();
        const overX = textBox.left < r.left - 1 || textBox.right > r.right + 1;
        // Only the text's own element is judged by its scroll width: an ancestor may
        // scroll for other content (a scaled picture), not for this text.
        const scrolls = depth === 0 && box instanceof HTMLElement && clips && box.scrollWidth > box.clientWidth + 1;
        if (overX || scrolls) {
          cut.push(`${text} (${where(box)})`);
          break;
        }
        if (control) break;
      }
    }
    return cut;
  }, patterns);
}

async function chooseLanguage(code: string): Promise<void> {
  await goHome(page);
  await page.click('[data-screen=home] button.round');
  await page.click('.set-nav button[data-page=language]');
  await page.click(`.opt[lang="${code}"]`);
  await page.waitForFunction((c) => document.documentElement.lang === c, code);
}

/** Visits each screen at the current size; answers the cut texts found on each. */
async function visitScreens(patterns: string[]): Promise<Record<string, string[]>> {
  const found: Record<string, string[]> = {};
  const check = async (name: string) => {
    await page.waitForTimeout(150);
    const cut = await cutTexts(page, patterns);
    if (cut.length > 0) found[name] = cut;
  };
  await goHome(page);
  await check('home');

  await page.click('.photo-card >> nth=0');
  await page.waitForSelector('[data-screen=live] .list-row.channel');
  await check('live');
  await page.dblclick('[data-screen=live] .list-row.channel >> nth=0');
  await page.waitForSelector('[data-screen=player]');
  await page.mouse.move(400, 300);
  await page.mouse.move(420, 320);
  await check('player');

  await goHome(page);
  await page.click('.photo-card >> nth=1');
  await page.waitForSelector('[data-screen=browse-movie] .poster');
  await check('movies');
  await page.click('[data-screen=browse-movie] .poster >> nth=0');
  await page.waitForSelector('[data-screen=detail]');
  await check('movie detail');

  await goHome(page);
  await page.click('.photo-card >> nth=2');
  await page.waitForSelector('[data-screen=browse-series] .poster');
  await page.click('[data-screen=browse-series] .poster >> nth=0');
  await page.waitForSelector('[data-screen=detail] .ep-num');
  await check('series detail');

  await goHome(page);
  await page.click('[data-screen=home] button.round');
  for (const id of ['language', 'player', 'app', 'privacy']) {
    await page.click(`.set-nav button[data-page=${id}]`);
    await check(`settings ${id}`);
  }
  return found;
}

describe('labels fit in every language', () => {
  it.each(LANGUAGES)(
    '%s',
    async (code) => {
      await chooseLanguage(code);
      const patterns = messagePatterns(code);
      const cut: Record<string, Record<string, string[]>> = {};
      for (const size of SIZES) {
        await page.setViewportSize(size);
        const found = await visitScreens(patterns);
        if (Object.keys(found).length > 0) cut[`${size.width}x${size.height}`] = found;
      }
      await page.setViewportSize(SIZES[1]);
      expect(cut).toEqual({});
    },
    120_000,
  );
});
