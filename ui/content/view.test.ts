import { describe, expect, it } from 'vitest';
import type { Catalog, CatalogItem } from './catalog';
import { ROW_PAGE, RowPages } from './rows';
import { SearchIndex } from './search';
import { PageCatalogView, type CatalogAtHand, type CatalogView, type ItemList, type RowWindow } from './view';

const live = (id: string, name: string, cat: string, extra: Partial<CatalogItem> = {}): CatalogItem => ({
  id,
  kind: 'live',
  name,
  cat,
  url: `http://s/${id}`,
  ...extra,
});
const catalog: Catalog = {
  playlistId: 7,
  sourceHash: '',
  via: 'xtream',
  syncedAt: 0,
  categories: [
    { id: 'n', name: 'News', kind: 'live' },
    { id: 's', name: 'Sport', kind: 'live' },
    { id: 'm', name: 'Films', kind: 'movie' },
  ],
  items: [
    live('1', 'BBC News', 'n', { num: 101 }),
    live('2', 'Sky Sport', 's'),
    live('3', 'Euro News', 'n'),
    live('4', 'Sport Extra', 's'),
    live('1', 'BBC News HD', 'n'),
    { id: 'm1', kind: 'movie', name: 'A Film', cat: 'm' },
    { id: 'e2', kind: 'episode', name: 'Two', seriesKey: 'x', season: 2, episode: 1 },
    { id: 'e1', kind: 'episode', name: 'Pilot', seriesKey: 'x', season: 1, episode: 2 },
    { id: 'y1', kind: 'episode', name: 'Other', seriesKey: 'y' },
  ],
};
const ids = (w: { items: readonly CatalogItem[] } | undefined) => w?.items.map((i) => i.id);
const ALL_LIVE: ItemList = { kind: 'live', category: null };

describe('PageCatalogView', () => {
  const view = new PageCatalogView(catalog);

  it('answers the same at once and later', async () => {
    const asks: Array<[string, (v: CatalogAtHand) => unknown, (v: CatalogView) => Promise<unknown>]> = [
      ['counts', (v) => v.counts(), (v) => v.counts()],
      ['categories', (v) => v.categories('live'), (v) => v.categories('live')],
      ['rows', (v) => v.rows({ kind: 'live', category: 's' }, 0, 10), (v) => v.rows({ kind: 'live', category: 's' }, 0, 10)],
      ['item', (v) => v.item('movie', 'm1'), (v) => v.item('movie', 'm1')],
      ['episodes', (v) => v.episodes('x'), (v) => v.episodes('x')],
    ];
    for (const [name, now, later] of asks) expect(await later(view), name).toEqual(now(view.now));
    expect(view.now.counts()).toEqual({ live: 5, movie: 1, series: 0, episode: 3 });
    expect(view.via).toBe('xtream');
  });

  it.each<[string, ItemList, number, number, RowWindow]>([
    ['a window inside the list', ALL_LIVE, 1, 2, { total: 5, offset: 1, items: [catalog.items[1], catalog.items[2]] }],
    ['a window over the end is cut short', ALL_LIVE, 4, 10, { total: 5, offset: 4, items: [catalog.items[4]] }],
    ['a window past the end is empty', ALL_LIVE, 9, 3, { total: 5, offset: 5, items: [] }],
    ['a negative offset starts at 0', { kind: 'live', category: 'n' }, -3, 1, { total: 3, offset: 0, items: [catalog.items[0]] }],
    ['an unknown category is empty', { kind: 'live', category: 'zz' }, 0, 5, { total: 0, offset: 0, items: [] }],
    ['a blank query finds nothing', { kind: 'live', query: '  ' }, 0, 5, { total: 0, offset: 0, items: [] }],
  ])('rows: %s', async (_name, list, offset, count, expected) => {
    expect(view.now.rows(list, offset, count)).toEqual(expected);
  });

  it('finds by ids in the order asked, the later of equal ids, unknown ids left out', async () => {
    expect(ids(view.now.rows({ kind: 'live', ids: ['4', 'gone', '1'] }, 0, 10))).toEqual(['4', '1']);
    expect(view.now.rows({ kind: 'live', ids: ['1'] }, 0, 1)!.items[0].name).toBe('BBC News HD');
    expect((await view.items('live', ['3', 'm1', '2'])).map((i) => i.id)).toEqual(['3', '2']);
    expect(await view.item('live', 'm1')).toBeNull();
  });

  it('pages a search exactly like the index answers it', () => {
    const expected = new SearchIndex(catalog).search('live', 'news').map((i) => i.id);
    const list: ItemList = { kind: 'live', query: 'news' };
    const paged = [...ids(view.now.rows(list, 0, 2))!, ...ids(view.now.rows(list, 2, 2))!];
    expect(paged).toEqual(expected);
    expect(view.now.rows(list, 0, 0)!.total).toBe(expected.length);
  });

  it('hands the player the whole list, shared, with the position of the chosen row', async () => {
    const list: ItemList = { kind: 'live', category: 'n' };
    const q = view.now.queueAround(list, 1)!;
    expect([ids({ items: q.queue }), q.index]).toEqual([['1', '3', '1'], 1]);
    expect((await view.queueAround(list, 1)).queue).toBe(q.queue);
  });

  it("lists a series' episodes in catalog order", () => {
    expect(ids({ items: view.now.episodes('x')! })).toEqual(['e2', 'e1']);
    expect(view.now.episodes('none')).toEqual([]);
  });

  it('finishes a grouping that idle slices left half done, in catalog order', () => {
    const many = Array.from({ length: 10_000 }, (_, i) => live(String(i), `Ch ${i}`, i % 3 === 0 ? 'n' : 's'));
    const big = new PageCatalogView({ ...catalog, items: many });
    expect(big.prepare('live', () => true)).toBe(false);
    const news = big.now.rows({ kind: 'live', category: 'n' }, 0, 10_000)!;
    expect(news.total).toBe(3334);
    expect(news.items.every((item, k) => item.id === String(k * 3))).toBe(true);
    expect(big.prepare('live', () => true)).toBe(true);
  });
});

