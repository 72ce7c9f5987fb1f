// What the desktop benchmarks share: the built player started on a chosen
// catalog path, a playlist given to its device through the service's admin
// command line, the process tree's memory and CPU, the page's long tasks and
// heap, and the host's catalog commands asked from the page.
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core-qt';
import { serviceBinary } from '../../ui/testing/service-process';
import { PLAYER, startApp, type DesktopApp, type Display } from '../../ui/e2e/harness';
import { descendants } from '../playback/memory';

const run = promisify(execFile);

/**
 * Where the catalog lives: `host` (the host downloads, parses and keeps it; the
 * page asks for windows) or `page` (the page loads, stores and searches it).
 * The switch is always set explicitly, whatever the build's default.
 */
export type CatalogPath = 'host' | 'page';
export const PATHS: readonly CatalogPath[] = ['host', 'page'];
const PATH_ENV: Record<CatalogPath, Record<string, string>> = {
  host: { VELDRA_HOST_CATALOG: '1' },
  page: { VELDRA_HOST_CATALOG: '0' },
};

export const NOT_SUPPORTED = 'host: not supported by this build';

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
/** The nearest-rank percentile `p` (0–100) of `xs`. */
export const percentile = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
export const round = (x: number, digits = 3) => Number(x.toFixed(digits));

/** The 1-, 5- and 15-minute load averages. */
export const loadavg = (): number[] => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);

// ---- /proc ----------------------------------------------------------------
const read = (path: string) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return ''; // The process ended meanwhile.
  }
};
export interface Proc {
  pid: string;
  comm: string;
  type: string;
}
function tree(root: number): Proc[] {
  return descendants(new Set([String(root)])).map((pid) => ({
    pid,
    comm: read(`/proc/${pid}/comm`).trim(),
    type:
      read(`/proc/${pid}/cmdline`)
        // The web engine rewrites its command line as one text, spaces between the arguments.
        .split(/[\0 ]/)
        .find((a) => a.startsWith('--type=')) ?? '',
  }));
}
/**
 * The player's own processes: the host (which also runs the web engine's GPU
 * thread), its web engine's zygotes and renderer, and mpv when it runs; not the
 * D-Bus session around them.
 */
export const playerProcs = (root: number) =>
  tree(root).filter((p) => p.comm === 'veldra-player' || p.comm.startsWith('QtWebEngineProc') || p.comm === 'mpv');

/** RSS summed over `procs` (shared pages counted in each), PSS (shared pages split), and RSS by process kind. */
export function memoryMB(procs: Proc[]): { rssMB: number; pssMB: number; processCount: number; rssMBByKind: Record<string, number> } {
  let rss = 0;
  let pss = 0;
  const processes: Record<string, number> = {};
  for (const p of procs) {
    const rollup = read(`/proc/${p.pid}/smaps_rollup`);
    const r = Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    rss += r;
    pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    const name = p.type ? p.type.slice('--type='.length) : p.comm;
    processes[name] = (processes[name] ?? 0) + Math.round(r / 1024);
  }
  return { rssMB: Math.round(rss / 1024), pssMB: Math.round(pss / 1024), processCount: procs.length, rssMBByKind: processes };
}

/** User plus system CPU ticks (1/100 s) of `procs`. */
export function cpuTicks(procs: Proc[]): number {
  return procs.reduce((sum, p) => {
    const fields = read(`/proc/${p.pid}/stat`)
      .replace(/^.*\) /, '')
      .split(' ');
    return sum + (Number(fields[11]) || 0) + (Number(fields[12]) || 0);
  }, 0);
}

/**
 * Waits until the player's processes have used under 10 % of a core in each of
 * two consecutive 1-second windows (a load, a store or a refresh has ended),
 * at most `limitMs`; answers whether they settled.
 */
export async function settled(app: DesktopApp, limitMs = 180_000): Promise<boolean> {
  const end = Date.now() + limitMs;
  let quiet = 0;
  while (Date.now() < end) {
    const procs = playerProcs(app.proc.pid!);
    const before = cpuTicks(procs);
    await new Promise((r) => setTimeout(r, 1000));
    quiet = cpuTicks(procs) - before < 10 ? quiet + 1 : 0;
    if (quiet >= 2) return true;
  }
  return false;
}

// ---- the app -------------------------------------------------------------
export function startOn(path: CatalogPath, display: Display, dataHome?: string): Promise<DesktopApp> {
  return startApp({ display, dataHome, keyring: true, executable: PLAYER, env: PATH_ENV[path] });
}

const serviceDir = (app: DesktopApp) => join(app.dataHome, 'veldra-player', 'service');

/** Runs the embedded service's admin command line on the app's database; answers its standard output. */
async function admin(app: DesktopApp, args: string[], stdin = ''): Promise<string> {
  const dir = serviceDir(app);
  const child = run(serviceBinary(), ['admin', '--db', join(dir, 'service.db'), '--key-file', join(dir, 'service.key'), ...args]);
  child.child.stdin!.on('error', () => {}); // a command that reads no input may close it first
  child.child.stdin!.end(stdin);
  return (await child).stdout;
}

