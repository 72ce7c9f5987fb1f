import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import type { Catalog, CatalogItem, ItemKind } from './catalog';
import { SearchIndex } from './search';

const item = (id: string, name: string, extra: Partial<CatalogItem> = {}): CatalogItem => ({
  id,
  kind: 'live',
  name,
  url: `http://h/${id}`,
  ...extra,
});
const catalogOf = (items: CatalogItem[], categories: Catalog['categories'] = []): Catalog => ({
  playlistId: 1,
  sourceHash: '',
  via: 'm3u',
  syncedAt: 0,
  categories,
  items,
});

/** The two-pass search written out plainly, item by item. */
function reference(items: readonly CatalogItem[], query: string, limit = 300): CatalogItem[] {
  const split = (s: string) => s.split(/[^\p{L}\p{N}]+/u).filter((t) => t.length > 0);
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const tokens = split(q);
  const first: CatalogItem[] = [];
  const matched = new Set<CatalogItem>();
  if (tokens.length > 0) {
    for (const it of items) {
      if (first.length >= limit) break;
      const words = split(it.name.toLowerCase());
      if (tokens.every((t) => words.some((w) => w.startsWith(t)))) {
        first.push(it);
        matched.add(it);
      }
    }
  }
  const n = /^[0-9]+$/.test(q) ? Number(q) : undefined;
  const second: CatalogItem[] = [];
  for (const it of items) {
    if (first.length + second.length >= limit) break;
    if (matched.has(it)) continue;
    if (it.name.toLowerCase().includes(q) || (n !== undefined && it.num === n)) second.push(it);
  }
  return [...first, ...second].slice(0, limit);
}

describe('lookups and categories', () => {
  const items = [
    item('1', 'BBC One HD', { cat: 'uk' }),
    { id: 'm1', kind: 'movie' as ItemKind, name: 'Film', cat: 'films', url: 'u' },
    item('1', 'BBC One HD (again)', { cat: 'uk' }),
    item('2', 'No category'),
  ];
  const index = new SearchIndex(
    catalogOf(items, [
      { id: 'uk', name: 'UK', kind: 'live' },
      { id: 'empty', name: 'Empty', kind: 'live' },
      { id: 'films', name: 'Films', kind: 'movie' },
    ]),
  );

  it('groups by kind in catalog order; the later of two equal ids wins in get only', () => {
    expect(index.items('live').map((i) => i.name)).toEqual(['BBC One HD', 'BBC One HD (again)', 'No category']);
    expect(index.count('live')).toBe(3);
    expect(index.count('series')).toBe(0);
    expect(index.items('series')).toEqual([]);
    expect(index.get('live', '1')?.name).toBe('BBC One HD (again)');
    expect(index.get('movie', '1')).toBeUndefined();
  });

  it('counts items per category, listing empty categories with 0', () => {
    expect(index.categories('live')).toEqual([
      { id: 'uk', name: 'UK', kind: 'live', count: 2 },
      { id: 'empty', name: 'Empty', kind: 'live', count: 0 },
    ]);
    expect(index.inCategory('live', 'uk')).toHaveLength(2);
    expect(index.inCategory('live', null)).toHaveLength(3);
    expect(index.inCategory('movie', 'films').map((i) => i.id)).toEqual(['m1']);
  });
});

