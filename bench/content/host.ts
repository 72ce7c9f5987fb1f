// The host's C++ content core next to iptv-playlist-parser, in one run: the M3U
// pass to an in-memory catalog (C++: from the bytes in memory, as a download
// leaves them, and from the file; iptv-playlist-parser: from the decoded text),
// then the C++ search index and query latency at each size. Prints the load
// average with the figures.
//
//   node --import tsx bench/content/host.ts [entries=300000,1000000] [runs=5]
// Needs the benchmark built: cmake --build build --target content_host_bench
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import parser from 'iptv-playlist-parser';
import { fixture, fmt, median, timed } from './common';

const BENCH =
  process.env.VELDRA_CONTENT_BENCH ?? fileURLToPath(new URL('../../build/host/tests/content/content_host_bench', import.meta.url));
if (!existsSync(BENCH)) {
  console.error(`missing ${BENCH}: cmake --build build --target content_host_bench`);
  process.exit(2);
}
const sizes = (process.argv[2] ?? '300000,1000000').split(',').map(Number);
const runs = Number(process.argv[3] ?? 5);
const load = () =>
  loadavg()
    .map((l) => l.toFixed(2))
    .join(' ');
const dir = mkdtempSync(join(tmpdir(), 'veldra-host-bench-'));

interface HostFigures {
  items: number;
  parseWallMs: number[];
  parseCpuMs: number[];
  readParseWallMs: number[];
  readParseCpuMs: number[];
  indexBuildWallMs: number[];
  queries: number;
  searchP95WallMs: number;
  searchP95CpuMs: number;
  searchMaxWallMs: number;
}

try {
  for (const count of sizes) {
    const file = join(dir, `${count}.m3u`);
    writeFileSync(file, fixture(count));
    const mb = (readFileSync(file).length / 1e6).toFixed(1);
    console.log(`\n${count} entries (${mb} MB), load average ${load()}`);
    const host = JSON.parse(execFileSync(BENCH, [file, String(runs)], { encoding: 'utf8' })) as HostFigures;
    console.log(
      `C++ bytes in memory → catalog: median ${fmt(median(host.parseWallMs))} wall, ${fmt(median(host.parseCpuMs))} CPU; ${host.items} items; runs ${host.parseWallMs.map(fmt).join(', ')}`,
    );
    console.log(`C++ file read + parse: median ${fmt(median(host.readParseWallMs))} wall, ${fmt(median(host.readParseCpuMs))} CPU`);
    console.log(
      `C++ search: index build ${host.indexBuildWallMs.map(fmt).join(' + ')} (live, movie, episode); ${host.queries} queries: p95 ${fmt(host.searchP95WallMs)} wall (${fmt(host.searchP95CpuMs)} CPU), max ${fmt(host.searchMaxWallMs)}`,
    );
    if (count <= 300_000) {
      const text = readFileSync(file, 'utf8');
      const wall: number[] = [];
      const cpu: number[] = [];
      for (let i = 0; i < runs; i++) {
        const t = timed(() => parser.parse(text));
        wall.push(t.wallMs);
        cpu.push(t.cpuMs);
      }
      console.log(`iptv-playlist-parser 0.15.2 (text): median ${fmt(median(wall))} wall, ${fmt(median(cpu))} CPU`);
      console.log(
        `ratio (same run, in memory): ${(median(wall) / median(host.parseWallMs)).toFixed(1)}× wall, ${(median(cpu) / median(host.parseCpuMs)).toFixed(1)}× CPU (target ≥ 15×)`,
      );
      console.log(
        `ratio (same run, C++ reading the file too): ${(median(wall) / median(host.readParseWallMs)).toFixed(1)}× wall, ${(median(cpu) / median(host.readParseCpuMs)).toFixed(1)}× CPU`,
      );
    }
    console.log(`load average after: ${load()}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