export interface FirstStart {
  app: DesktopApp;
  /** The playlist's id as the service printed it. */
  playlistId: string;
}

/**
 * Starts a fresh player on `path`, gives its device a playlist and waits on the
 * empty screen, ready for Reload to be pressed (`pressReload`).
 */
export async function freshPlayer(path: CatalogPath, display: Display, add: string[], stdin = ''): Promise<FirstStart> {
  const app = await startOn(path, display);
  // tsx names the functions it compiles through a helper that the page lacks.
  await app.page.evaluate('window.__name = (f) => f');
  await app.page.waitForSelector('[data-phase=empty] .chip', { timeout: 60000 });
  const code = (await app.page.textContent('[data-phase=empty] .chip'))!.trim();
  const playlistId = (await admin(app, ['add', code, ...add, '--default'], stdin)).trim();
  return { app, playlistId };
}

/**
 * Presses Reload and waits, polling each frame, until the loading overlay it
 * brings has come and gone: the catalog is shown and Live TV can be pressed at
 * once. (A click given while the overlay still covers the card is retried by
 * Playwright up to 500 ms apart, which would time the runner's back-off.)
 */
export async function pressReload(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __overlaySeen?: boolean; __overlayWatch?: MutationObserver };
    w.__overlaySeen = false;
    w.__overlayWatch?.disconnect();
    // Added nodes, not the document as it is now: an overlay may come and go within one batch.
    w.__overlayWatch = new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n instanceof Element && (n.matches('.loading-overlay') || n.querySelector('.loading-overlay'))) w.__overlaySeen = true;
        }
      }
    });
    w.__overlayWatch.observe(document.body, { childList: true, subtree: true });
  });
  await page.click('[data-phase=empty] .btn:has-text("Reload")');
  await page.waitForFunction(
    () => (window as unknown as { __overlaySeen?: boolean }).__overlaySeen === true && !document.querySelector('.loading-overlay'),
    undefined,
    { polling: 'raf', timeout: 600_000 },
  );
}

/** Goes back to the home screen from wherever the app is. */
export async function toHome(page: Page): Promise<void> {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 10000 });
}

/**
 * Opens Live TV from the home screen and waits until its "All" category counts
 * `channels` and its first rows are drawn (rows, not placeholders).
 */
export async function liveRows(page: Page, channels: number, timeout = 600_000): Promise<void> {
  await page.waitForSelector('[data-screen=home]', { timeout });
  await page.click('.photo-card >> nth=0', { timeout });
  await page.waitForFunction((want) => document.querySelector('[data-cat=__all__] .count')?.textContent === want, String(channels), {
    timeout,
    polling: 50,
  });
  await page.waitForSelector('[data-screen=live] [aria-label="Live TV"] .list-row', { timeout });
}

/** Waits until the host's cache files under the app's data folder exist and stop growing; answers their total size in bytes (0: none within `limitMs`). */
export async function hostCacheWritten(app: DesktopApp, limitMs = 120_000): Promise<number> {
  const size = () =>
    readdirSync(app.dataHome, { recursive: true, encoding: 'utf8' })
      .filter((name) => name.endsWith('.catalog'))
      .reduce((sum, name) => sum + statSync(join(app.dataHome, name)).size, 0);
  const end = Date.now() + limitMs;
  let last = -1;
  while (Date.now() < end) {
    const now = size();
    if (now > 0 && now === last) return now;
    last = now;
    await new Promise((r) => setTimeout(r, 1000));
  }
  return 0;
}

// ---- the page --------------------------------------------------------------
/** Starts recording the page's long tasks (main-thread tasks over 50 ms), forgetting earlier ones. */
export function watchLongTasks(page: Page): Promise<void> {
  return page.evaluate(() => {
    const w = window as unknown as { __longTasks?: number[]; __longTaskObserver?: PerformanceObserver };
    w.__longTasks = [];
    if (!w.__longTaskObserver) {
      w.__longTaskObserver = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) w.__longTasks!.push(e.duration);
      });
      w.__longTaskObserver.observe({ entryTypes: ['longtask'] });
    }
  });
}

/** The long tasks recorded since `watchLongTasks`: how many and the longest. */
export async function longTasks(page: Page): Promise<{ longTasks: number; longestTaskMs: number; totalLongTaskMs: number }> {
  const tasks = await page.evaluate(() => (window as unknown as { __longTasks?: number[] }).__longTasks ?? []);
  return {
    longTasks: tasks.length,
    longestTaskMs: round(Math.max(0, ...tasks), 1),
    totalLongTaskMs: round(
      tasks.reduce((a, b) => a + b, 0),
      0,
    ),
  };
}

