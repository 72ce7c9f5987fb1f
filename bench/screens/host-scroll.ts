// The desktop app's own Live TV list and Movies poster grid scrolled while
// their rows arrive from the host: the built player under Xvfb with the
// catalog switch forced on (VELDRA_HOST_CATALOG=1; `--path page` for the page's
// own catalog), a generated 300,000-entry M3U playlist from the fake provider,
// then each list scrolled by a script 120 px per frame for 300 frames. A frame
// counts as dropped when it took more than 1.5 × 16.7 ms; frames that showed a
// placeholder (a row whose window had not arrived yet) are counted apart. The
// same script without scrolling gives the host's frame loop at rest.
// Run: npx tsx bench/screens/host-scroll.ts [--path host|page] [--entries N]
import type { Page } from 'playwright-core-qt';
import { startProvider } from '../../devtools/provider/server';
import { startDisplay } from '../../ui/e2e/harness';
import { freshPlayer, liveRows, loadavg, median, pressReload, round, toHome, type CatalogPath } from '../product/desktop';

const args = process.argv.slice(2);
const option = (name: string) => (args.indexOf(name) >= 0 ? args[args.indexOf(name) + 1] : undefined);
const PATH = (option('--path') ?? 'host') as CatalogPath;
const ENTRIES = Number(option('--entries') ?? 300_000);
const FRAMES = 300;
const STEP = 120;

interface Frames {
  gaps: number[];
  withPlaceholders: number;
}

/** Scrolls `selector` by `step` px per frame for `frames` frames; answers the frame intervals and how many frames showed a placeholder. */
function scroll(page: Page, selector: string, step: number, frames: number): Promise<Frames> {
  return page.evaluate(
    ([sel, px, n]) =>
      new Promise<Frames>((resolve) => {
        const box = document.querySelector(sel)!;
        const gaps: number[] = [];
        let withPlaceholders = 0;
        let last = 0;
        let i = 0;
        const tick = (t: number) => {
          if (last) gaps.push(t - last);
          last = t;
          if (box.querySelector('.row-placeholder')) withPlaceholders++;
          if (i++ >= n) return resolve({ gaps, withPlaceholders });
          box.scrollTop += px;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    [selector, step, frames] as const,
  );
}

function figures(name: string, f: Frames, before: number[]) {
  return {
    figure: name,
    path: PATH,
    frames: f.gaps.length,
    dropped: f.gaps.filter((g) => g > 16.7 * 1.5).length,
    framesWithPlaceholders: f.withPlaceholders,
    medianFrameMs: round(median(f.gaps), 2),
    worstFrameMs: round(Math.max(...f.gaps), 2),
    targetDropped: 0,
    load: { before, after: loadavg() },
  };
}

async function main(): Promise<void> {
  const provider = await startProvider({});
  const display = await startDisplay();
  const { app } = await freshPlayer(PATH, display, ['--name', 'Big M3U', '--m3u', `${provider.url}/gen.m3u?count=${ENTRIES}&seed=11`]);
  try {
    const page = app.page;
    await pressReload(page);
    // 40 % of a generated playlist's entries are live channels.
    await liveRows(page, ENTRIES * 0.4);
    await page.waitForTimeout(1000);
    const live = '[data-screen=live] [aria-label="Live TV"]';
    let before = loadavg();
    console.log(JSON.stringify(figures('frame loop at rest (no scrolling), Live TV shown', await scroll(page, live, 0, FRAMES), before)));
    before = loadavg();
    console.log(JSON.stringify(figures(`channel list scroll, ${STEP} px per frame`, await scroll(page, live, STEP, FRAMES), before)));

    await toHome(page);
    await page.click('.photo-card >> nth=1');
    await page.waitForSelector('[data-screen=browse-movie] .poster', { timeout: 60000 });
    await page.waitForTimeout(1000);
    before = loadavg();
    const grid = await scroll(page, '[data-screen=browse-movie] [aria-label="Movies"]', STEP, FRAMES);
    console.log(JSON.stringify(figures(`poster grid scroll, ${STEP} px per frame`, grid, before)));
  } finally {
    await app.kill();
    await display.close();
    await provider.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
