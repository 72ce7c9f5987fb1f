// Bridge search round trips of several player executables, interleaved so
// that each meets the same machine load: each session loads bench/product's
// 300,000-entry M3U playlist into the host (catalog_load from the page, no
// playlist service), then times in the page, after one unmeasured pass,
// `rounds` passes of catalog_rows with each of bench/product's 20 search words
// (50 rows), the same searches answering no rows, and as many mpv_available
// calls (the bridge's floor). Prints one JSON line per session and a summary
// per executable (the median of its sessions' medians and p95s).
// Run: QTWEBENGINE_DISABLE_SANDBOX=1 npx tsx bench/bridge/search.ts [--sessions N] [--rounds N] EXECUTABLE...
import { loadavg } from 'node:os';
import { generateM3u } from '../../devtools/provider/generate';
import { startProvider } from '../../devtools/provider/server';
import { startApp, startDisplay, PLAYER } from '../../ui/e2e/harness';
import { SEARCH_WORDS, bridgeFloor, bridgeSearch, median, percentile, round } from '../product/desktop';

const args = process.argv.slice(2);
const option = (name: string, fallback: number) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const value = Number(args[at + 1]);
  args.splice(at, 2);
  return value;
};
const SESSIONS = option('--sessions', 3);
const ROUNDS = option('--rounds', 10);
const EXECUTABLES = args.length > 0 ? args : [PLAYER];

const load = () => loadavg().map((n) => Number(n.toFixed(2)));
const spread = (ms: number[]) => ({ medianMs: round(median(ms), 3), p95Ms: round(percentile(ms, 95), 3) });

const provider = await startProvider();
provider.setFile('gen.m3u', generateM3u({ count: 300_000, seed: 11, base: provider.url }));
const display = await startDisplay();
const byExecutable = new Map<string, { rows: number[][]; noRows: number[][]; floor: number[][] }>();
try {
  for (let session = 0; session < SESSIONS; session++) {
    for (const executable of EXECUTABLES) {
      const before = load();
      const app = await startApp({ display, executable, env: { VELDRA_HOST_CATALOG: '1' } });
      try {
        const loaded = await app.page.evaluate(async (url) => {
          const host = (window as unknown as { veldraHost: { invoke(c: string, a: object): Promise<{ state: string }> } }).veldraHost;
          return host.invoke('catalog_load', { playlistId: 'bench', source: { type: 'm3u', m3uUrl: url } });
        }, `${provider.url}/files/gen.m3u`);
        if (loaded.state !== 'ok') throw new Error(`catalog_load answered ${JSON.stringify(loaded)}`);
        // The host writes its cache file behind the load's answer; catalog_open
        // waits behind that write, which would otherwise share the timed calls' cores.
        await app.page.evaluate(async () => {
          const host = (window as unknown as { veldraHost: { invoke(c: string, a: object): Promise<unknown> } }).veldraHost;
          await host.invoke('catalog_open', { playlistId: 'bench' });
        });
        await bridgeSearch(app.page, 'bench', SEARCH_WORDS, 1);
        const rows = (await bridgeSearch(app.page, 'bench', SEARCH_WORDS, ROUNDS)).ms;
        const noRows = (await bridgeSearch(app.page, 'bench', SEARCH_WORDS, ROUNDS, 0)).ms;
        const floor = await bridgeFloor(app.page, rows.length);
        const seen = byExecutable.get(executable) ?? { rows: [], noRows: [], floor: [] };
        seen.rows.push(rows);
        seen.noRows.push(noRows);
        seen.floor.push(floor);
        byExecutable.set(executable, seen);
        process.stdout.write(
          `${JSON.stringify({ executable, session, rows: spread(rows), noRows: spread(noRows), floor: spread(floor), load: { before, after: load() } })}\n`,
        );
      } finally {
        await app.kill();
      }
    }
  }
  for (const [executable, seen] of byExecutable) {
    const summary = (runs: number[][]) => ({
      medianMs: round(median(runs.map((ms) => median(ms))), 3),
      p95Ms: round(median(runs.map((ms) => percentile(ms, 95))), 3),
    });
    process.stdout.write(
      `${JSON.stringify({ executable, sessions: seen.rows.length, rows: summary(seen.rows), noRows: summary(seen.noRows), floor: summary(seen.floor) })}\n`,
    );
  }
} finally {
  await display.close();
  await provider.close();
}
