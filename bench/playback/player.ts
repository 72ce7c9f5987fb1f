// The player screen of the desktop app (Qt's Chromium 102, under a virtual
// display), driven through the real screens against the fake provider:
//
// - zap time: from the ArrowDown key press reaching the page to the next
//   channel's first "playing" of the player's media element, median of 20, for
//   live HLS with 2-second segments and for live MPEG-TS;
// - memory: PSS of the whole app (host and engine processes) after 10 and after
//   100 zaps through a list of HLS and MPEG-TS channels in turn, garbage
//   collected before each reading;
// - hand-over: from the click on Play of a Matroska movie with AC-3 sound to
//   mpv's "loaded" event reaching the page, median of 5 (the probe, the 400 ms
//   pause, mpv's start and its first file).
// VELDRA_BENCH_VERBOSE=1 adds every single figure.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider } from '../../devtools/provider/server';
import { startApp, startDisplay, waitFor } from '../../ui/e2e/harness';
import { GROUPS, MOVIES, ZAP_HLS, ZAP_MIXED, ZAP_TS, hostEvents, mpvProcesses, playerM3u, recordHostEvents } from '../../ui/e2e/player-kit';
import { goHome, openMovie, seedDesktopPlaylist } from '../../ui/e2e/seed';
import { treePssKb } from './memory';
import { spread, startList, verbose, zap, zapTimes } from './zap';

async function main() {
  process.env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  const mpvHome = mkdtempSync(join(tmpdir(), 'veldra-bench-mpv-'));
  writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=x11\nao=null\n');
  const provider = await startProvider({ mediaDir: ensureMedia() });
  provider.setFile('player.m3u', playerM3u(provider.url));
  const display = await startDisplay();
  const app = await startApp({ display, env: { MPV_HOME: mpvHome } });
  try {
    await seedDesktopPlaylist(app, 'Bench', { m3u: `${provider.url}/files/player.m3u` });
    await recordHostEvents(app.page);

    const hls = await zapTimes(app, GROUPS.zapHls, ZAP_HLS, 20);
    verbose('HLS zaps (ms)', hls);
    console.log(`player screen zap time, live HLS (2 s segments), 20 zaps: ${spread(hls)}`);
    const ts = await zapTimes(app, GROUPS.zapTs, ZAP_TS, 20);
    verbose('MPEG-TS zaps (ms)', ts);
    console.log(`player screen zap time, live MPEG-TS, 20 zaps: ${spread(ts)}`);

    const root = new Set([String(app.proc.pid)]);
    const cdp = await app.page.context().newCDPSession(app.page);
    const settled = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await new Promise((r) => setTimeout(r, 1000));
      return treePssKb(root);
    };
    await startList(app, GROUPS.zapMixed, ZAP_MIXED[0]);
    let after10 = 0;
    for (let i = 1; i <= 100; i++) {
      await zap(app);
      if (i === 10) after10 = await settled();
    }
    const after100 = await settled();
    const growth = ((after100 - after10) / after10) * 100;
    console.log(
      `app memory (PSS of the app and its engine processes), zapping HLS and MPEG-TS in turn: after 10 zaps ${(after10 / 1024).toFixed(0)} MiB, after 100 zaps ${(after100 / 1024).toFixed(0)} MiB (${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %)`,
    );
    await goHome(app.page);

    const handovers: number[] = [];
    for (let i = 0; i < 5; i++) {
      await openMovie(app.page, MOVIES.mkv.name);
      const before = (await hostEvents(app.page, 'mpv-file')).length;
      const clicked = await app.page.evaluate(() => {
        const button = document.querySelector('[data-screen=detail] .btn.primary') as HTMLButtonElement;
        const at = Date.now();
        button.click();
        return at;
      });
      const loaded = await waitFor(
        'mpv "loaded"',
        async () => (await hostEvents(app.page, 'mpv-file')).slice(before).find((e) => e.payload.kind === 'loaded'),
        20000,
      );
      handovers.push(loaded.at - clicked);
      await app.page.keyboard.press('Escape');
      await app.page.waitForSelector('[data-screen=player]', { state: 'detached' });
      await waitFor('mpv to end', async () => ((await mpvProcesses(app)).length === 0 ? true : undefined), 10000);
      // Start each run from the beginning: no resume point.
      await app.page.evaluate(() => {
        for (const key of Object.keys(localStorage)) if (key.startsWith('vld.resume.')) localStorage.removeItem(key);
      });
      await goHome(app.page);
    }
    verbose('hand-overs (ms)', handovers);
    console.log(`Play on a Matroska movie with AC-3 sound to mpv's "loaded", 5 runs: ${spread(handovers)}`);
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
