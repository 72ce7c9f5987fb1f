// Benchmarks of the whole desktop app under Xvfb, with its embedded playlist
// service and the fake provider on loopback, on both catalog paths in one run
// (the host holds the catalog, VELDRA_HOST_CATALOG=1; the page holds it, =0):
//  - a new 300,000-entry M3U playlist: from pressing Reload to the first Live
//    TV rows drawn, the page's long tasks meanwhile, memory and heap;
//  - search on that catalog: the bridge's `catalog_rows` round trip with a
//    query, timed in the page (host path), and the end of the search pause to
//    the list repainted; long tasks meanwhile;
//  - idle CPU of the player's processes on the home screen;
//  - a background refresh (the home screen's connection pill) with the catalog
//    shown: long tasks until the player's processes settle;
//  - cold start with that catalog cached: spawning the player to its home
//    screen, and to the Live TV list counting the catalog, with the provider
//    refusing the playlist so that only a cached catalog can be shown;
//  - a 300,000-item Xtream account: Reload to the first Live TV rows;
//  - a 1,000,000-entry M3U playlist (host path; the page's path with
//    --page-million): first rows, the page's heap after the load and after
//    searching, RSS of all the player's processes, bridge search.
// A figure the build's host path cannot produce prints NOT_SUPPORTED instead.
// Every figure carries the load average before and after it.
// Run: npx tsx bench/product/run.ts [--page-million] [--only m3u,idle,xtream,million] [--entries N]
//      (one JSON line per figure, then a side-by-side summary)
import { rmSync } from 'node:fs';
import type { Page } from 'playwright-core-qt';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { ensureMedia } from '../../devtools/provider/media';
import { BIG_CATALOG } from '../../ui/dev/screens/harness';
import { startDisplay, type DesktopApp, type Display } from '../../ui/e2e/harness';
import {
  NOT_SUPPORTED,
  PATHS,
  SEARCH_WORDS,
  bridgeFloor,
  bridgeSearch,
  cpuTicks,
  freshPlayer,
  heapMB,
  hostCacheWritten,
  hostHolds,
  idCandidates,
  liveRows,
  loadavg,
  longTasks,
  median,
  memoryMB,
  percentile,
  playerProcs,
  pressReload,
  round,
  searchRounds,
  settled,
  startOn,
  toHome,
  watchLongTasks,
  type CatalogPath,
} from './desktop';

const args = process.argv.slice(2);
const onlyArg = args.indexOf('--only');
const ONLY = onlyArg >= 0 ? new Set(args[onlyArg + 1].split(',')) : undefined;
const wants = (part: string) => !ONLY || ONLY.has(part);
const PAGE_MILLION = args.includes('--page-million');

const entriesArg = args.indexOf('--entries');
/** The M3U playlist's size; smaller with --entries N for a quick check of the runner (figures then not comparable). */
const M3U_ENTRIES = entriesArg >= 0 ? Number(args[entriesArg + 1]) : 300_000;
const MILLION = 1_000_000;
const M3U = M3U_ENTRIES.toLocaleString('en-US');
const M3U_SHORT = M3U_ENTRIES >= 1000 ? `${M3U_ENTRIES / 1000}k` : String(M3U_ENTRIES);
const COLD_STARTS = 3;
/** 40 % of a generated playlist's entries are live channels. */
const channelsOf = (entries: number) => entries * 0.4;
/** Where the provider serves the M3U playlist of the figures. */
const M3U_PATH = `/files/gen-${M3U_ENTRIES}.m3u`;
/** The generated playlist of `count` entries, served as a static file (see `servePlaylists`). */
const m3uUrl = (provider: Provider, count: number) => `${provider.url}/files/gen-${count}.m3u`;

/**
 * A provider serves a playlist from a file; the fake one generates it on every
 * request, which costs seconds at these sizes and would be timed with the
 * player. So each playlist is generated once, before any figure, and served
 * from memory; the Xtream account's answers are asked once so that the
 * provider has built and kept them before the first timed load.
 */
async function servePlaylists(provider: Provider, counts: readonly number[]): Promise<void> {
  for (const count of counts) {
    const text = await (await fetch(`${provider.url}/gen.m3u?count=${count}&seed=11`)).arrayBuffer();
    provider.setFile(`gen-${count}.m3u`, Buffer.from(text));
  }
  const api = `${provider.url}/player_api.php?username=big&password=big`;
  for (const action of [
    'get_live_categories',
    'get_vod_categories',
    'get_series_categories',
    'get_live_streams',
    'get_vod_streams',
    'get_series',
  ]) {
    await (await fetch(`${api}&action=${action}`)).arrayBuffer();
  }
}

