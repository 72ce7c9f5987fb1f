// Live HEVC in the desktop app (Qt's Chromium, under a virtual display), whose
// web view cannot decode HEVC: from the ArrowDown key press that zaps from a
// playing H.264 channel to an HEVC channel, to mpv's "loaded" event and to
// mpv's first progress report that names the decoded audio codec or a
// position past 0 (its decoders run: the picture is up), both reaching the
// page. Median of 10 for live HEVC over HLS and over MPEG-TS.
// VELDRA_BENCH_VERBOSE=1 adds every single figure.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider } from '../../devtools/provider/server';
import { startApp, startDisplay, waitFor, type DesktopApp } from '../../ui/e2e/harness';
import { expectPlaying, hostEvents, mpvProcesses, recordHostEvents, recordPlayerTimes } from '../../ui/e2e/player-kit';
import { openLiveCategory, playChannel, seedDesktopPlaylist } from '../../ui/e2e/seed';

const RUNS = 10;
const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
const spread = (xs: number[]) => `median ${fmt(median(xs))} (min ${fmt(Math.min(...xs))}, max ${fmt(Math.max(...xs))})`;

interface Pair {
  group: string;
  from: { name: string; path: string };
  to: { name: string; path: string };
}

const PAIRS: Pair[] = [
  {
    group: 'Bench HEVC HLS',
    from: { name: 'H264 HLS', path: '/live/demo/demo/901.m3u8' },
    to: { name: 'HEVC over HLS', path: '/live/hevc/hevc/1.m3u8' },
  },
  {
    group: 'Bench HEVC TS',
    from: { name: 'H264 TS', path: '/live/demo/demo/902.ts' },
    to: { name: 'HEVC over TS', path: '/live/hevc/hevc/2.ts' },
  },
];

/** One zap to the HEVC channel: ms from the key press to mpv "loaded" and to mpv decoding. */
async function once(app: DesktopApp, pair: Pair): Promise<{ loaded: number; picture: number }> {
  await openLiveCategory(app.page, pair.group);
  await playChannel(app.page, pair.from.name);
  await expectPlaying(app.page, 0.5);
  await recordPlayerTimes(app.page);
  const loadedBefore = (await hostEvents(app.page, 'mpv-file')).length;
  const progressBefore = (await hostEvents(app.page, 'mpv-progress')).length;
  await app.page.keyboard.press('ArrowDown');
  // The key press as the page saw it, on the page's wall clock (host events carry Date.now()).
  const pressed = await app.page.evaluate(() => {
    const t = (window as unknown as { vldTimes: { keys: Array<{ at: number; key: string }> } }).vldTimes;
    const key = [...t.keys].reverse().find((k) => k.key === 'ArrowDown')!;
    return Date.now() - (performance.now() - key.at);
  });
  const loaded = await waitFor(
    'mpv "loaded"',
    async () => (await hostEvents(app.page, 'mpv-file')).slice(loadedBefore).find((e) => e.payload.kind === 'loaded'),
    30000,
  );
  const picture = await waitFor(
    'mpv decoding',
    async () =>
      (await hostEvents(app.page, 'mpv-progress'))
        .slice(progressBefore)
        .find((e) => typeof e.payload.audio === 'string' || Number(e.payload.pos) > 0),
    30000,
  );
  await app.page.keyboard.press('Escape');
  await app.page.waitForSelector('[data-screen=player]', { state: 'detached' });
  await waitFor('mpv to end', async () => ((await mpvProcesses(app)).length === 0 ? true : undefined), 15000);
  return { loaded: loaded.at - pressed, picture: picture.at - pressed };
}

async function main(): Promise<void> {
  const provider = await startProvider({ mediaDir: ensureMedia() });
  const lines = ['#EXTM3U'];
  for (const p of PAIRS)
    for (const e of [p.from, p.to]) lines.push(`#EXTINF:-1 group-title="${p.group}",${e.name}`, `${provider.url}${e.path}`);
  provider.setFile('hevc.m3u', lines.join('\n') + '\n');
  const mpvHome = mkdtempSync(join(tmpdir(), 'veldra-bench-mpv-'));
  writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=x11\nao=null\n');
  const display = await startDisplay();
  const app = await startApp({ display, env: { MPV_HOME: mpvHome } });
  try {
    await seedDesktopPlaylist(app, 'HEVC bench', { m3u: `${provider.url}/files/hevc.m3u` });
    await recordHostEvents(app.page);
    for (const pair of PAIRS) {
      const loaded: number[] = [];
      const picture: number[] = [];
      for (let i = 0; i < RUNS; i++) {
        const r = await once(app, pair);
        loaded.push(r.loaded);
        picture.push(r.picture);
      }
      if (process.env.VELDRA_BENCH_VERBOSE)
        console.log(
          `${pair.to.name}: loaded ${loaded.map((x) => x.toFixed(0)).join(' ')}; picture ${picture.map((x) => x.toFixed(0)).join(' ')}`,
        );
      console.log(`${pair.to.name}, key press → mpv "loaded", ${RUNS} runs: ${spread(loaded)}`);
      console.log(`${pair.to.name}, key press → mpv decoding, ${RUNS} runs: ${spread(picture)}`);
    }
  } finally {
    await app.kill();
    await display.close();
    await provider.close();
    rmSync(mpvHome, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
