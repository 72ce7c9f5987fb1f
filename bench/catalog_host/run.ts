// A 300,000-item Xtream account loaded through the desktop host's catalog
// commands, against the fake provider on loopback: time from catalog_load to
// its answer (median of the rounds), with the load average.
// Run: npx tsx bench/catalog_host/run.ts [rounds]   (after building catalog_host_bench)
import { execFile } from 'node:child_process';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startProvider } from '../../devtools/provider/server';
import { BIG_CATALOG } from '../../ui/dev/screens/harness';

const run = promisify(execFile);
const BENCH = fileURLToPath(new URL('../../build/host/tests/catalog_host/catalog_host_bench', import.meta.url));

async function main(): Promise<void> {
  const rounds = Number(process.argv[2] ?? 5);
  const provider = await startProvider({
    accounts: [{ username: 'big', password: 'big', status: 'Active', auth: 1, allowedOutputFormats: ['m3u8', 'ts'], catalog: BIG_CATALOG }],
  });
  try {
    // The provider makes and caches its answers on the first request: one warm-up round.
    await run(BENCH, [provider.url, 'big', 'big', '1'], { maxBuffer: 1 << 20 });
    const load = loadavg().map((n) => n.toFixed(2));
    const { stdout } = await run(BENCH, [provider.url, 'big', 'big', String(rounds)], { maxBuffer: 1 << 20 });
    const each = stdout
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line) as { ms: number; entries: number });
    const ms = each.map((r) => r.ms).sort((a, b) => a - b);
    const median = ms.length % 2 ? ms[(ms.length - 1) / 2] : (ms[ms.length / 2 - 1] + ms[ms.length / 2]) / 2;
    process.stdout.write(
      `${JSON.stringify({
        figure: 'Xtream account through the host: catalog_load to its answer',
        entries: each[0]?.entries,
        medianMs: median,
        roundsMs: each.map((r) => r.ms),
        loadBefore: load,
        loadAfter: loadavg().map((n) => n.toFixed(2)),
      })}\n`,
    );
  } finally {
    await provider.close();
  }
}

void main();
