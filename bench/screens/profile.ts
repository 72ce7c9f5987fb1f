// Where the time goes on the browse screens over the 300,000-entry catalog:
// records a Chromium trace (CDP Tracing) around a scripted channel-list scroll,
// a poster-grid scroll, searches and category clicks, and prints the total
// duration per trace event name and thread, largest first.
// Run: npx tsx bench/screens/profile.ts   (a diagnosis aid, not a benchmark)
import type { CDPSession, Page } from 'playwright-core';
import { buildPage, openBrowser, startBackend, startWithBigPlaylist } from '../../ui/screens/dev/harness';

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tid: number;
  pid: number;
  args?: { name?: string; data?: { functionName?: string; url?: string } };
}

async function traced(cdp: CDPSession, work: () => Promise<void>): Promise<TraceEvent[]> {
  const events: TraceEvent[] = [];
  const onData = (e: { value: unknown[] }) => {
    events.push(...(e.value as TraceEvent[]));
  };
  cdp.on('Tracing.dataCollected', onData);
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,cc,v8.execute,toplevel',
    transferMode: 'ReportEvents',
  } as never);
  await work();
  const done = new Promise<void>((resolve) => cdp.once('Tracing.tracingComplete', () => resolve()));
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', onData);
  return events;
}

/** Self time (own duration minus nested events on the same thread) per event name and thread. */
function summarise(title: string, events: TraceEvent[], top = 22): void {
  const threadNames = new Map<string, string>();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args?.name ?? '?');
  const byThread = new Map<string, TraceEvent[]>();
  for (const e of events) {
    if (e.ph !== 'X' || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!/CrRendererMain|Compositor|Raster|VizCompositor/.test(threadNames.get(key) ?? '')) continue;
    (byThread.get(key) ?? byThread.set(key, []).get(key)!).push(e);
  }
  const totals = new Map<string, { ms: number; n: number }>();
  for (const [key, list] of byThread) {
    const thread = (threadNames.get(key) ?? '?').replace(/\d+$/, '');
    list.sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    const stack: Array<{ e: TraceEvent; child: number }> = [];
    const close = (upTo: number) => {
      while (stack.length && stack[stack.length - 1].e.ts + stack[stack.length - 1].e.dur! <= upTo) {
        const { e, child } = stack.pop()!;
        const name = `${thread} ${e.name}${e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''}`;
        const t = totals.get(name) ?? { ms: 0, n: 0 };
        t.ms += Math.max(0, e.dur! - child) / 1000;
        t.n += 1;
        totals.set(name, t);
        if (stack.length) stack[stack.length - 1].child += e.dur!;
      }
    };
    for (const e of list) {
      close(e.ts);
      stack.push({ e, child: 0 });
    }
    close(Infinity);
  }
  console.log(`\n== ${title} (self time)`);
  for (const [k, v] of [...totals.entries()].sort((a, b) => b[1].ms - a[1].ms).slice(0, top)) {
    console.log(`${v.ms.toFixed(1).padStart(9)} ms ${String(v.n).padStart(6)}×  ${k}`);
  }
}

/** JS self time per function (name and source position) from a CPU profile taken around `work`. */
async function jsProfile(cdp: CDPSession, title: string, work: () => Promise<void>, top = 15): Promise<void> {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await work();
  const { profile } = (await cdp.send('Profiler.stop')) as unknown as {
    profile: { nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number } }>; samples: number[]; timeDeltas: number[] };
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
  return page.evaluate(
    ([sel, px, n]) =>
      new Promise<void>((resolve) => {
        const box = document.querySelector(sel) as HTMLElement;
        let i = 0;
        const tick = () => {
          if (i++ >= n) return resolve();
          box.scrollTop += px;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    [selector, step, frames] as const,
  );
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
    await page.click('.photo-card >> nth=0');
    await page.waitForSelector('[aria-label="Live TV"] .list-row');

    summarise('channel list scroll, 120 px × 60 frames', await traced(cdp, () => scroll(page, '[aria-label="Live TV"]', 120, 60)));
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
          await page.locator('[aria-label=All] .list-row').nth(i % 2 === 0 ? 3 + i : 0).click();
          await page.waitForTimeout(400);
        }
      }),
    );
    await page.fill('[data-screen=live] input.search', '');
    await page.waitForTimeout(500);
    await jsProfile(cdp, 'category clicks', async () => {
      for (let i = 0; i < 6; i++) {
        await page.locator('[aria-label=All] .list-row').nth(i % 2 === 0 ? 3 + i : 0).click();
        await page.waitForTimeout(400);
      }
    });
    await jsProfile(cdp, 'searches', async () => {
      for (const w of ['news', 'sport', 'arena', 'family', 'cinema']) {
        await page.fill('[data-screen=live] input.search', w);
        await page.waitForTimeout(600);
      }
    });
    await jsProfile(cdp, 'channel list scroll', () => scroll(page, '[aria-label="Live TV"]', 120, 60));
    await page.keyboard.press('Escape');
    await page.click('.photo-card >> nth=1');
    await page.waitForSelector('[data-screen=browse-movie] .poster');
    summarise('poster grid scroll, 120 px × 60 frames', await traced(cdp, () => scroll(page, '[aria-label="Movies"]', 120, 60)));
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
