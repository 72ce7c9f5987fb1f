// All content benchmarks, one after the other, each in its own process (a fresh
// heap, and the flags the memory figure needs). Prints the figures of each.
//
//   node --import tsx bench/content/run.ts [--quick]
//
// --quick uses 30,000 entries instead of 300,000 and skips the million-entry load.

import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const quick = process.argv.includes('--quick');
const here = (name: string) => fileURLToPath(new URL(name, import.meta.url));
const entries = quick ? '30000' : '300000';

const steps: Array<[string, string[]]> = [
  ['M3U loading and memory', ['--expose-gc', '--import', 'tsx', here('parse.ts'), entries, '5']],
  ['search index', ['--import', 'tsx', here('search.ts'), ...(quick ? [entries] : [])]],
  ...(quick
    ? []
    : [['million entries', ['--expose-gc', '--max-old-space-size=4096', '--import', 'tsx', here('million.ts')]] as [string, string[]]]),
  ['content cache in Chromium', ['--import', 'tsx', here('cache.ts'), entries]],
];

let failed = 0;
for (const [title, args] of steps) {
  console.log(`\n== ${title}`);
  const r = spawnSync(process.execPath, args, { stdio: 'inherit' });
  if (r.status !== 0) {
    failed++;
    console.log(`(${title} failed with status ${r.status})`);
  }
}
console.log(
  `\nload average at the end: ${(await import('node:os'))
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(' ')} (figures are wall-clock; compare on a quiet machine)`,
);
process.exit(failed ? 1 : 0);