/** The page's JavaScript heap in use, in MB (CDP Runtime.getHeapUsage; no collection forced). */
export async function heapMB(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { usedSize } = (await cdp.send('Runtime.getHeapUsage' as never)) as unknown as { usedSize: number };
    return round(usedSize / 2 ** 20, 1);
  } finally {
    await cdp.detach().catch(() => {});
  }
}

/** The first of `candidates` under which the host answers `catalog_counts` (it holds that playlist's catalog); undefined when none. */
export function hostHolds(page: Page, candidates: unknown[]): Promise<unknown> {
  return page.evaluate(async (ids) => {
    const host = (window as unknown as { veldraHost: { invoke(c: string, a: object): Promise<unknown> } }).veldraHost;
    for (const playlistId of ids) {
      const counts = await host.invoke('catalog_counts', { playlistId }).catch(() => undefined);
      if (counts && typeof counts === 'object') return playlistId;
    }
    return undefined;
  }, candidates);
}

/** The playlist id as the page may send it: the service's text, and the number it spells. */
export const idCandidates = (id: string): unknown[] => (/^\d+$/.test(id) ? [Number(id), id] : [id]);

/**
 * Round trips, in ms, of `catalog_rows` with a search query, timed in the page:
 * `rounds` passes over `queries`, each asking for the first `count` live rows.
 * Also answers the result count of each query (its `total`).
 */
export function bridgeSearch(
  page: Page,
  playlistId: unknown,
  queries: string[],
  rounds: number,
  count = 50,
): Promise<{ ms: number[]; totals: number[] }> {
  return page.evaluate(
    async ([id, qs, n, rows]) => {
      const host = (window as unknown as { veldraHost: { invoke(c: string, a: object): Promise<{ total: number }> } }).veldraHost;
      const ms: number[] = [];
      const totals: number[] = [];
      for (let r = 0; r < n; r++) {
        for (const query of qs) {
          const t = performance.now();
          const answer = await host.invoke('catalog_rows', { playlistId: id, list: { kind: 'live', query }, offset: 0, count: rows });
          ms.push(performance.now() - t);
          if (r === 0) totals.push(answer.total);
        }
      }
      return { ms, totals };
    },
    [playlistId, queries, rounds, count] as const,
  );
}

/** Round trips, in ms, of `calls` sequential `mpv_available` calls timed in the page: the bridge with nearly nothing to do. */
export function bridgeFloor(page: Page, calls: number): Promise<number[]> {
  return page.evaluate(async (n) => {
    const host = (window as unknown as { veldraHost: { invoke(c: string, a?: object): Promise<unknown> } }).veldraHost;
    const ms: number[] = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      await host.invoke('mpv_available');
      ms.push(performance.now() - t);
    }
    return ms;
  }, calls);
}

/** Words of the generated playlists' channel names, and parts of them, for searches. */
export const SEARCH_WORDS = [
  'world',
  'canal',
  'family',
  'drama',
  'one',
  'cinema',
  'news',
  'sport',
  'zdf',
  'tve',
  'euro',
  'max',
  'hd',
  'wor',
  'fam',
  'nature',
  'kids',
  'plus',
  'arena',
  'two',
];

/**
 * Types `query` into the Live TV search box (the value set and an input event,
 * as a key press does) and answers the ms from the end of the search's 250 ms
 * pause to the first frame painted once the channel list shows rows again
 * with no placeholder left (row pictures arriving on their own do not count).
 * NaN when the list did not change within 10 s.
 */
export function searchToPaint(page: Page, query: string): Promise<number> {
  return page.evaluate(
    (value) =>
      new Promise<number>((resolve) => {
        const list = document.querySelector('[data-screen=live] [aria-label="Live TV"]')!;
        let start = 0;
        const done = (ms: number) => {
          observer.disconnect();
          clearTimeout(limit);
          resolve(ms);
        };
        const observer = new MutationObserver((records) => {
          // Rows are drawn again in place: a row's new item shows as new text and a new data-id.
          const onlyPictures = records.every(
            (r) => r.type === 'childList' && [...r.addedNodes, ...r.removedNodes].every((n) => n.nodeName === 'IMG'),
          );
          if (onlyPictures || list.querySelector('.row-placeholder')) return;
          observer.disconnect();
          // A task queued from the frame callback runs once that frame is painted.
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
        });
        const limit = setTimeout(() => done(NaN), 10000);
        observer.observe(list, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['data-id'] });
        const input = document.querySelector('[data-screen=live] input.search') as HTMLInputElement;
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        setter.call(input, value);
        // The list may only change once the pause has passed; count from then.
        start = performance.now() + 250;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }),
    query,
  );
}

/** Runs `searchToPaint` over `words` (100 ms apart), then empties the search box; answers the times. */
export async function searchRounds(page: Page, words: string[]): Promise<number[]> {
  const out: number[] = [];
  for (const word of words) {
    out.push(await searchToPaint(page, word));
    await page.waitForTimeout(100);
  }
  await page.fill('[data-screen=live] input.search', '');
  await page.waitForTimeout(400);
  return out;
}
