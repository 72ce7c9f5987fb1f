// Zap and probe figures for the stream runner and the media probe, measured in
// Debian's Chromium on loopback against the fake provider, through the
// playback testbed page.
//
// Zap time: from replacing the runner (destroy the old one, start the next
// channel: what the player screen's channel key does) to the next channel's
// first "playing"; median of 20, for live HLS and live MPEG-TS.
// Memory: proportional set size (PSS) of every process of that Chromium after
// 10 and after 100 zaps.
// Probe time: `probeMedia` on a Matroska movie (head only, one request) and on
// an MP4 larger than one probe with its index at the end (head and tail).

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Page } from 'playwright-core';
import { ensureMedia, writeLargeMovie } from '../../devtools/provider/media';
import { startProvider } from '../../devtools/provider/server';
import { buildTestbed, CHROMIUM_ARGS, serveFolder } from '../../ui/dev/playback/build';
import { processesNaming, treePssKb } from './memory';

interface Vld {
  start(url: string, live: boolean): number;
  stop(): void;
  playingAfter(since: number, ms: number): Promise<number>;
  probeMedia(url: string): Promise<unknown>;
}
declare const vld: Vld;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;

async function zap(page: Page, url: string, live: boolean): Promise<number> {
  return page.evaluate(
    async ([u, l]) => {
      const t0 = vld.start(u, l);
      return (await vld.playingAfter(t0, 20000)) - t0;
    },
    [url, live] as const,
  );
}

async function main() {
  const dirs: string[] = [];
  const tmp = (p: string) => {
    const d = mkdtempSync(join(tmpdir(), p));
    dirs.push(d);
    return d;
  };
  const mediaDir = ensureMedia();
  const bigDir = tmp('veldra-bench-big-');
  writeLargeMovie(bigDir);
  const provider = await startProvider({ mediaDir });
  const bigProvider = await startProvider({ mediaDir: bigDir });
  const served = await serveFolder(await buildTestbed(tmp('veldra-bench-testbed-')));
  const profile = tmp('veldra-bench-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`${served.url}/index.html`);
    await page.waitForFunction(() => typeof (window as unknown as { vld?: unknown }).vld === 'object');
    const channel = (n: number, ext: string) => `${provider.url}/live/demo/demo/${n}.${ext}`;

    // Warm-up: first use of each engine loads its worker.
    await zap(page, channel(1, 'm3u8'), true);
    await zap(page, channel(1, 'ts'), true);

    const hls: number[] = [];
    for (let i = 0; i < 20; i++) hls.push(await zap(page, channel(10 + i, 'm3u8'), true));
    const ts: number[] = [];
    for (let i = 0; i < 20; i++) ts.push(await zap(page, channel(10 + i, 'ts'), true));
    console.log(
      `zap time, live HLS (1 s segments), median of 20: ${fmt(median(hls))} (min ${fmt(Math.min(...hls))}, max ${fmt(Math.max(...hls))})`,
    );
    console.log(`zap time, live MPEG-TS, median of 20: ${fmt(median(ts))} (min ${fmt(Math.min(...ts))}, max ${fmt(Math.max(...ts))})`);

    let after10 = 0;
    for (let i = 1; i <= 100; i++) {
      await zap(page, channel(100 + i, i % 2 ? 'm3u8' : 'ts'), true);
      if (i === 10) after10 = treePssKb(processesNaming(profile));
    }
    const after100 = treePssKb(processesNaming(profile));
    const growth = ((after100 - after10) / after10) * 100;
    console.log(
      `memory (PSS of all Chromium processes): after 10 zaps ${(after10 / 1024).toFixed(0)} MiB, after 100 zaps ${(after100 / 1024).toFixed(0)} MiB (${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %)`,
    );
    await page.evaluate(() => vld.stop());

    const probeTimes = async (url: string) => {
      const times: number[] = [];
      for (let i = 0; i < 20; i++) {
        times.push(
          await page.evaluate(async (u) => {
            const t0 = performance.now();
            if (!(await vld.probeMedia(u))) throw new Error('probe failed');
            return performance.now() - t0;
          }, url),
        );
      }
      return median(times);
    };
    console.log(
      `probe time, head only (Matroska, one request), median of 20: ${fmt(await probeTimes(`${provider.url}/movie/demo/demo/1.mkv`))}`,
    );
    console.log(
      `probe time, head and tail (MP4 with its index at the end, two requests), median of 20: ${fmt(await probeTimes(`${bigProvider.url}/movie/demo/demo/1.mp4`))}`,
    );
  } finally {
    await context.close();
    served.close();
    await provider.close();
    await bigProvider.close();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
