// A lower bound for loading the benchmark playlist in this engine: a lean pass
// that reads only what the benchmark file holds (fixed attribute spelling, name
// after the last '",', kind from the path) and builds items of the same shape as
// the loader's. It is not a parser and is used by nothing; it shows about how
// fast a pass that builds the same catalog can be on a given machine, against
// which the loader's exact parsing rules can be weighed.
//
//   node --expose-gc --import tsx bench/content/floor.ts [entries=300000] [runs=5]
//
// "kept" keeps every item, as the loader must; "dropped" overwrites one slot, so
// the same work runs but nothing outlives the entry it was made for. The npm
// parser runs on the same text in the same process, for the ratio.

import parser from 'iptv-playlist-parser';
import { hash53 } from '../../ui/content/catalog';
import { fixture, fmt, median, timed } from './common';

const count = Number(process.argv[2] ?? 300_000);
const runs = Number(process.argv[3] ?? 5);
const gc = (globalThis as { gc?: () => void }).gc;
if (!gc) throw new Error('run with node --expose-gc');

/** A flat copy that shares no storage with the decoded block (as the parser's `ownSlice`). */
const own = (t: string, a: number, b: number) => (b - a < 13 ? t.slice(a, b) : [t.slice(a, a + 1), t.slice(a + 1, b)].join(''));

function valueAfter(line: string, from: number, end: number, key: string): [number, number] | null {
  const at = line.indexOf(key, from);
  if (at < 0 || at >= end) return null;
  const start = at + key.length;
  return [start, line.indexOf('"', start)];
}

function lean(bytes: Uint8Array, keep: boolean): number {
  const decoder = new TextDecoder();
  const items: object[] = [];
  const groups = new Map<string, string>();
  let info = '';
  let infoStart = -1;
  let infoEnd = 0;
  for (let pos = 0; pos < bytes.length;) {
    let blockEnd = pos + 4096 >= bytes.length ? bytes.length : bytes.indexOf(10, pos + 4096);
    if (blockEnd < 0) blockEnd = bytes.length;
    const text = decoder.decode(bytes.subarray(pos, blockEnd));
    for (let s = 0; s < text.length;) {
      let e = text.indexOf('\n', s);
      if (e < 0) e = text.length;
      if (text.charCodeAt(s) === 35) {
        if (text.startsWith('#EXTINF', s)) [info, infoStart, infoEnd] = [text, s, e];
      } else if (infoStart >= 0) {
        const url = own(text, s, e);
        const id = valueAfter(info, infoStart, infoEnd, 'tvg-id="');
        const tvgId = id && id[1] > id[0] ? info.slice(id[0], id[1]) : undefined;
        const lg = valueAfter(info, infoStart, infoEnd, 'tvg-logo="');
        const logo = lg ? own(info, lg[0], lg[1]) : undefined;
        const gr = valueAfter(info, infoStart, infoEnd, 'group-title="');
        let cat = 'Other';
        if (gr) {
          const g = info.slice(gr[0], gr[1]);
          cat = groups.get(g) ?? own(g, 0, g.length);
          groups.set(cat, cat);
        }
        const ch = valueAfter(info, infoStart, infoEnd, 'tvg-chno="');
        const num = ch ? Number(info.slice(ch[0], ch[1])) : undefined;
        const name = own(info, info.lastIndexOf('",', infoEnd) + 2, infoEnd);
        const kind = url.indexOf('/series/') >= 0 ? 'episode' : url.indexOf('/movie/') >= 0 ? 'movie' : 'live';
        const hash = hash53(url);
        const item = {
          id: kind === 'live' ? [tvgId ?? '', '|', hash].join('') : hash,
          kind,
          name,
          logo,
          cat,
          url,
          num,
          epg: tvgId,
          year: undefined,
        };
        if (keep) items.push(item);
        else items[0] = item;
        infoStart = -1;
      }
      s = e + 1;
    }
    pos = blockEnd + 1;
  }
  return items.length;
}

const bytes = new TextEncoder().encode(fixture(count));
const text = new TextDecoder().decode(bytes);
const theirs: number[] = [];
for (let i = 0; i < runs; i++) {
  gc();
  theirs.push(timed(() => parser.parse(text)).wallMs);
}
console.log(`iptv-playlist-parser 0.15.2: median ${fmt(median(theirs))} wall`);
for (const keep of [true, false]) {
  const wall: number[] = [];
  const cpu: number[] = [];
  for (let i = 0; i < runs; i++) {
    gc();
    const t = timed(() => lean(bytes, keep));
    wall.push(t.wallMs);
    cpu.push(t.cpuMs);
  }
  const ratio = (median(theirs) / median(wall)).toFixed(1);
  console.log(
    `lean pass, items ${keep ? 'kept' : 'dropped'}: median ${fmt(median(wall))} wall, ${fmt(median(cpu))} cpu; ${ratio}x faster than iptv-playlist-parser`,
  );
}
