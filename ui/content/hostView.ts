// The catalog view of a catalog the desktop host holds: every question is one
// small bridge command (a window of rows, never the catalog), and what has
// been answered is kept, within bounds, so that `now` can draw it again
// without asking.

import type { CatalogItem, ItemKind, PlaylistId } from './catalog';
import type { CatalogGuideFacts } from './guideSources';
import type { CategoryWithCount } from './search';
import type { CatalogAtHand, CatalogView, ItemList, KindCounts, QueueWindow, RowWindow } from './view';

/** The host's catalog commands, as the bridge names them. */
export const CATALOG_COMMANDS = {
  counts: 'catalog_counts',
  categories: 'catalog_categories',
  rows: 'catalog_rows',
  items: 'catalog_items',
  episodes: 'catalog_episodes',
} as const;

/** Rows one answer may carry; larger windows are asked for in several answers. */
export const MAX_ROWS_PER_ANSWER = 500;
/** Rows on each side of the chosen one in the queue the player zaps through. */
export const QUEUE_RADIUS = 100;
/** Row windows kept for `now`; the oldest is forgotten first. */
const KEPT_WINDOWS = 64;
/** Items kept by id for `now`. */
const KEPT_ITEMS = 20_000;

/** Sends one command over the bridge and answers its decoded result. */
export type CatalogInvoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

function listKey(list: ItemList): string {
  return JSON.stringify(list);
}

export class HostCatalogView implements CatalogView {
  readonly now: CatalogAtHand;
  private countsKept: KindCounts | undefined;
  private readonly categoriesKept = new Map<ItemKind, readonly CategoryWithCount[]>();
  private readonly windows = new Map<string, RowWindow>();
  private readonly itemsKept = new Map<string, CatalogItem>();
  private readonly episodesKept = new Map<string, CatalogItem[]>();

  constructor(
    private readonly invoke: CatalogInvoke,
    /** The playlist whose catalog the host holds; every command names it. */
    readonly playlistId: PlaylistId,
    readonly via: 'm3u' | 'xtream',
    /** As the host's load answered it. */
    readonly guide?: CatalogGuideFacts,
  ) {
    this.now = {
      counts: () => this.countsKept,
      categories: (kind) => this.categoriesKept.get(kind),
      rows: (list, offset, count) => this.windows.get(`${listKey(list)}\u0000${offset}\u0000${count}`),
      item: (kind, id) => this.itemsKept.get(`${kind}\u0000${id}`),
      queueAround: () => undefined,
      episodes: (key) => this.episodesKept.get(key)?.slice(),
    };
  }

  async counts(): Promise<KindCounts> {
    this.countsKept ??= await this.ask<KindCounts>(CATALOG_COMMANDS.counts, {});
    return this.countsKept;
  }

  async categories(kind: ItemKind): Promise<readonly CategoryWithCount[]> {
    let kept = this.categoriesKept.get(kind);
    if (!kept) {
      kept = await this.ask<CategoryWithCount[]>(CATALOG_COMMANDS.categories, { kind });
      this.categoriesKept.set(kind, kept);
    }
    return kept;
  }

  async rows(list: ItemList, offset: number, count: number): Promise<RowWindow> {
    const key = `${listKey(list)}\u0000${offset}\u0000${count}`;
    const kept = this.windows.get(key);
    if (kept) return kept;
    const window: RowWindow = { total: 0, offset: Math.max(0, Math.floor(offset)), items: [] };
    let want = Math.max(0, Math.floor(count));
    // At least one answer, even for no rows: it tells the list's length.
    do {
      const part = await this.ask<RowWindow>(CATALOG_COMMANDS.rows, {
        list,
        offset: window.offset + window.items.length,
        count: Math.min(want, MAX_ROWS_PER_ANSWER),
      });
      window.total = part.total;
      for (const item of part.items) window.items.push(item);
      want -= part.items.length;
      if (part.items.length === 0) break;
    } while (want > 0 && window.offset + window.items.length < window.total);
    this.keepWindow(key, window);
    return window;
  }

  async item(kind: ItemKind, id: string): Promise<CatalogItem | null> {
    const kept = this.itemsKept.get(`${kind}\u0000${id}`);
    if (kept) return kept;
    const [found] = await this.items(kind, [id]);
    return found ?? null;
  }

  async items(kind: ItemKind, ids: readonly string[]): Promise<CatalogItem[]> {
    if (ids.length === 0) return [];
    const found = await this.ask<CatalogItem[]>(CATALOG_COMMANDS.items, { kind, ids: [...ids] });
    this.keepItems(found);
    return found;
  }

  /** A run of up to `QUEUE_RADIUS` rows on each side of the chosen one, not the whole list. */
  async queueAround(list: ItemList, position: number): Promise<QueueWindow> {
    const from = Math.max(0, Math.floor(position) - QUEUE_RADIUS);
    const window = await this.rows(list, from, 2 * QUEUE_RADIUS + 1);
    return { queue: window.items.slice(), index: Math.floor(position) - window.offset };
  }

  async episodes(seriesKey: string): Promise<CatalogItem[]> {
    let kept = this.episodesKept.get(seriesKey);
    if (!kept) {
      kept = await this.ask<CatalogItem[]>(CATALOG_COMMANDS.episodes, { seriesKey });
      this.episodesKept.set(seriesKey, kept);
    }
    return kept.slice();
  }

  private ask<T>(command: string, args: Record<string, unknown>): Promise<T> {
    return this.invoke<T>(command, { playlistId: this.playlistId, ...args });
  }

  private keepWindow(key: string, window: RowWindow): void {
    this.windows.delete(key);
    this.windows.set(key, window);
    if (this.windows.size > KEPT_WINDOWS) this.windows.delete(this.windows.keys().next().value!);
    this.keepItems(window.items);
  }

  private keepItems(items: readonly CatalogItem[]): void {
    for (const item of items) {
      const key = `${item.kind}\u0000${item.id}`;
      this.itemsKept.delete(key);
      this.itemsKept.set(key, item);
    }
    while (this.itemsKept.size > KEPT_ITEMS) this.itemsKept.delete(this.itemsKept.keys().next().value!);
  }
}