/** A view whose answers come only later, when the test releases them. */
function slowView(inner: CatalogView) {
  const pending: Array<() => void> = [];
  const asked: Array<[number, number]> = [];
  let fail = false;
  const view: CatalogView = {
    ...inner,
    prepare: undefined,
    now: {
      counts: () => undefined,
      categories: () => undefined,
      rows: () => undefined,
      item: () => undefined,
      queueAround: () => undefined,
      episodes: () => undefined,
    },
    rows: (list, offset, count) => {
      asked.push([offset, count]);
      return new Promise<RowWindow>((resolve, reject) =>
        pending.push(() => (fail ? reject(new Error('gone')) : resolve(inner.now.rows(list, offset, count)!))),
      );
    },
  };
  /** Answers everything asked so far, after letting the pending asks go out. */
  const release = async () => {
    await Promise.resolve();
    for (const go of pending.splice(0)) go();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { view, asked, release, failing: () => (fail = true) };
}

describe('RowPages', () => {
  const many = Array.from({ length: 1000 }, (_, i) => live(String(i), `Ch ${i}`, 'n'));
  const big = new PageCatalogView({ ...catalog, items: many });

  it('draws the rows at hand without asking', () => {
    let arrivals = 0;
    const pages = new RowPages(big, ALL_LIVE, () => arrivals++);
    expect(pages.total).toBe(1000);
    expect(pages.at(999)?.id).toBe('999');
    expect(pages.source().at(0)?.id).toBe('0');
    expect(arrivals).toBe(0);
  });

  it('asks by itself, once per missing page and only for the pages read, and fills them on arrival', async () => {
    const slow = slowView(big);
    let arrivals = 0;
    const pages = new RowPages(slow.view, ALL_LIVE, () => arrivals++);
    expect([pages.total, pages.source().length]).toEqual([undefined, 0]);
    await slow.release();
    expect([pages.total, arrivals]).toEqual([1000, 1]);
    // Row 450 lies in the third page: a placeholder until it arrives, asked for once.
    expect(pages.at(450)).toBeUndefined();
    expect(pages.at(451)).toBeUndefined();
    await Promise.resolve();
    expect(slow.asked).toEqual([
      [0, ROW_PAGE],
      [2 * ROW_PAGE, ROW_PAGE],
    ]);
    await slow.release();
    expect(pages.at(450)?.id).toBe('450');
    expect(pages.at(ROW_PAGE)).toBeUndefined();
  });

  it('drops answers after it is closed and stops asking after a failure', async () => {
    const slow = slowView(big);
    let arrivals = 0;
    const closed = new RowPages(slow.view, ALL_LIVE, () => arrivals++);
    closed.request();
    closed.close();
    await slow.release();
    expect([closed.total, arrivals]).toEqual([undefined, 0]);

    const failing = slowView(big);
    failing.failing();
    const pages = new RowPages(failing.view, ALL_LIVE, () => arrivals++);
    pages.request();
    await failing.release();
    pages.at(500);
    pages.request();
    expect(failing.asked).toHaveLength(1);
  });
});
