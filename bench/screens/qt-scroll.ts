// Whether the browse lists scroll on the compositor in the desktop host's own
// engine (Qt WebEngine under Xvfb), and what a scroll step costs there: starts
// the built player (build/host/veldra-player), lays a channel list made of the
// browse screens' own style sheets over its page at 1280 × 760, and scrolls it
// 120 px per frame for 120 frames (and the same script at rest, 0 px, for the
// host's own frame loop), once as the sheets are and once with the
// scroller's will-change hint taken away. Prints the compositor's layers and
// the frame intervals for each (no per-thread figures: a CDP trace of this
// engine, through the page's or the browser's session, never completed in
// trials). The rows are static (no React): this measures the engine's scroll,
// raster and compositing path alone. The player inherits the environment, so
// host settings can be tried, e.g. QT_QUICK_BACKEND=software.
// Run: npx tsx bench/screens/qt-scroll.ts   (needs the player built)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { CDPSession } from 'playwright-core';
import type { Page } from 'playwright-core-qt';
import { REPO, resizeWindow, startApp, startDisplay, windowGeometry } from '../../ui/e2e/harness';
import { scrollFramesScript, tallLayers } from './trace';

const SHEETS = ['ui/assets/styles.css', 'ui/screens/screens.css'].map((f) => readFileSync(join(REPO, f), 'utf8')).join('\n');
const ROWS = 400;
const FRAMES = 120;

/** A Live TV channel list of static rows over the page, in the browse screens' classes. */
function addList(page: Page, extraCss: string): Promise<void> {
  return page.evaluate(
    ([css, rows]) => {
      document.getElementById('probe')?.remove();
      document.getElementById('probe-css')?.remove();
      const style = document.createElement('style');
      style.id = 'probe-css';
      style.textContent = `${css}\n#root .screen { visibility: hidden; }`;
      document.head.append(style);
      const screen = document.createElement('div');
      screen.id = 'probe';
      screen.className = 'screen browse';
      screen.style.zIndex = '50';
      const stride = 58;
      const items = Array.from(
        { length: rows },
        (_, i) =>
          `<div role="listitem" class="vrow" style="top:${i * stride}px;height:52px"><button type="button" class="list-row channel">` +
          `<span class="num ltr">${i + 1}</span><span class="logo-box center"></span>` +
          `<span class="ellipsis grow channel-name">Arena Family Channel ${i + 1} HD</span></button></div>`,
      ).join('');
      screen.innerHTML =
        `<div class="header"><h1>Live TV</h1></div><div class="browse-row live-row"><div class="pane" style="flex:0 0 26%"></div>` +
        `<div class="pane" style="flex:0 0 35%"><div class="vlist" role="list"><div class="vlist-inner" style="height:${rows * stride - 6}px">${items}</div></div></div></div>`;
      document.body.append(screen);
    },
    [css(extraCss), ROWS] as const,
  );
}

const css = (extra: string) => `${SHEETS}\n${extra}`;

/** Scrolls the probe list `step` px per frame; answers the frame intervals in milliseconds. */
function scroll(page: Page, frames: number, step = 120): Promise<number[]> {
  return page.evaluate(scrollFramesScript('#probe .vlist', step, frames)) as Promise<number[]>;
}

async function main() {
  const display = await startDisplay();
  const app = await startApp({ display });
  try {
    const win = await windowGeometry(display);
    await resizeWindow(display, win.id, 1280, 760);
    const page = app.page;
    await page.waitForTimeout(1000);
    // tsx names the functions it compiles through a helper that the page lacks.
    await page.evaluate('window.__name = (f) => f');
    const cdp = (await page.context().newCDPSession(page)) as unknown as CDPSession;
    console.log(`engine: ${await page.evaluate(() => navigator.userAgent)}`);
    const variants: Array<[string, string]> = [
      ['as the sheets are (scroller hinted: will-change: scroll-position)', ''],
      ['without the scroller hint (will-change: auto)', '.browse .vlist { will-change: auto; }'],
    ];
    for (const [title, extra] of variants) {
      await addList(page, extra);
      await page.waitForTimeout(800);
      await tallLayers(cdp, title);
      for (const step of [0, 120]) {
        const gaps = await scroll(page, FRAMES, step);
        const sorted = [...gaps].sort((a, b) => a - b);
        console.log(
          `   ${step ? `scroll, ${step} px` : 'at rest, 0 px'} × ${FRAMES} frames: ${gaps.filter((g) => g > 16.7 * 1.5).length} over 25 ms; frame interval median ` +
            `${sorted[sorted.length >> 1].toFixed(1)} / p90 ${sorted[Math.floor(sorted.length * 0.9)].toFixed(1)} / worst ${sorted[sorted.length - 1].toFixed(1)} ms`,
        );
      }
    }
  } finally {
    await app.kill();
    await display.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
