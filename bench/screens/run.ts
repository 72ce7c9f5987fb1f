// Benchmark of the browse screens over a 300,000-entry catalog in Debian's
// Chromium, against the real playlist service and the fake provider:
//  - search: from the end of the 250 ms pause after a key press to the updated
//    channel list painted (the pause itself is not counted; row pictures that
//    arrive later on their own are not a change of the list);
//  - category: from a click on a category to its channel list painted;
//  - scrolling: the channel list and the poster grid scrolled by a script, one
//    step per frame, counting frames that took longer than 1.5 × 16.7 ms.
// Run: npx tsx bench/screens/run.ts   (prints one JSON line per figure)
import type { Page } from 'playwright-core';
import { buildPage, openBrowser, startBackend, startWithBigPlaylist } from '../../ui/dev/screens/harness';
import { scrollFramesScript } from './trace';

const ROUNDS = 15;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** Time from now to the first frame painted after the channel list's rows changed. */
function measureInPage(page: Page, action: 'search' | 'category', arg: string | number): Promise<number> {
  return page.evaluate(
    ([kind, value]) =>
      new Promise<number>((resolve) => {
        const list = document.querySelector('[aria-label="Live TV"]')!;
        let start = 0;
        const observer = new MutationObserver((records) => {
          // Row pictures arrive on their own after a row has settled; only a change of rows counts.
          const onlyPictures = records.every((r) => [...r.addedNodes, ...r.removedNodes].every((n) => n.nodeName === 'IMG'));
          if (onlyPictures) return;
          observer.disconnect();
          // A task queued from the frame callback runs once that frame is painted.
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
        });
        observer.observe(list, { childList: true, subtree: true, characterData: true });
        if (kind === 'search') {
          const input = document.querySelector('[data-screen=live] input.search') as HTMLInputElement;
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
          setter.call(input, String(value));
          // The list may only change once the pause has passed; count from then.
          start = performance.now() + 250;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        } else {
          const rows = document.querySelectorAll('[aria-label=All] .list-row');
          start = performance.now();
          (rows[Number(value)] as HTMLElement).click();
        }
      }),
    [action, arg] as const,
  );
}

/** Scrolls the box by `step` px per frame for `frames` frames; answers the frame intervals. */
function scripted(page: Page, selector: string, step: number, frames: number): Promise<number[]> {
  return page.evaluate(scrollFramesScript(selector, step, frames)) as Promise<number[]>;
}

function frameFigures(gaps: number[]) {
  const dropped = gaps.filter((g) => g > 16.7 * 1.5).length;
  return { frames: gaps.length, dropped, medianFrameMs: +median(gaps).toFixed(2), worstFrameMs: +Math.max(...gaps).toFixed(2) };
}

async function main() {
  await buildPage();
  const backend = await startBackend();
  const b = await openBrowser();
  try {
    const page = b.page;
    await startWithBigPlaylist(page, backend);
    // tsx names the functions it compiles through a helper that the page lacks.
    await page.evaluate('window.__name = (f) => f');
    await page.click('.photo-card >> nth=0');
    await page.waitForSelector('[aria-label="Live TV"] .list-row');

    const words = [
      'news',
      'sport',
      'arena',
      'family',
      'cinema',
      'kids',
      'max',
      'one',
      'world',
      'plus',
      'hd',
      'live',
      'extra',
      'two',
      'action',
    ];
    const search: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      search.push(await measureInPage(page, 'search', words[i % words.length]));
      await page.waitForTimeout(100);
    }
    await page.fill('[data-screen=live] input.search', '');
    await page.waitForTimeout(400);

    const category: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      // Categories 3.. are the provider's; alternate with All (row 0), which lists 150,000.
      category.push(await measureInPage(page, 'category', i % 2 === 0 ? 3 + (i % 10) : 0));
      await page.waitForTimeout(100);
    }
    await page.click('[aria-label=All] .list-row >> nth=0');
    await page.waitForTimeout(300);
    // The same script without scrolling: what this machine's frame loop gives at rest.
    const idle = frameFigures(await scripted(page, '[aria-label="Live TV"]', 0, 300));
    const liveScroll = frameFigures(await scripted(page, '[aria-label="Live TV"]', 120, 300));

    await page.keyboard.press('Escape');
    await page.click('.photo-card >> nth=1');
    await page.waitForSelector('[data-screen=browse-movie] .poster');
    const gridScroll = frameFigures(await scripted(page, '[aria-label="Movies"]', 120, 300));

    const out = [
      {
        figure: 'search debounce to painted list (ms)',
        rounds: search.length,
        median: +median(search).toFixed(1),
        max: +Math.max(...search).toFixed(1),
      },
      {
        figure: 'category click to painted list (ms)',
        rounds: category.length,
        median: +median(category).toFixed(1),
        max: +Math.max(...category).toFixed(1),
      },
      { figure: 'frame loop at rest (no scrolling)', ...idle },
      { figure: 'channel list scroll, 120 px per frame', ...liveScroll },
      { figure: 'poster grid scroll, 120 px per frame', ...gridScroll },
    ];
    for (const line of out) console.log(JSON.stringify(line));
    if (b.errors.length) console.log(JSON.stringify({ pageErrors: b.errors }));
  } finally {
    await b.close();
    await backend.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
