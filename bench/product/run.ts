// Benchmarks of the whole desktop app under Xvfb, with its embedded playlist
// service and the fake provider on loopback:
//  - cold start: from spawning the player, with a 300,000-item Xtream catalog
//    cached and fresh, to its home screen with the catalog ready (median of 5);
//  - first start of a new 300,000-entry M3U playlist: from pressing Reload after
//    the playlist was given to the device (download on loopback, parse, store,
//    index) to the first rows of the Live TV list;
//  - memory of the process tree (host and web engine processes; mpv apart) with
//    the catalog loaded, RSS and PSS;
//  - idle CPU of that tree with the home screen shown.
// Run: npx tsx bench/product/run.ts   (prints one JSON line per figure)
import { execFile } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core-qt';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { ensureMedia } from '../../devtools/provider/media';
import { serviceBinary } from '../../ui/testing/service-process';
import { BIG_CATALOG } from '../../ui/dev/screens/harness';
import { PLAYER, startApp, startDisplay, type DesktopApp, type Display } from '../../ui/e2e/harness';
import { descendants } from '../playback/memory';

const run = promisify(execFile);
const ROUNDS = 5;
const M3U_ENTRIES = 300_000;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const report = (figure: Record<string, unknown>) => process.stdout.write(`${JSON.stringify(figure)}\n`);

// ---- /proc ----------------------------------------------------------------
const read = (path: string) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return ''; // The process ended meanwhile.
  }
};
interface Proc {
  pid: string;
  comm: string;
  type: string;
}
/** `root` and its descendants. */
function tree(root: number): Proc[] {
  return descendants(new Set([String(root)])).map((pid) => ({
    pid,
    comm: read(`/proc/${pid}/comm`).trim(),
    type:
      read(`/proc/${pid}/cmdline`)
        .split('\0')
        .find((a) => a.startsWith('--type=')) ?? '',
  }));
}
/** The player and its web engine processes (not the D-Bus session around it, not mpv). */
const playerProcs = (root: number) => tree(root).filter((p) => p.comm === 'veldra-player' || p.comm.startsWith('QtWebEngineProc'));
function memoryKb(procs: Proc[]): { rss: number; pss: number; each: Array<{ name: string; rss: number; pss: number }> } {
  const each = procs.map((p) => {
    const rollup = read(`/proc/${p.pid}/smaps_rollup`);
    return {
      name: p.type || p.comm,
      rss: Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0),
      pss: Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0),
    };
  });
  return { rss: each.reduce((s, p) => s + p.rss, 0), pss: each.reduce((s, p) => s + p.pss, 0), each };
}
/** User plus system CPU ticks of `procs`. */
function cpuTicks(procs: Proc[]): number {
  return procs.reduce((sum, p) => {
    const fields = read(`/proc/${p.pid}/stat`)
      .replace(/^.*\) /, '')
      .split(' ');
    return sum + (Number(fields[11]) || 0) + (Number(fields[12]) || 0);
  }, 0);
}
const TICKS_PER_SECOND = 100;

// ---- the app -------------------------------------------------------------
const serviceDir = (app: DesktopApp) => join(app.dataHome, 'veldra-player', 'service');
async function admin(app: DesktopApp, args: string[], stdin = ''): Promise<void> {
  const dir = serviceDir(app);
  const child = run(serviceBinary(), ['admin', '--db', join(dir, 'service.db'), '--key-file', join(dir, 'service.key'), ...args]);
  child.child.stdin!.on('error', () => {}); // a command that reads no input may close it first
  child.child.stdin!.end(stdin);
  await child;
}

/** Starts a fresh player, gives its device a playlist through the admin command line and presses Reload; answers when Reload was pressed. */
async function firstStart(display: Display, add: string[], stdin = ''): Promise<{ app: DesktopApp; reloadAt: number }> {
  const app = await startApp({ display, keyring: true, executable: PLAYER });
  await app.page.waitForSelector('[data-phase=empty] .chip', { timeout: 60000 });
  const code = (await app.page.textContent('[data-phase=empty] .chip'))!.trim();
  await admin(app, ['add', code, ...add, '--default'], stdin);
  const reloadAt = Date.now();
  await app.page.click('[data-phase=empty] .btn:has-text("Reload")');
  return { app, reloadAt };
}

/**
 * Opens Live TV from the home screen and waits until its "All" category counts
 * `channels` and its first rows are drawn. The page may answer slowly while it
 * takes in a catalog: generous limits.
 */
async function liveRows(page: Page, channels: number): Promise<void> {
  await page.waitForSelector('[data-screen=home]', { timeout: 300000 });
  await page.click('.photo-card >> nth=0', { timeout: 300000 });
  await page.waitForFunction((want) => document.querySelector('[data-cat=__all__] .count')?.textContent === want, String(channels), {
    timeout: 300000,
    polling: 50,
  });
  await page.waitForSelector('[data-screen=live] [aria-label="Live TV"] .list-row', { timeout: 120000 });
}