// ---- figures --------------------------------------------------------------
type Value = number | string;
/** Summary rows: figure → path → value (a number, or why there is none). */
const summary = new Map<string, { unit: string; target: string; host?: Value; page?: Value }>();
function note(figure: string, unit: string, target: string, path: CatalogPath, value: Value): void {
  const row = summary.get(figure) ?? { unit, target };
  row[path] = value;
  summary.set(figure, row);
}
const report = (figure: Record<string, unknown>) => process.stdout.write(`${JSON.stringify(figure)}\n`);

/** Runs `measure` between two readings of the load average and reports what it answers with them. */
async function figure(name: string, path: CatalogPath, measure: () => Promise<Record<string, unknown>>): Promise<Record<string, unknown>> {
  const before = loadavg();
  const out = await measure();
  report({ figure: name, path, ...out, load: { before, after: loadavg() } });
  return out;
}

/** Reports that the build's path cannot give `name`, and why; the summary row `row` (when given) says so too. */
function unsupported(name: string, path: CatalogPath, why: string, row?: { name: string; unit: string; target: string }): void {
  report({ figure: name, path, result: NOT_SUPPORTED, why, load: { now: loadavg() } });
  if (row) note(row.name, row.unit, row.target, path, NOT_SUPPORTED);
}

/** Reload → first Live TV rows for a fresh player on `path`; long tasks of the page meanwhile. */
async function firstLoad(
  path: CatalogPath,
  display: Display,
  add: string[],
  channels: number,
  stdin = '',
): Promise<{ app: DesktopApp; playlistId: string; seconds: number; tasks: Awaited<ReturnType<typeof longTasks>>; hostPhases?: string }> {
  const { app, playlistId } = await freshPlayer(path, display, add, stdin);
  await watchLongTasks(app.page);
  const t0 = Date.now();
  await pressReload(app.page);
  await liveRows(app.page, channels);
  const seconds = (Date.now() - t0) / 1000;
  // The host's own account of the load: when its download, parse and answer ended.
  const hostPhases = /catalog load \([^)]*\): (.*)/.exec(app.stderr())?.[1];
  return { app, playlistId, seconds, tasks: await longTasks(app.page), ...(hostPhases ? { hostPhases } : {}) };
}

/** Search figures on the Live TV screen: keystroke rounds (long tasks meanwhile) and, on the host path, bridge round trips. */
async function searchFigures(path: CatalogPath, page: Page, size: string, held: unknown, p95Target: number): Promise<void> {
  await watchLongTasks(page);
  // No word follows its own prefix: each search changes the rows.
  const words = [...SEARCH_WORDS, ...SEARCH_WORDS.slice(0, 10)];
  await figure(`keystroke to list repainted, ${size}`, path, async () => {
    const ms = await searchRounds(page, words);
    const ok = ms.filter((x) => Number.isFinite(x));
    const tasks = await longTasks(page);
    note(`keystroke → list repainted, median (${size})`, 'ms', '≤ 30', path, round(median(ok), 1));
    note(`longest task during search (${size})`, 'ms', '≤ 50', path, tasks.longestTaskMs);
    return {
      rounds: ms.length,
      unchanged: ms.length - ok.length,
      medianMs: round(median(ok), 1),
      p95Ms: round(percentile(ok, 95), 1),
      maxMs: round(Math.max(...ok), 1),
      ...tasks,
      targetMs: 30,
    };
  });
  if (path !== 'host') return;
  if (held === undefined) {
    unsupported(`bridge search round trip, ${size}`, path, 'the host does not hold the catalog', {
      name: `bridge search catalog_rows p95 (${size})`,
      unit: 'ms',
      target: `≤ ${p95Target}`,
    });
    return;
  }
  await figure(`bridge search round trip, ${size}`, path, async () => {
    await bridgeSearch(page, held, SEARCH_WORDS, 1); // first answers build what the search keeps
    const { ms, totals } = await bridgeSearch(page, held, SEARCH_WORDS, 10);
    note(`bridge search catalog_rows p95 (${size})`, 'ms', `≤ ${p95Target}`, path, round(percentile(ms, 95), 2));
    // Where the time goes: the same searches answering no rows (the rows' cost is
    // the difference), and the bridge's floor (a command with nearly nothing to do).
    const noRows = (await bridgeSearch(page, held, SEARCH_WORDS, 10, 0)).ms;
    const floor = await bridgeFloor(page, ms.length);
    const spread = (x: number[]) => ({ medianMs: round(median(x), 2), p95Ms: round(percentile(x, 95), 2) });
    return {
      calls: ms.length,
      medianMs: round(median(ms), 2),
      p95Ms: round(percentile(ms, 95), 2),
      maxMs: round(Math.max(...ms), 2),
      searchNoRows: spread(noRows),
      bridgeFloor: spread(floor),
      resultsPerQuery: Object.fromEntries(SEARCH_WORDS.map((w, i) => [w, totals[i]])),
      targetP95Ms: p95Target,
    };
  });
}

