// Zap time and memory inside the desktop app's own engine (Qt's Chromium 102)
// under a virtual display: the testbed's injectable script is evaluated in the
// product page and zaps between live channels of the fake provider.
// Zap time: from replacing the runner to the next channel's first "playing",
// median of 20, for live HLS and live MPEG-TS. Memory: PSS of the whole app
// (host and engine helper processes) after 10 and after 100 zaps, alternating
// HLS and MPEG-TS, garbage collected before each reading.
// VELDRA_BENCH_VERBOSE=1 adds readings every 25 zaps and per process;
// VELDRA_BENCH_ZAP_KIND=ts or m3u8 zaps one kind only in the memory run.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider } from '../../devtools/provider/server';
import { startApp, startDisplay } from '../../ui/e2e/harness';
import { buildInjectable } from '../../ui/dev/playback/build';
import { treePss, treePssKb } from './memory';

interface Vld {
  start(url: string, live: boolean): number;
  stop(): void;
  playingAfter(since: number, ms: number): Promise<number>;
}
declare const vld: Vld;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;

async function main() {
  process.env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  const out = mkdtempSync(join(tmpdir(), 'veldra-bench-inject-'));
  const provider = await startProvider({ mediaDir: ensureMedia() });
  const display = await startDisplay();
  const app = await startApp({ display });
  try {
    await app.page.evaluate(await buildInjectable(out));
    await app.page.waitForFunction(() => typeof (window as unknown as { vld?: unknown }).vld === 'object');
    const zap = (n: number, ext: string) =>
      app.page.evaluate(async (u) => {
        const t0 = vld.start(u, true);
        return (await vld.playingAfter(t0, 20000)) - t0;
      }, `${provider.url}/live/demo/demo/${n}.${ext}`);
    await zap(1, 'm3u8');
    await zap(1, 'ts');
    const hls: number[] = [];
    for (let i = 0; i < 20; i++) hls.push(await zap(10 + i, 'm3u8'));
    const ts: number[] = [];
    for (let i = 0; i < 20; i++) ts.push(await zap(10 + i, 'ts'));
    console.log(
      `desktop zap time, live HLS (1 s segments), median of 20: ${fmt(median(hls))} (min ${fmt(Math.min(...hls))}, max ${fmt(Math.max(...hls))})`,
    );
    console.log(
      `desktop zap time, live MPEG-TS, median of 20: ${fmt(median(ts))} (min ${fmt(Math.min(...ts))}, max ${fmt(Math.max(...ts))})`,
    );
    const root = new Set([String(app.proc.pid)]);
    // Garbage is collected before each reading, so the figures compare live memory.
    const cdp = await app.page.context().newCDPSession(app.page);
    const settled = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await new Promise((r) => setTimeout(r, 1000));
      return treePssKb(root);
    };
    let after10 = 0;
    const readings: string[] = [];
    for (let i = 1; i <= 100; i++) {
      await zap(100 + i, process.env.VELDRA_BENCH_ZAP_KIND ?? (i % 2 ? 'm3u8' : 'ts'));
      if (i === 10) {
        after10 = await settled();
        if (process.env.VELDRA_BENCH_VERBOSE) console.log(JSON.stringify(treePss(root)));
      }
      if (i % 25 === 0 && process.env.VELDRA_BENCH_VERBOSE) readings.push(`${i}: ${((await settled()) / 1024).toFixed(0)} MiB`);
    }
    const after100 = await settled();
    if (readings.length) console.log(`readings: ${readings.join(', ')}\n${JSON.stringify(treePss(root))}`);
    const growth = ((after100 - after10) / after10) * 100;
    console.log(
      `desktop memory (PSS of the app and its engine processes): after 10 zaps ${(after10 / 1024).toFixed(0)} MiB, after 100 zaps ${(after100 / 1024).toFixed(0)} MiB (${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %)`,
    );
    await app.page.evaluate(() => vld.stop());
  } finally {
    await app.kill();
    await display.close();
    await provider.close();
    rmSync(out, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