describe('search', () => {
  const live = [
    item('a', 'BBC One HD', { num: 1 }),
    item('b', 'Channel 7 News', { num: 2 }),
    item('c', 'Sky Sports', { num: 7 }),
    item('d', 'Movies 24/7'),
    item('e', '7even'),
    item('f', 'Déjà Vu – Ελληνικά'),
    item('g', 'C++ Weekly'),
  ];
  const index = new SearchIndex(catalogOf(live));
  const names = (q: string, limit?: number) => index.search('live', q, limit).map((i) => i.name);

  it.each([
    ['bbc one', ['BBC One HD']],
    ['one h', ['BBC One HD']],
    ['  BBC   ', ['BBC One HD']],
    ['c o', ['BBC One HD']],
    ['7', ['Channel 7 News', 'Movies 24/7', '7even', 'Sky Sports']],
    ['   ', []],
    ['', []],
    ['++', ['C++ Weekly']],
    ['ελλ', ['Déjà Vu – Ελληνικά']],
    ['DÉJÀ', ['Déjà Vu – Ελληνικά']],
    ['vu –', ['Déjà Vu – Ελληνικά']],
    ['zzz', []],
    ['s\nc', []],
  ])('%j → %j', (q, expected) => {
    expect(names(q)).toEqual(expected);
  });

  it('stops at the limit, first-pass matches first', () => {
    expect(names('7', 2)).toEqual(['Channel 7 News', 'Movies 24/7']);
    expect(names('7', 0)).toEqual([]);
  });

  it('matches the plain two-pass definition on random names and queries', () => {
    const alphabet = fc.constantFrom(
      'a',
      'b',
      'B',
      'é',
      'É',
      ' ',
      '-',
      '7',
      '1',
      'Σ',
      'ς',
      'σ',
      '𝔸',
      '\u0130',
      '\n',
      '.',
      '😀',
      'ab',
      'ba ',
    );
    const text = fc.array(alphabet, { maxLength: 10 }).map((a) => a.join(''));
    const names = fc.array(fc.record({ name: text, num: fc.option(fc.integer({ min: 0, max: 20 }), { nil: undefined }) }), {
      maxLength: 40,
    });
    // Queries are often cut from the names themselves (joined by line feeds, the
    // index's own separator), so that matches and near-misses are frequent.
    const cases = names.chain((records) => {
      const joined = records.map((r) => r.name).join('\n');
      const cut = fc.tuple(fc.nat(joined.length), fc.integer({ min: 1, max: 6 })).map(([at, len]) => joined.slice(at, at + len));
      return fc.tuple(fc.constant(records), fc.oneof(text, fc.string({ maxLength: 4 }), cut), fc.integer({ min: 1, max: 8 }));
    });
    fc.assert(
      fc.property(cases, ([records, query, limit]) => {
        const items = records.map((r, i) => item(String(i), r.name, r.num === undefined ? {} : { num: r.num }));
        const idx = new SearchIndex(catalogOf(items));
        expect(idx.search('live', query, limit).map((i) => i.id)).toEqual(reference(items, query, limit).map((i) => i.id));
      }),
      { numRuns: 3000 },
    );
  });

  it('matches the definition on catalogs large enough for long jumps and common letters', () => {
    // Thousands of names from a few words: the word-start groups and the text are
    // long, letters repeat often, and queries longer than six characters occur.
    const words = [
      'the',
      'silent',
      'river',
      'sky',
      's01',
      'e02',
      'one',
      'hd',
      'bbc',
      'empire',
      'kingdom',
      'ver',
      'pa',
      'a',
      '7',
      '24',
      'ré',
    ];
    const word = fc.constantFrom(...words);
    const name = fc
      .array(fc.tuple(word, fc.constantFrom(' ', ', ', ' - ', ' (1999) ')), { minLength: 1, maxLength: 5 })
      .map((parts) => parts.flat().join('').trim());
    const cases = fc.array(name, { minLength: 1000, maxLength: 3000 }).chain((list) => {
      const joined = list.join('\n');
      const cut = fc.tuple(fc.nat(joined.length), fc.integer({ min: 1, max: 12 })).map(([at, len]) => joined.slice(at, at + len));
      const phrase = fc.array(word, { minLength: 1, maxLength: 3 }).map((w) => w.join(' '));
      return fc.tuple(fc.constant(list), fc.array(fc.oneof(cut, phrase), { minLength: 10, maxLength: 10 }));
    });
    fc.assert(
      fc.property(cases, ([list, queries]) => {
        const items = list.map((n, i) => item(String(i), n));
        const idx = new SearchIndex(catalogOf(items));
        for (const query of queries) {
          expect(
            idx.search('live', query, 300).map((i) => i.id),
            query,
          ).toEqual(reference(items, query, 300).map((i) => i.id));
        }
      }),
      { numRuns: 40 },
    );
  });
});
