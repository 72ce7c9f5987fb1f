// SearchIndex: build time and query latency on 300,000 and 1,000,000 items, with
// the results checked against the plain two-pass definition.
//
//   node --import tsx bench/content/search.ts [entries]   (default: 300000, then 1000000)

import type { CatalogItem } from '../../ui/content/catalog';
import { buildM3uCatalogFromBytes } from '../../ui/content/load';
import { SearchIndex } from '../../ui/content/search';
import { fixture, fmt, median, percentile, timed } from './common';

/** The definition, item by item (slow; used to check results). */
function reference(items: readonly CatalogItem[], query: string, limit = 300): string[] {
  const split = (s: string) => s.split(/[^\p{L}\p{N}]+/u).filter((t) => t.length > 0);
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const tokens = split(q);
  const out: CatalogItem[] = [];
  const matched = new Set<CatalogItem>();
  if (tokens.length > 0) {
    for (const it of items) {
      if (out.length >= limit) break;
      const words = split(it.name.toLowerCase());
      if (tokens.every((t) => words.some((w) => w.startsWith(t)))) {
        out.push(it);
        matched.add(it);
      }
    }
  }
  const n = /^[0-9]+$/.test(q) ? Number(q) : undefined;
  for (const it of items) {
    if (out.length >= limit) break;
    if (!matched.has(it) && (it.name.toLowerCase().includes(q) || (n !== undefined && it.num === n))) out.push(it);
  }
  return out.map((i) => i.id);
}

const QUERIES = [
  'bbc one',
  'sky',
  'news',
  'one h',
  'c o',
  '7',
  '24',
  '1999',
  'the silent river',
  'part 2',
  'river, part',
  'zzqx',
  'qqqq wwww',
  'xylophone',
  'ελλη',
  'кана',
  'café',
  's01',
  's01 e02',
  'e',
  'a b',
  'hd',
  'uk |',
  '++',
  'empire kingdom',
  'ver pa',
  'n',
  'the',
  'ho',
  'zzz 1',
];

const sizes = process.argv[2] ? [Number(process.argv[2])] : [300_000, 1_000_000];
for (const count of sizes) {
  const checked = count === sizes[0];
  const catalog = buildM3uCatalogFromBytes('bench', 'hash', new TextEncoder().encode(fixture(count)));
  const builds: number[] = [];
  const buildsCpu: number[] = [];
  let index = new SearchIndex(catalog);
  for (let i = 0; i < 5; i++) {
    const b = timed(() => new SearchIndex(catalog));
    builds.push(b.wallMs);
    buildsCpu.push(b.cpuMs);
    index = b.value;
  }
  const latencies: number[] = [];
  const latenciesCpu: number[] = [];
  let mismatches = 0;
  for (const kind of ['live', 'movie', 'episode'] as const) {
    for (const q of QUERIES) {
      for (let r = 0; r < 3; r++) {
        const t = timed(() => index.search(kind, q));
        latencies.push(t.wallMs);
        latenciesCpu.push(t.cpuMs);
      }
      if (
        checked &&
        index
          .search(kind, q)
          .map((i) => i.id)
          .join('\n') !== reference(index.items(kind), q).join('\n')
      )
        mismatches++;
    }
  }
  console.log(
    `SearchIndex ${count} items: build median ${fmt(median(builds))} (cpu ${fmt(median(buildsCpu))}; target <= 150 ms at 300000); ` +
      `${latencies.length} queries p95 ${fmt(percentile(latencies, 95))} (cpu ${fmt(percentile(latenciesCpu, 95))}), max ${fmt(Math.max(...latencies))} ` +
      `(target p95 <= ${count === 300_000 ? '5' : '16'} ms)` +
      (checked ? `; results differing from the definition: ${mismatches}` : ''),
  );
}