async function main(): Promise<void> {
  const provider: Provider = await startProvider({
    mediaDir: ensureMedia(),
    accounts: [
      {
        username: 'big',
        password: 'big',
        status: 'Active',
        auth: 1,
        expDate: '1893456000',
        allowedOutputFormats: ['m3u8', 'ts'],
        catalog: BIG_CATALOG,
      },
    ],
  });
  const display = await startDisplay();
  const dataHomes: string[] = [];
  try {
    // First start of a new 300,000-entry M3U playlist.
    {
      const { app, reloadAt } = await firstStart(display, [
        '--name',
        'Big M3U',
        '--m3u',
        `${provider.url}/gen.m3u?count=${M3U_ENTRIES}&seed=11`,
      ]);
      dataHomes.push(app.dataHome);
      // 40 % of a generated playlist's entries are live channels.
      await liveRows(app.page, M3U_ENTRIES * 0.4);
      report({
        figure: 'first start, new 300,000-entry M3U: Reload to the first Live TV rows',
        seconds: (Date.now() - reloadAt) / 1000,
        targetSeconds: 4,
      });
      await app.kill();
    }

    // The 300,000-item Xtream catalog, loaded once and cached.
    const { app: seeded, reloadAt } = await firstStart(
      display,
      ['--name', 'Stadium', '--xtream', provider.url, '--user', 'big', '--password-stdin'],
      'big\n',
    );
    dataHomes.push(seeded.dataHome);
    await liveRows(seeded.page, BIG_CATALOG.live);
    report({
      figure: 'first load of the 300,000-item Xtream catalog: Reload to the first Live TV rows',
      seconds: (Date.now() - reloadAt) / 1000,
    });
    const dataHome = seeded.dataHome;
    if ((await seeded.closeWindow()) !== 0) throw new Error('the player did not exit cleanly');

    // Cold starts with the catalog cached and fresh.
    const starts: number[] = [];
    const inPage: number[] = [];
    const hitsBefore = provider.hits('/player_api.php');
    let app: DesktopApp | undefined;
    for (let i = 0; i < ROUNDS; i++) {
      const t0 = Date.now();
      app = await startApp({ display, dataHome, keyring: true, executable: PLAYER });
      await app.page.waitForSelector('[data-screen=home]', { timeout: 60000 });
      await app.page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
      starts.push((Date.now() - t0) / 1000);
      inPage.push((await app.page.evaluate(() => performance.now())) / 1000);
      if (i < ROUNDS - 1) {
        if ((await app.closeWindow()) !== 0) throw new Error('the player did not exit cleanly');
        await app.browser.close().catch(() => {});
      }
    }
    report({
      figure: 'cold start to the home screen, 300,000 items cached',
      medianSeconds: median(starts),
      runs: starts,
      pageLoadToHomeMedianSeconds: Number(median(inPage).toFixed(3)),
      catalogRequestsDuringStarts: provider.hits('/player_api.php') - hitsBefore,
      targetSeconds: 2,
    });

    // Idle CPU on the home screen: six 10-second windows after a 10-second settle.
    const page = app!.page;
    const root = app!.proc.pid!;
    await page.waitForTimeout(10000);
    const procs = playerProcs(root);
    const windows: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = cpuTicks(procs);
      await new Promise((r) => setTimeout(r, 10000));
      windows.push(Number((((cpuTicks(procs) - before) / TICKS_PER_SECOND / 10) * 100).toFixed(2)));
    }
    report({ figure: 'idle CPU, home screen shown (% of one core per 10 s window)', windows, median: median(windows), targetPercent: 1 });

    // Memory with the catalog loaded and the Live TV screen shown, then with a channel playing when the player screen exists.
    await liveRows(page, BIG_CATALOG.live);
    await page.waitForTimeout(3000);
    const browsing = memoryKb(playerProcs(root));
    report({
      figure: 'memory, 300,000 items loaded, Live TV shown',
      rssMB: Math.round(browsing.rss / 1024),
      pssMB: Math.round(browsing.pss / 1024),
      processes: browsing.each.length,
      targetRssMB: 800,
    });
    await page.locator('[aria-label="Live TV"] .list-row').first().dblclick();
    const playing = await page
      .waitForFunction(() => [...document.querySelectorAll('video')].some((v) => !v.paused && v.currentTime > 1), undefined, {
        timeout: 20000,
      })
      .then(
        () => true,
        () => false,
      );
    if (playing) {
      await page.waitForTimeout(3000);
      const m = memoryKb(playerProcs(root));
      report({
        figure: 'memory, 300,000 items loaded, a live channel playing in the window',
        rssMB: Math.round(m.rss / 1024),
        pssMB: Math.round(m.pss / 1024),
        processes: m.each.length,
        targetRssMB: 800,
      });
    } else {
      report({
        figure: 'memory with a channel playing',
        skipped: 'no channel played in the window within 20 s (the player screen has not landed?)',
      });
    }
    await app!.kill();
  } finally {
    await display.close();
    await provider.close();
    for (const d of dataHomes) rmSync(d, { recursive: true, force: true });
  }
}

main().catch((e) => {
  process.stderr.write(`product bench: ${(e as Error).stack ?? e}\n`);
  process.exit(1);
});