// ---- the parts ------------------------------------------------------------
/** The 300,000-entry M3U playlist on `path`: first load, memory, search, a background refresh, then cold starts from what was cached. */
async function m3uPart(path: CatalogPath, display: Display, provider: Provider, dataHomes: string[]): Promise<void> {
  const channels = channelsOf(M3U_ENTRIES);
  const url = m3uUrl(provider, M3U_ENTRIES);
  const name = `new ${M3U}-entry M3U: Reload to the first Live TV rows`;
  const before = loadavg();
  const first = await firstLoad(path, display, ['--name', 'Big M3U', '--m3u', url], channels);
  const { app } = first;
  dataHomes.push(app.dataHome);
  report({
    figure: name,
    path,
    seconds: first.seconds,
    ...first.tasks,
    hostPhases: first.hostPhases,
    targetSeconds: 1.5,
    load: { before, after: loadavg() },
  });
  note(`M3U ${M3U_SHORT}: Reload → first Live TV rows`, 's', '≤ 1.5, ≥ 4× in-page', path, first.seconds);
  note(`longest task during first load (M3U ${M3U_SHORT})`, 'ms', '≤ 50', path, first.tasks.longestTaskMs);
  const held = path === 'host' ? await hostHolds(app.page, idCandidates(first.playlistId)) : undefined;
  if (path === 'host' && held === undefined) report({ warning: 'host path: the host answers no catalog_counts for the playlist' });

  await app.page.waitForTimeout(2000);
  await figure(`memory and heap, ${M3U} entries, Live TV shown`, path, async () => {
    const m = memoryMB(playerProcs(app.proc.pid!));
    const heap = await heapMB(app.page);
    note(`RSS, all player processes (M3U ${M3U_SHORT}, Live TV)`, 'MB', '≤ 800', path, m.rssMB);
    note(`page JS heap after load (M3U ${M3U_SHORT})`, 'MB', '< 100', path, heap);
    return { ...m, heapMB: heap, targetRssMB: 800, targetHeapMB: 100 };
  });

  await searchFigures(path, app.page, M3U_SHORT, held, 2);

  await toHome(app.page);
  if (wants('idle')) await idleCpu(path, app);

  // A background refresh: the catalog stays shown while the playlist loads again.
  await watchLongTasks(app.page);
  await figure(`background refresh, ${M3U} entries: long tasks until the player settles`, path, async () => {
    const hits = provider.hits(M3U_PATH);
    const t0 = Date.now();
    await app.page.click('.conn-pill');
    const end = Date.now() + 60000;
    while (provider.hits(M3U_PATH) === hits && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    const downloaded = provider.hits(M3U_PATH) > hits;
    const quiet = await settled(app);
    const tasks = await longTasks(app.page);
    note(`longest task during background refresh (M3U ${M3U_SHORT})`, 'ms', '≤ 50', path, downloaded ? tasks.longestTaskMs : 'no refresh');
    return { refreshed: downloaded, settled: quiet, secondsToSettle: (Date.now() - t0) / 1000, ...tasks, targetLongestMs: 50 };
  });

  // Cold starts from what this session cached. The host writes its cache file
  // after the catalog is shown: the window closes once that file has stopped
  // growing (or after 60 s without one; the cold start then tells).
  const cacheBytes = path === 'host' ? await hostCacheWritten(app, 60_000) : undefined;
  if ((await app.closeWindow()) !== 0) throw new Error('the player did not exit cleanly');
  await app.browser.close().catch(() => {});
  await coldStarts(path, display, provider, app.dataHome, channels, cacheBytes);
}

/** Idle CPU of the player's processes on the home screen: six 10-second windows after a 10-second settle. */
async function idleCpu(path: CatalogPath, app: DesktopApp): Promise<void> {
  await figure(`idle CPU, home screen shown, ${M3U} entries (% of one core per 10 s window)`, path, async () => {
    await app.page.waitForTimeout(10000);
    const procs = playerProcs(app.proc.pid!);
    const windows: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = cpuTicks(procs);
      await new Promise((r) => setTimeout(r, 10000));
      windows.push(round(((cpuTicks(procs) - before) / 100 / 10) * 100, 2));
    }
    note('idle CPU, home screen, median of 10-s windows', '% core', '≤ 1', path, median(windows));
    return { windows, median: median(windows), targetPercent: 1 };
  });
}

