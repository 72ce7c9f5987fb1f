// Where the time goes on the browse screens over the 300,000-entry catalog:
// records a Chromium trace (CDP Tracing) around a scripted channel-list scroll,
// a poster-grid scroll, searches and category clicks, and prints the total
// duration per trace event name and thread, largest first.
// For the scrolls it also prints the per-frame cost on each thread (renderer
// main thread, compositor, raster workers, display compositor) and whether the
// scroller scrolls on the compositor.
// Run: npx tsx bench/screens/profile.ts [--save DIR] [--scroll-only]   (a
// diagnosis aid, not a benchmark; --save writes each scroll trace as
// DIR/<name>.json for chrome://tracing; --scroll-only skips searches and clicks;
// --css FILE adds that style sheet to the page first, to try a paint change
// without a rebuild)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { CDPSession, Page } from 'playwright-core';
import { perFrame, scrollFramesScript, summarise, tallLayers, traced, type TraceEvent } from './trace';
import { buildPage, openBrowser, startBackend, startWithBigPlaylist } from '../../ui/dev/screens/harness';

/** JS self time per function (name and source position) from a CPU profile taken around `work`. */
async function jsProfile(cdp: CDPSession, title: string, work: () => Promise<void>, top = 15): Promise<void> {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await work();
  const { profile } = (await cdp.send('Profiler.stop')) as unknown as {
    profile: {
      nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number } }>;
      samples: number[];
      timeDeltas: number[];
    };
  };
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const f = byId.get(id)!.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  console.log(`\n== ${title} (JS self time)`);
  for (const [k, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${ms.toFixed(1).padStart(9)} ms  ${k}`);
}

function scroll(page: Page, selector: string, step: number, frames: number): Promise<void> {
  return page.evaluate(scrollFramesScript(selector, step, frames)).then(() => undefined);
}

const saveAt = process.argv.indexOf('--save');
const SAVE_DIR = saveAt >= 0 ? process.argv[saveAt + 1] : null;
const SCROLL_ONLY = process.argv.includes('--scroll-only');
const cssAt = process.argv.indexOf('--css');
const EXTRA_CSS = cssAt >= 0 ? readFileSync(process.argv[cssAt + 1], 'utf8') : null;

/** Summaries of a scroll trace; with --save also the trace itself. */
function scrollReport(title: string, file: string, events: TraceEvent[]): void {
  if (SAVE_DIR) {
    mkdirSync(SAVE_DIR, { recursive: true });
    writeFileSync(join(SAVE_DIR, `${file}.json`), JSON.stringify({ traceEvents: events }));
  }
  perFrame(title, events);
  summarise(title, events);
}

async function main() {
  await buildPage({ minify: false });
  const backend = await startBackend();
  const b = await openBrowser();
  try {
    const page = b.page;
    await startWithBigPlaylist(page, backend);
    await page.evaluate('window.__name = (f) => f');
    const cdp = await page.context().newCDPSession(page);
    if (EXTRA_CSS) await page.addStyleTag({ content: EXTRA_CSS });
    await page.click('.photo-card >> nth=0');
    await page.waitForSelector('[aria-label="Live TV"] .list-row');

    await tallLayers(cdp, 'channel list');
    scrollReport(
      'channel list scroll, 120 px × 60 frames',
      'channel-scroll',
      await traced(cdp, () => scroll(page, '[aria-label="Live TV"]', 120, 60)),
    );
    if (!SCROLL_ONLY) {
      summarise(
        'searches (5 words, 600 ms apart)',
        await traced(cdp, async () => {
          for (const w of ['news', 'sport', 'arena', 'family', 'cinema']) {
            await page.fill('[data-screen=live] input.search', w);
            await page.waitForTimeout(600);
          }
        }),
      );
      await page.fill('[data-screen=live] input.search', '');
      await page.waitForTimeout(500);
      summarise(
        'category clicks (6, alternating with All)',
        await traced(cdp, async () => {
          for (let i = 0; i < 6; i++) {
            await page
              .locator('[aria-label=All] .list-row')
              .nth(i % 2 === 0 ? 3 + i : 0)
              .click();
            await page.waitForTimeout(400);
          }
        }),
      );
      await page.fill('[data-screen=live] input.search', '');
      await page.waitForTimeout(500);
      await jsProfile(cdp, 'category clicks', async () => {
        for (let i = 0; i < 6; i++) {
          await page
            .locator('[aria-label=All] .list-row')
            .nth(i % 2 === 0 ? 3 + i : 0)
            .click();
          await page.waitForTimeout(400);
        }
      });
      await jsProfile(cdp, 'searches', async () => {
        for (const w of ['news', 'sport', 'arena', 'family', 'cinema']) {
          await page.fill('[data-screen=live] input.search', w);
          await page.waitForTimeout(600);
        }
      });
    }
    await jsProfile(cdp, 'channel list scroll', () => scroll(page, '[aria-label="Live TV"]', 120, 60));
    await page.keyboard.press('Escape');
    await page.click('.photo-card >> nth=1');
    await page.waitForSelector('[data-screen=browse-movie] .poster');
    await tallLayers(cdp, 'poster grid');
    scrollReport(
      'poster grid scroll, 120 px × 60 frames',
      'grid-scroll',
      await traced(cdp, () => scroll(page, '[aria-label="Movies"]', 120, 60)),
    );
    await jsProfile(cdp, 'poster grid scroll', () => scroll(page, '[aria-label="Movies"]', 120, 60));
  } finally {
    await b.close();
    await backend.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
