// Guide benchmark: a generated guide of 2,000 channels x 7 days served by the
// fake provider on loopback; the product's import (download + parse + store,
// bench/guide/guide_bench.cpp) against the npm parser @iptv/xmltv parsing the
// same bytes (iptv-xmltv.mjs, parse only); window queries in the library and
// through the guide_window command (guide_bridge_bench.cpp); channels of the
// account's playlist left unmatched by the guide.
// Run: bench/guide/run.sh  (prints one JSON line per figure)
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { DEFAULT_ACCOUNTS, startProvider } from '../../devtools/provider/server';

const CHANNELS = Number(process.env.GUIDE_BENCH_CHANNELS ?? 2000);
const DAYS = Number(process.env.GUIDE_BENCH_DAYS ?? 7);
const benchBinary = process.argv[2];
const bridgeBinary = process.argv[3];
if (!benchBinary || !bridgeBinary) throw new Error('usage: run.ts GUIDE_BENCH_BINARY GUIDE_BRIDGE_BENCH_BINARY');

// Child processes run asynchronously: the provider serves from this process.
const run = promisify(execFile);

const figure = (name: string, value: number | string, unit: string, target?: string) =>
  console.log(
    JSON.stringify({ name, value: typeof value === 'number' ? Math.round(value * 100) / 100 : value, unit, ...(target ? { target } : {}) }),
  );

const provider = await startProvider({
  accounts: [
    ...DEFAULT_ACCOUNTS,
    { username: 'bench', password: 'bench', status: 'Active', auth: 1, catalog: { seed: 11, live: CHANNELS, movies: 0, series: 0 } },
  ],
});
const dir = mkdtempSync(join(tmpdir(), 'veldra-guide-bench-'));
try {
  const guideUrl = `${provider.url}/xmltv.php?username=bench&password=bench&days=${DAYS}&past=1`;
  // The first request generates the guide (kept by the provider), so the
  // timed download below serves ready bytes; the same bytes go to the file
  // the npm parser reads.
  const generated = Date.now();
  const bytes = Buffer.from(await (await fetch(guideUrl)).arrayBuffer());
  const file = join(dir, 'guide.xml');
  writeFileSync(file, bytes);
  console.error(`guide: ${(bytes.length / 1e6).toFixed(1)} MB generated in ${((Date.now() - generated) / 1000).toFixed(1)} s`);

  const load = loadavg()[0];
  const streamsUrl = `${provider.url}/player_api.php?username=bench&password=bench&action=get_live_streams`;
  // Named <playlist id>.sqlite: the bridge benchmark opens it as playlist "bench"'s guide.
  const db = join(dir, 'bench.sqlite');
  // The product's default: the guide cut into parts, one parser per core.
  const ours = await run(benchBinary, [guideUrl, streamsUrl, db, '0'], { maxBuffer: 64 << 20 });
  const r = JSON.parse(ours.stdout) as Record<string, number> & { unmatchedNames: string[] };
  // The same import with one parser, right after, for the comparison on the
  // same machine state.
  const loadCut = loadavg()[0];
  const cut = JSON.parse(
    (await run(benchBinary, [guideUrl, streamsUrl, join(dir, 'one.sqlite'), '1'], { maxBuffer: 64 << 20 })).stdout,
  ) as Record<string, number>;
  const bridge = JSON.parse((await run(bridgeBinary, [db, streamsUrl], { maxBuffer: 1 << 20 })).stdout) as Record<string, number>;

  const npm = await run(process.execPath, ['--max-old-space-size=16384', join(import.meta.dirname, 'iptv-xmltv.mjs'), file], {
    maxBuffer: 1 << 20,
  });
  const theirs = JSON.parse(npm.stdout) as { parseMs: number; cpuMs: number; programmes: number; maxRssMb: number };

  figure('guide size', r.bytes / 1e6, 'MB plain');
  figure('programmes read / stored / dropped by the clean-up', `${r.programmesRead} / ${r.stored} / ${r.dropped}`, 'programmes');
  figure('download + parse + store (one parser per core)', r.importMs, 'ms', '<= 4000');
  figure('  its CPU time (parse and write threads together)', r.importCpuMs, 'ms');
  figure('extra peak memory during it', r.extraPeakMb, 'MB', '<= 150');
  figure('download + parse + store, one parser', cut.importMs, 'ms');
  figure('  its CPU time', cut.importCpuMs, 'ms');
  figure('  parts read by the worker parsers (default import)', r.parts, 'parts');
  figure('  its extra peak memory', cut.extraPeakMb, 'MB');
  figure('  load average (1 min) at its start', loadCut, '');
  figure('stored database', r.dbMb, 'MB');
  figure('@iptv/xmltv 1.0.1 parse alone', theirs.parseMs, 'ms');
  figure('  its CPU time', theirs.cpuMs, 'ms');
  figure('@iptv/xmltv peak memory (its process)', theirs.maxRssMb, 'MB');
  figure('@iptv/xmltv programmes', theirs.programmes, 'programmes');
  figure('ratio: their parse / our download + parse + store', theirs.parseMs / r.importMs, 'x', '>= 10');
  figure('ratio of CPU times: their parse / our download + parse + store', theirs.cpuMs / r.importCpuMs, 'x');
  figure('ratio with one parser: their parse / our download + parse + store', theirs.parseMs / cut.importMs, 'x');
  figure(`window query (20 channels x 4 h), p50 of ${r.windowQueries}`, r.windowP50Us / 1000, 'ms');
  figure(`window query (20 channels x 4 h), p95 of ${r.windowQueries}`, r.windowP95Us / 1000, 'ms');
  figure(`guide_window command (20 channels x 4 h, JSON in and out), p50 of ${bridge.queries}`, bridge.p50Us / 1000, 'ms');
  figure(`guide_window command, p95 of ${bridge.queries}`, bridge.p95Us / 1000, 'ms', '<= 5');
  figure('guide_window command, CPU time per call (all threads)', bridge.cpuUsPerQuery / 1000, 'ms');
  figure(
    'guide_window answer size',
    `${Math.round(bridge.programmesPerAnswer)} programmes, ${Math.round(bridge.bytesPerAnswer / 1000)} kB`,
    '',
  );
  figure('playlist channels unmatched by the guide', `${r.unmatched} of ${r.playlistChannels}`, 'channels');
  figure('unmatched channels', r.unmatchedNames.join('; '), 'names');
  figure('load average (1 min) at the start of the import', load, '');
} finally {
  await provider.close();
  rmSync(dir, { recursive: true, force: true });
}