/**
 * Spawn → home screen (no loading overlay), and spawn → the Live TV list
 * counting `channels`, while the provider refuses the playlist: only a cached
 * catalog can be shown. A build whose host path cannot start from its cache
 * shows none, and the figure says so instead of timing a reload.
 */
async function coldStarts(
  path: CatalogPath,
  display: Display,
  provider: Provider,
  dataHome: string,
  channels: number,
  cacheBytes: number | undefined,
): Promise<void> {
  const name = `cold start, ${M3U} entries cached: spawn to home with the catalog ready`;
  const row = { name: `cold start, ${M3U_SHORT} cached: spawn → home`, unit: 's', target: '≤ 0.8' };
  provider.setFaults([{ path: M3U_PATH, status: 503 }]);
  const before = loadavg();
  const home: number[] = [];
  const ready: number[] = [];
  try {
    for (let i = 0; i < COLD_STARTS; i++) {
      const t0 = Date.now();
      const app = await startOn(path, display, dataHome);
      try {
        await app.page.waitForSelector('[data-screen=home]', { timeout: 60000 });
        await app.page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
        const homeAt = (Date.now() - t0) / 1000;
        const shown = await liveRows(app.page, channels, 15000).then(
          () => true,
          () => false,
        );
        if (!shown) {
          if (path === 'host') return unsupported(name, path, 'with the playlist unreachable, the host showed no cached catalog', row);
          throw new Error('the in-page path showed no cached catalog at a cold start');
        }
        home.push(homeAt);
        ready.push((Date.now() - t0) / 1000);
      } finally {
        if ((await app.closeWindow()) !== 0) throw new Error('the player did not exit cleanly');
        await app.browser.close().catch(() => {});
      }
    }
  } finally {
    provider.setFaults([]);
  }
  report({
    figure: name,
    path,
    homeMedianSeconds: median(home),
    homeRuns: home,
    liveCountMedianSeconds: median(ready),
    liveCountRuns: ready,
    ...(cacheBytes !== undefined ? { hostCacheFilesMB: round(cacheBytes / 2 ** 20, 1) } : {}),
    targetSeconds: 0.8,
    load: { before, after: loadavg() },
  });
  note(row.name, row.unit, row.target, path, median(home));
  note(`cold start, ${M3U_SHORT} cached: spawn → Live TV counted`, 's', '—', path, median(ready));
}

/** The 300,000-item Xtream account on `path`: Reload → first Live TV rows. */
async function xtreamPart(path: CatalogPath, display: Display, provider: Provider, dataHomes: string[]): Promise<void> {
  const name = 'new 300,000-item Xtream account: Reload to the first Live TV rows';
  const before = loadavg();
  const first = await firstLoad(
    path,
    display,
    ['--name', 'Stadium', '--xtream', provider.url, '--user', 'big', '--password-stdin'],
    BIG_CATALOG.live,
    'big\n',
  );
  dataHomes.push(first.app.dataHome);
  try {
    if (path === 'host' && (await hostHolds(first.app.page, idCandidates(first.playlistId))) === undefined) {
      return unsupported(name, path, `the page loaded the account itself (${first.seconds} s); the host holds no catalog for it`, {
        name: 'Xtream 300k: Reload → first Live TV rows',
        unit: 's',
        target: '≤ 2.0',
      });
    }
    report({ figure: name, path, seconds: first.seconds, ...first.tasks, targetSeconds: 2, load: { before, after: loadavg() } });
    note('Xtream 300k: Reload → first Live TV rows', 's', '≤ 2.0', path, first.seconds);
    note('longest task during first load (Xtream 300k)', 'ms', '≤ 50', path, first.tasks.longestTaskMs);
  } finally {
    await first.app.kill();
  }
}

