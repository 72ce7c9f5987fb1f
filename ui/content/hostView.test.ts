import { describe, expect, it } from 'vitest';
import type { Catalog, CatalogItem, ItemKind } from './catalog';
import { CATALOG_COMMANDS, HostCatalogView, MAX_ROWS_PER_ANSWER, QUEUE_RADIUS, type CatalogInvoke } from './hostView';
import { PageCatalogView, type ItemList } from './view';

const channels: CatalogItem[] = Array.from({ length: 1200 }, (_, i) => ({
  id: `c${i}`,
  kind: 'live',
  name: `Channel ${i}`,
  cat: i % 2 ? 'odd' : 'even',
  url: `http://s/${i}`,
}));
const catalog: Catalog = {
  playlistId: 'p',
  sourceHash: '',
  via: 'm3u',
  syncedAt: 0,
  categories: [
    { id: 'even', name: 'Even', kind: 'live' },
    { id: 'odd', name: 'Odd', kind: 'live' },
  ],
  items: [...channels, { id: 'e1', kind: 'episode', name: 'Pilot', seriesKey: 's', season: 1, episode: 1 }],
};

/** The host's answers, served from a catalog held apart, with every command recorded. */
function bridge(fail: () => boolean = () => false) {
  const held = new PageCatalogView(catalog);
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  type Args = { playlistId: string; kind: ItemKind; list: ItemList; offset: number; count: number; ids: string[]; seriesKey: string };
  const answers: Record<string, (a: Args) => unknown> = {
    [CATALOG_COMMANDS.counts]: () => held.now.counts(),
    [CATALOG_COMMANDS.categories]: (a) => held.now.categories(a.kind),
    [CATALOG_COMMANDS.rows]: (a) => held.now.rows(a.list, a.offset, a.count),
    [CATALOG_COMMANDS.items]: (a) => a.ids.map((id) => held.now.item(a.kind, id)).filter((x) => x),
    [CATALOG_COMMANDS.episodes]: (a) => held.now.episodes(a.seriesKey),
  };
  const invoke: CatalogInvoke = async <T>(command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    if (fail()) throw new Error('bridge closed');
    return structuredClone(answers[command](args as Args)) as T;
  };
  return { held, calls, view: new HostCatalogView(invoke, 'p', 'm3u') };
}

describe('HostCatalogView', () => {
  it('answers what the page catalog answers, naming the playlist in every command', async () => {
    const { held, calls, view } = bridge();
    const odd: ItemList = { kind: 'live', category: 'odd' };
    expect(await view.counts()).toEqual(held.now.counts());
    expect(await view.categories('live')).toEqual(held.now.categories('live'));
    expect(await view.rows(odd, 10, 30)).toEqual(held.now.rows(odd, 10, 30));
    expect(await view.rows({ kind: 'live', query: 'channel 11' }, 0, 300)).toEqual(
      held.now.rows({ kind: 'live', query: 'channel 11' }, 0, 300),
    );
    expect((await view.items('live', ['c5', 'nope', 'c1'])).map((i) => i.id)).toEqual(['c5', 'c1']);
    expect(await view.item('live', 'nope')).toBeNull();
    expect(await view.episodes('s')).toEqual(held.now.episodes('s'));
    expect(calls.every((c) => c.args.playlistId === 'p')).toBe(true);
  });

  it("splits a large window into answers of bounded size and stops at the list's end", async () => {
    const { held, calls, view } = bridge();
    const all: ItemList = { kind: 'live', category: null };
    const window = await view.rows(all, 100, 2000);
    expect(window).toEqual(held.now.rows(all, 100, 2000));
    expect(window.items).toHaveLength(1100);
    const asked = calls.filter((c) => c.command === CATALOG_COMMANDS.rows).map((c) => [c.args.offset, c.args.count]);
    expect(asked).toEqual([
      [100, MAX_ROWS_PER_ANSWER],
      [600, MAX_ROWS_PER_ANSWER],
      [1100, MAX_ROWS_PER_ANSWER],
    ]);
    // No rows asked for: one answer still tells the length.
    expect(await view.rows(all, 0, 0)).toEqual({ total: 1200, offset: 0, items: [] });
  });

  it('has nothing at hand before an answer, and what was answered afterwards without asking again', async () => {
    const { calls, view } = bridge();
    const even: ItemList = { kind: 'live', category: 'even' };
    expect([
      view.now.counts(),
      view.now.categories('live'),
      view.now.rows(even, 0, 5),
      view.now.item('live', 'c2'),
      view.now.episodes('s'),
    ]).toEqual([undefined, undefined, undefined, undefined, undefined]);
    await Promise.all([view.counts(), view.categories('live'), view.rows(even, 0, 5), view.episodes('s')]);
    const asked = calls.length;
    expect(view.now.rows(even, 0, 5)!.items.map((i) => i.id)).toEqual(['c0', 'c2', 'c4', 'c6', 'c8']);
    expect(view.now.item('live', 'c2')?.name).toBe('Channel 2');
    expect(view.now.counts()?.live).toBe(1200);
    await view.rows(even, 0, 5);
    expect(calls).toHaveLength(asked);
  });

  it("hands the player a run around the chosen row, clipped at the list's start", async () => {
    const { view } = bridge();
    const all: ItemList = { kind: 'live', category: null };
    for (const position of [0, 3, 600, 1199]) {
      const { queue, index } = await view.queueAround(all, position);
      expect(queue[index].id, `position ${position}`).toBe(`c${position}`);
      expect(queue.length).toBeLessThanOrEqual(2 * QUEUE_RADIUS + 1);
    }
    expect((await view.queueAround(all, 600)).queue).toHaveLength(2 * QUEUE_RADIUS + 1);
    expect(view.now.queueAround(all, 600)).toBeUndefined();
  });

  it('passes a failed command on and keeps nothing of it', async () => {
    let failing = true;
    const { calls, view } = bridge(() => failing);
    await expect(view.counts()).rejects.toThrow('bridge closed');
    expect(view.now.counts()).toBeUndefined();
    failing = false;
    expect((await view.counts()).live).toBe(1200);
    expect(calls.filter((c) => c.command === CATALOG_COMMANDS.counts)).toHaveLength(2);
  });
});
