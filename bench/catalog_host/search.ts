// Where a search call's time goes in the host: the generated 300,000-entry M3U
// playlist of bench/product (same seed, 120,000 channels) loaded through the
// catalog host, then `catalog_rows` with each of bench/product's search words,
// stage by stage (see search_bench.cpp), with the load average.
// Run: npx tsx bench/catalog_host/search.ts [entries] [rounds]   (after building catalog_search_bench)
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { generateM3u } from '../../devtools/provider/generate';
import { startProvider } from '../../devtools/provider/server';
import { SEARCH_WORDS } from '../product/desktop';

const run = promisify(execFile);
const BENCH = fileURLToPath(new URL('../../build/host/tests/catalog_host/catalog_search_bench', import.meta.url));

interface Stage {
  medianUs: number;
  p95Us: number;
}
const STAGES = ['search', 'view', 'command', 'asJson', 'channel'] as const;
type Line = { query: string; results: number; answerBytes: number } & Record<(typeof STAGES)[number], Stage>;

async function main(): Promise<void> {
  const entries = Number(process.argv[2] ?? 300_000);
  const rounds = Number(process.argv[3] ?? 200);
  const provider = await startProvider();
  const dir = mkdtempSync(join(tmpdir(), 'veldra-search-bench-'));
  try {
    const text = generateM3u({ count: entries, seed: 11, base: provider.url });
    const file = join(dir, 'gen.m3u');
    writeFileSync(file, text);
    provider.setFile('gen.m3u', text);
    const before = loadavg().map((n) => Number(n.toFixed(2)));
    const { stdout } = await run(BENCH, [`${provider.url}/files/gen.m3u`, file, String(rounds), '50', ...SEARCH_WORDS], {
      maxBuffer: 1 << 22,
    });
    const lines = stdout
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line) as Line);
    for (const line of lines) process.stdout.write(`${JSON.stringify(line)}\n`);
    // Each stage's medians summed over the 20 words, and the slowest word's p95.
    const summary = Object.fromEntries(
      STAGES.map((s) => [
        s,
        {
          meanOfMediansUs: Number((lines.reduce((a, l) => a + l[s].medianUs, 0) / lines.length).toFixed(1)),
          worstP95Us: Math.max(...lines.map((l) => l[s].p95Us)),
        },
      ]),
    );
    process.stdout.write(
      `${JSON.stringify({
        figure: `catalog_rows with a query in the host, ${entries} entries, 50 rows, ${rounds} rounds per word`,
        ...summary,
        meanAnswerBytes: Math.round(lines.reduce((a, l) => a + l.answerBytes, 0) / lines.length),
        load: { before, after: loadavg().map((n) => Number(n.toFixed(2))) },
      })}\n`,
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
    await provider.close();
  }
}

void main();