/** 1,000,000 entries on `path`: first rows, heap after load and after search, RSS of all processes, search. */
async function millionPart(path: CatalogPath, display: Display, provider: Provider, dataHomes: string[]): Promise<void> {
  const before = loadavg();
  const first = await firstLoad(path, display, ['--name', 'Million', '--m3u', m3uUrl(provider, MILLION)], channelsOf(MILLION));
  const { app } = first;
  dataHomes.push(app.dataHome);
  try {
    await app.page.waitForTimeout(2000);
    const heapAfterLoad = await heapMB(app.page);
    const afterLoad = memoryMB(playerProcs(app.proc.pid!));
    report({
      figure: '1,000,000 entries: Reload to the first Live TV rows',
      path,
      seconds: first.seconds,
      ...first.tasks,
      hostPhases: first.hostPhases,
      heapAfterLoadMB: heapAfterLoad,
      ...afterLoad,
      targetSeconds: 3,
      load: { before, after: loadavg() },
    });
    note('M3U 1M: Reload → first Live TV rows', 's', '≤ 3', path, first.seconds);
    note('page JS heap after load (1M)', 'MB', '< 100', path, heapAfterLoad);
    note('RSS, all player processes (1M, after load)', 'MB', '≤ 800', path, afterLoad.rssMB);
    const held = path === 'host' ? await hostHolds(app.page, idCandidates(first.playlistId)) : undefined;
    await searchFigures(path, app.page, '1M', held, 5);
    await figure('1,000,000 entries: memory and heap after searching', path, async () => {
      const heap = await heapMB(app.page);
      const m = memoryMB(playerProcs(app.proc.pid!));
      note('page JS heap after search (1M)', 'MB', '< 100', path, heap);
      note('RSS, all player processes (1M, after search)', 'MB', '≤ 800', path, m.rssMB);
      return { heapMB: heap, ...m, targetHeapMB: 100, targetRssMB: 800 };
    });
  } finally {
    await app.kill();
  }
}

function printSummary(): void {
  const cell = (v: Value | undefined) => (v === undefined ? '—' : typeof v === 'number' ? String(round(v, 2)) : v);
  process.stdout.write('\nfigure | unit | host | in-page | in-page ÷ host | target\n');
  for (const [name, row] of summary) {
    // Ratios of durations and sizes only: one of long tasks or of idle CPU means little.
    const comparable = (row.unit === 's' || row.unit === 'MB') && typeof row.host === 'number' && typeof row.page === 'number';
    const ratio = comparable && (row.host as number) > 0 ? `${round((row.page as number) / (row.host as number), 2)}×` : '—';
    process.stdout.write(`${name} | ${row.unit} | ${cell(row.host)} | ${cell(row.page)} | ${ratio} | ${row.target}\n`);
  }
  process.stdout.write(`load average at the end: ${loadavg().join(' ')}\n`);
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
        // Its guide (150,000 channels) would be built by this process while the
        // player loads: the guide import has its own benchmark (bench/guide).
        guide: false,
      },
    ],
  });
  await servePlaylists(provider, [M3U_ENTRIES, ...(wants('million') ? [MILLION] : [])]);
  const display = await startDisplay();
  const dataHomes: string[] = [];
  try {
    for (const path of PATHS) if (wants('m3u')) await m3uPart(path, display, provider, dataHomes);
    for (const path of PATHS) if (wants('xtream')) await xtreamPart(path, display, provider, dataHomes);
    if (wants('million')) {
      await millionPart('host', display, provider, dataHomes);
      if (PAGE_MILLION) await millionPart('page', display, provider, dataHomes);
    }
    printSummary();
  } finally {
    await display.close();
    await provider.close();
    for (const d of dataHomes) rmSync(d, { recursive: true, force: true });
  }
}

main().catch((e) => {
  process.stderr.write(`product bench: ${(e as Error).stack ?? e}\n`);
  printSummary();
  process.exit(1);
});
