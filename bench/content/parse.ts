// M3U loading: from the fetched body to the finished catalog, against the npm
// parser iptv-playlist-parser on the same file in the same run; then the heap the
// finished catalog retains.
//
//   node --expose-gc --import tsx bench/content/parse.ts [entries=300000] [runs=5]
//
// "bytes" is the product's path (loadM3uContent decodes the body itself); "text"
// starts from one decoded string, as the npm parser does.

import parser from 'iptv-playlist-parser';
import { buildM3uCatalog, buildM3uCatalogFromBytes } from '../../ui/content/load';
import { fixture, fmt, median, timed } from './common';

const count = Number(process.argv[2] ?? 300_000);
const runs = Number(process.argv[3] ?? 5);
const gc = (globalThis as { gc?: () => void }).gc;
if (!gc) throw new Error('run with node --expose-gc');

const bytes = new TextEncoder().encode(fixture(count));
const text = new TextDecoder().decode(bytes);
console.log(`fixture: ${count} entries, ${(bytes.length / 1e6).toFixed(1)} MB`);

const fromBytes: number[] = [];
const fromBytesCpu: number[] = [];
const fromText: number[] = [];
const theirs: number[] = [];
const theirsCpu: number[] = [];
let items = 0;
for (let i = 0; i < runs; i++) {
  gc();
  const a = timed(() => buildM3uCatalogFromBytes('bench', 'hash', bytes));
  items = a.value.items.length;
  fromBytes.push(a.wallMs);
  fromBytesCpu.push(a.cpuMs);
  gc();
  fromText.push(timed(() => buildM3uCatalog('bench', 'hash', text)).wallMs);
  gc();
  const c = timed(() => parser.parse(text));
  theirs.push(c.wallMs);
  theirsCpu.push(c.cpuMs);
}
const runsOf = (xs: number[]) => xs.map((x) => x.toFixed(0)).join(', ');
const m = median(fromBytes);
const t = median(theirs);
console.log(
  `loadM3uContent body→catalog (bytes): median ${fmt(m)} (cpu ${fmt(median(fromBytesCpu))}); runs ${runsOf(fromBytes)}; ${items} items`,
);
console.log(`loadM3uContent text→catalog (text):  median ${fmt(median(fromText))}; runs ${runsOf(fromText)}`);
console.log(`iptv-playlist-parser 0.15.2 (text):  median ${fmt(t)} (cpu ${fmt(median(theirsCpu))}); runs ${runsOf(theirs)}`);
console.log(
  `ratio: ${(t / m).toFixed(1)}x faster by wall clock, ${(median(theirsCpu) / median(fromBytesCpu)).toFixed(1)}x by CPU time (target >= 5x); median target <= 600 ms`,
);

// Retained heap: build in a nested frame, drop the input, collect, compare with the catalog's JSON.
gc();
const before = process.memoryUsage().heapUsed;
const catalog = ((): ReturnType<typeof buildM3uCatalog> =>
  buildM3uCatalogFromBytes('bench', 'hash', new TextEncoder().encode(fixture(count))))();
gc();
gc();
const retained = process.memoryUsage().heapUsed - before;
const jsonBytes = Buffer.byteLength(JSON.stringify(catalog));
console.log(
  `retained heap after load: ${(retained / 1e6).toFixed(1)} MB; catalog JSON ${(jsonBytes / 1e6).toFixed(1)} MB; ratio ${(retained / jsonBytes).toFixed(2)} (target <= 1.5)`,
);
