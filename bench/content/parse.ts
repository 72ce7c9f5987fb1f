// M3U loading: from the fetched text to the finished catalog, against the npm
// parser iptv-playlist-parser on the same text in the same run; then a million
// entries; then the heap the finished catalog retains.
//
//   node --expose-gc --import tsx bench/content/parse.ts [entries=300000] [runs=5]

import parser from 'iptv-playlist-parser';
import { buildM3uCatalog } from '../../ui/content/load';
import { fixture, fmt, median, timed } from './common';

const count = Number(process.argv[2] ?? 300_000);
const runs = Number(process.argv[3] ?? 5);
const gc = (globalThis as { gc?: () => void }).gc;
if (!gc) throw new Error('run with node --expose-gc');

// The text is flattened once, as a downloaded body is after its first scan.
const text = fixture(count).split('\n').join('\n');
console.log(`fixture: ${count} entries, ${(Buffer.byteLength(text) / 1e6).toFixed(1)} MB`);

const ours: number[] = [];
const oursCpu: number[] = [];
const theirs: number[] = [];
let items = 0;
for (let i = 0; i < runs; i++) {
  gc();
  const a = timed(() => buildM3uCatalog('bench', 'hash', text));
  items = a.value.items.length;
  ours.push(a.wallMs);
  oursCpu.push(a.cpuMs);
  gc();
  const b = timed(() => parser.parse(text));
  theirs.push(b.wallMs);
}
const m = median(ours);
const t = median(theirs);
console.log(`loadM3uContent text→catalog: median ${fmt(m)} (cpu ${fmt(median(oursCpu))}), runs ${ours.map((x) => x.toFixed(0)).join(', ')}; ${items} items`);
console.log(`iptv-playlist-parser 0.15.2: median ${fmt(t)}, runs ${theirs.map((x) => x.toFixed(0)).join(', ')}`);
console.log(`ratio: ${(t / m).toFixed(1)}x faster (target >= 5x; target median <= 600 ms)`);

// Retained heap: build in a nested frame, drop the text, collect, compare with the catalog's JSON.
gc();
const before = process.memoryUsage().heapUsed;
const catalog = ((): ReturnType<typeof buildM3uCatalog> => buildM3uCatalog('bench', 'hash', fixture(count)))();
gc();
gc();
const retained = process.memoryUsage().heapUsed - before;
const jsonBytes = Buffer.byteLength(JSON.stringify(catalog));
console.log(`retained heap after load: ${(retained / 1e6).toFixed(1)} MB; catalog JSON ${(jsonBytes / 1e6).toFixed(1)} MB; ratio ${(retained / jsonBytes).toFixed(2)} (target <= 1.5)`);
