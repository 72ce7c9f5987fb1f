// Cold start of the desktop app with a 300,000-entry M3U catalog cached, the
// host's catalog path against the page's own (VELDRA_HOST_CATALOG=0), side by
// side in one run: each path gets its own data folder, seeded by one first
// start (Reload, rows drawn, cache written, window closed); then the starts
// alternate between the two paths so that both see the same machine load.
// Two figures per start, from spawning the player:
//  - home: the home screen shown with no loading overlay;
//  - rows: Live TV opened as soon as home shows, its "All" category counting
//    every channel (the catalog answered) and its first rows drawn.
// Run: npx tsx bench/product/cold-start-host.ts [rounds]   (prints JSON lines)
import { execFile } from 'node:child_process';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core-qt';
import { startProvider } from '../../devtools/provider/server';
import { serviceBinary } from '../../ui/testing/service-process';
import { storedCatalogs } from '../../ui/e2e/fixtures';
import { PLAYER, startApp, startDisplay, waitFor, type DesktopApp, type Display } from '../../ui/e2e/harness';

const run = promisify(execFile);
const ENTRIES = 300_000;
// 40 % of a generated playlist's entries are live channels.
const CHANNELS = ENTRIES * 0.4;
const ROUNDS = Number(process.argv[2] ?? 3);
const PATH = '/gen.m3u';

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const report = (figure: Record<string, unknown>) => process.stdout.write(`${JSON.stringify(figure)}\n`);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

interface Path {
  name: 'host' | 'page';
  env: Record<string, string>;
  dataHome?: string;
  home: number[];
  rows: number[];
}

async function admin(app: DesktopApp, args: string[]): Promise<void> {
  const dir = join(app.dataHome, 'veldra-player', 'service');
  const child = run(serviceBinary(), ['admin', '--db', join(dir, 'service.db'), '--key-file', join(dir, 'service.key'), ...args]);
  child.child.stdin!.on('error', () => {});
  child.child.stdin!.end('');
  await child;
}

async function liveRows(page: Page): Promise<void> {
  await page.waitForSelector('[data-screen=home]', { timeout: 300000 });
  await page.click('.photo-card >> nth=0', { timeout: 300000 });
  await page.waitForFunction((want) => document.querySelector('[data-cat=__all__] .count')?.textContent === want, String(CHANNELS), {
    timeout: 300000,
    polling: 50,
  });
  await page.waitForSelector('[data-screen=live] [aria-label="Live TV"] .list-row', { timeout: 120000 });
}

const hostCacheFiles = (dataHome: string) =>
  readdirSync(dataHome, { recursive: true, encoding: 'utf8' }).filter((name) => name.endsWith('.catalog')).length;

/** A fresh device given the playlist: Reload, rows drawn, the catalog cached, the window closed. */
async function seed(display: Display, path: Path, url: string): Promise<void> {
  const app = await startApp({ display, keyring: true, executable: PLAYER, env: path.env });
  path.dataHome = app.dataHome;
  await app.page.waitForSelector('[data-phase=empty] .chip', { timeout: 60000 });
  const code = (await app.page.textContent('[data-phase=empty] .chip'))!.trim();
  await admin(app, ['add', code, '--name', 'Big M3U', '--m3u', url, '--default']);
  const t0 = Date.now();
  await app.page.click('[data-phase=empty] .btn:has-text("Reload")');
  await liveRows(app.page);
  report({
    figure: `first start, ${path.name} path: Reload to the first Live TV rows`,
    seconds: (Date.now() - t0) / 1000,
    loadavg: loadavg(),
  });
  await waitFor(
    'the catalog cached',
    async () => ((path.name === 'host' ? hostCacheFiles(app.dataHome) : await storedCatalogs(app.page)) === 1 ? true : undefined),
    300000,
  );
  if ((await app.closeWindow()) !== 0) throw new Error('the player did not exit cleanly');
  await app.browser.close().catch(() => {});
}

async function coldStart(display: Display, path: Path): Promise<void> {
  const t0 = Date.now();
  const app = await startApp({ display, dataHome: path.dataHome, keyring: true, executable: PLAYER, env: path.env });
  await app.page.waitForSelector('[data-screen=home]', { timeout: 120000 });
  await app.page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 120000 });
  path.home.push((Date.now() - t0) / 1000);
  await liveRows(app.page);
  path.rows.push((Date.now() - t0) / 1000);
  if ((await app.closeWindow()) !== 0) throw new Error('the player did not exit cleanly');
  await app.browser.close().catch(() => {});
}

async function main(): Promise<void> {
  const provider = await startProvider({});
  const display = await startDisplay();
  const url = `${provider.url}${PATH}?count=${ENTRIES}&seed=11`;
  const paths: Path[] = [
    { name: 'host', env: {}, home: [], rows: [] },
    { name: 'page', env: { VELDRA_HOST_CATALOG: '0' }, home: [], rows: [] },
  ];
  try {
    for (const path of paths) await seed(display, path, url);
    const hits = provider.hits(PATH);
    const before = loadavg();
    for (let i = 0; i < ROUNDS; i++) for (const path of paths) await coldStart(display, path);
    const after = loadavg();
    for (const path of paths) {
      report({
        figure: `cold start, 300,000-entry M3U cached, ${path.name} path`,
        homeMedianSeconds: median(path.home),
        rowsMedianSeconds: median(path.rows),
        home: path.home,
        rows: path.rows,
      });
    }
    const [host, page] = paths;
    report({
      figure: 'cold start, page path / host path',
      homeRatio: Number((median(page.home) / median(host.home)).toFixed(2)),
      rowsRatio: Number((median(page.rows) / median(host.rows)).toFixed(2)),
      catalogRequestsDuringStarts: provider.hits(PATH) - hits,
      loadavgBefore: before,
      loadavgAfter: after,
      targetHostSeconds: 0.8,
    });
  } finally {
    await display.close();
    await provider.close();
    for (const path of paths) if (path.dataHome) rmSync(path.dataHome, { recursive: true, force: true });
  }
}

main().catch((e) => {
  process.stderr.write(`cold start bench: ${(e as Error).stack ?? e}\n`);
  process.exit(1);
});
