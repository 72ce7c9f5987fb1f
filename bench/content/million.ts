// A million-entry playlist must load without failing.
//
//   node --expose-gc --import tsx bench/content/million.ts

import { buildM3uCatalogFromBytes } from '../../ui/content/load';
import { SearchIndex } from '../../ui/content/search';
import { fixture, fmt, timed } from './common';

const text = new TextEncoder().encode(fixture(1_000_000));
console.log(`fixture: 1000000 entries, ${(text.length / 1e6).toFixed(1)} MB`);
const load = timed(() => buildM3uCatalogFromBytes('bench', 'hash', text));
const index = timed(() => new SearchIndex(load.value));
console.log(
  `1,000,000 entries: loaded ${load.value.items.length} items in ${fmt(load.wallMs)}; index built in ${fmt(index.wallMs)}; peak RSS ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MB`,
);
