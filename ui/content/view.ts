// The one way the screens, the player and the controller read a playlist's
// catalog: counts, categories, windows of rows, items by id, the queue around a
// position and a series' episodes. Where the catalog lives decides the
// implementation: in the page (`PageCatalogView`, over the catalog and its
// `SearchIndex`) or in another process that answers small requests.
//
// Every question has an asynchronous form, which always answers, and a
// synchronous one under `now`, which answers only what is already at hand and
// says `undefined` otherwise; a caller draws what `now` gives and asks the
// asynchronous form for the rest, so no frame waits for an answer.

import type { Catalog, CatalogItem, ItemKind, PlaylistId } from './catalog';
import { guideFactsOf, type CatalogGuideFacts } from './guideSources';
import { DEFAULT_SEARCH_LIMIT, SearchIndex, type CategoryWithCount } from './search';

export type KindCounts = Record<ItemKind, number>;

/** One list of a kind's items, as a screen shows it. */
export type ItemList =
  /** The kind's items in a category, in catalog order; all of the kind when `category` is null. */
  | { kind: ItemKind; category: string | null }
  /** The search's results (at most `DEFAULT_SEARCH_LIMIT`); a blank query gives none. */
  | { kind: ItemKind; query: string }
  /** The items under these ids, in this order; ids the catalog does not have are left out. */
  | { kind: ItemKind; ids: readonly string[] };

/** Rows `offset`… of a list (fewer than asked at its end) and the list's length. */
export interface RowWindow {
  total: number;
  offset: number;
  items: CatalogItem[];
}

/** What the player is handed to zap through: a run of a list and the position of the chosen item in it. */
export interface QueueWindow {
  queue: CatalogItem[];
  index: number;
}

/** The answers already at hand; `undefined` where one must be asked for. */
export interface CatalogAtHand {
  counts(): KindCounts | undefined;
  categories(kind: ItemKind): readonly CategoryWithCount[] | undefined;
  rows(list: ItemList, offset: number, count: number): RowWindow | undefined;
  /** Null when the catalog has no such item. */
  item(kind: ItemKind, id: string): CatalogItem | null | undefined;
  queueAround(list: ItemList, position: number): QueueWindow | undefined;
  episodes(seriesKey: string): CatalogItem[] | undefined;
}

export interface CatalogView {
  /** The playlist the catalog was loaded for; the screens say so when it is not the active one. */
  readonly playlistId: PlaylistId;
  /** How the catalog was loaded: decides whether the Xtream API may be asked about it. */
  readonly via: 'm3u' | 'xtream';
  /** Its guide addresses and catch-up window; absent when the view cannot tell. */
  readonly guide?: CatalogGuideFacts;
  readonly now: CatalogAtHand;
  counts(): Promise<KindCounts>;
  /** The kind's categories in catalog order with their item counts (0 included). */
  categories(kind: ItemKind): Promise<readonly CategoryWithCount[]>;
  rows(list: ItemList, offset: number, count: number): Promise<RowWindow>;
  /** Of several items with the same id, the later one; null when there is none. */
  item(kind: ItemKind, id: string): Promise<CatalogItem | null>;
  /** The items under these ids, in this order, unknown ids left out. */
  items(kind: ItemKind, ids: readonly string[]): Promise<CatalogItem[]>;
  /** A run of the list that holds `position`, for zapping; the whole list where that is cheap. */
  queueAround(list: ItemList, position: number): Promise<QueueWindow>;
  /** The catalog's episodes of a series, in catalog order. */
  episodes(seriesKey: string): Promise<CatalogItem[]>;
  /**
   * Optional work ahead of need, a slice at a time: answers true once nothing
   * is left for the kind. `shouldStop` is asked between slices.
   */
  prepare?(kind: ItemKind, shouldStop: () => boolean): boolean;
}

/** The list a browse screen shows: a search when the query is not blank, else the selection. */
export function isSearch(list: ItemList): list is { kind: ItemKind; query: string } {
  return 'query' in list;
}

// Per kind: every category's items in catalog order, built by one pass over
// the kind's items. The pass may be spread over idle periods (`prepare`) and is
// finished at once when a list is needed before that.
interface GroupsInProgress {
  groups: Map<string, CatalogItem[]>;
  /** For lists made at their final length: how many places are filled so far. */
  filled: Map<string, number>;
  /** Position of the next item of the kind to place; the kind's length when done. */
  next: number;
}

/** Items placed between two checks of `shouldStop`. */
const GROUPING_BATCH = 4096;

const NO_ITEMS: readonly CatalogItem[] = Object.freeze([]);

/** The catalog held in the page: every answer is at hand. */
export class PageCatalogView implements CatalogView {
  readonly playlistId: PlaylistId;
  readonly via: 'm3u' | 'xtream';
  readonly now: CatalogAtHand;
  private readonly index: SearchIndex;
  private readonly grouping = new Map<ItemKind, GroupsInProgress>();
  /** The latest search of each kind, so that windows of one result list search once. */
  private readonly lastSearch = new Map<ItemKind, { query: string; found: CatalogItem[] }>();
  private readonly byIds = new WeakMap<readonly string[], Map<ItemKind, CatalogItem[]>>();
  private readonly episodesOf = new Map<string, CatalogItem[]>();
  private readonly catalog: Catalog;
  private guideFacts: CatalogGuideFacts | undefined;

  constructor(catalog: Catalog) {
    this.catalog = catalog;
    this.playlistId = catalog.playlistId;
    this.via = catalog.via;
    this.index = new SearchIndex(catalog);
    this.now = {
      counts: () => this.counted(),
      categories: (kind) => this.index.categories(kind),
      rows: (list, offset, count) => this.window(list, offset, count),
      item: (kind, id) => this.index.get(kind, id) ?? null,
      queueAround: (list, position) => ({ queue: this.whole(list) as CatalogItem[], index: position }),
      episodes: (seriesKey) => this.episodeList(seriesKey),
    };
  }

  /** Found on first use: one pass over the items. */
  get guide(): CatalogGuideFacts {
    this.guideFacts ??= guideFactsOf(this.catalog);
    return this.guideFacts;
  }

  counts(): Promise<KindCounts> {
    return Promise.resolve(this.counted());
  }

  categories(kind: ItemKind): Promise<readonly CategoryWithCount[]> {
    return Promise.resolve(this.index.categories(kind));
  }

  rows(list: ItemList, offset: number, count: number): Promise<RowWindow> {
    return Promise.resolve(this.window(list, offset, count));
  }

  item(kind: ItemKind, id: string): Promise<CatalogItem | null> {
    return Promise.resolve(this.index.get(kind, id) ?? null);
  }

  items(kind: ItemKind, ids: readonly string[]): Promise<CatalogItem[]> {
    return Promise.resolve(this.itemsOf(kind, ids).slice());
  }

  queueAround(list: ItemList, position: number): Promise<QueueWindow> {
    return Promise.resolve(this.now.queueAround(list, position)!);
  }

  episodes(seriesKey: string): Promise<CatalogItem[]> {
    return Promise.resolve(this.episodeList(seriesKey));
  }

  prepare(kind: ItemKind, shouldStop: () => boolean): boolean {
    const entry = this.groupsEntry(kind);
    const items = this.index.items(kind);
    const { groups, filled } = entry;
    while (entry.next < items.length) {
      const end = Math.min(items.length, entry.next + GROUPING_BATCH);
      for (let i = entry.next; i < end; i++) {
        const item = items[i];
        if (item.cat === undefined) continue;
        const list = groups.get(item.cat);
        if (!list) {
          groups.set(item.cat, [item]);
          continue;
        }
        // Lists of known categories are made at their final length up front, so
        // grouping a large catalog leaves no outgrown copies behind for the collector.
        const at = filled.get(item.cat);
        if (at === undefined) list.push(item);
        else {
          list[at] = item;
          filled.set(item.cat, at + 1);
        }
      }
      entry.next = end;
      if (entry.next < items.length && shouldStop()) return false;
    }
    return true;
  }

  private counted(): KindCounts {
    const i = this.index;
    return { live: i.count('live'), movie: i.count('movie'), series: i.count('series'), episode: i.count('episode') };
  }

  private groupsEntry(kind: ItemKind): GroupsInProgress {
    let entry = this.grouping.get(kind);
    if (!entry) {
      entry = { groups: new Map(), filled: new Map(), next: 0 };
      for (const category of this.index.categories(kind)) {
        if (category.count === 0 || entry.groups.has(category.id)) continue;
        entry.groups.set(category.id, new Array<CatalogItem>(category.count));
        entry.filled.set(category.id, 0);
      }
      this.grouping.set(kind, entry);
    }
    return entry;
  }

  private itemsOf(kind: ItemKind, ids: readonly string[]): CatalogItem[] {
    let kinds = this.byIds.get(ids);
    if (!kinds) {
      kinds = new Map();
      this.byIds.set(ids, kinds);
    }
    let found = kinds.get(kind);
    if (!found) {
      found = [];
      for (const id of ids) {
        const item = this.index.get(kind, id);
        if (item) found.push(item);
      }
      kinds.set(kind, found);
    }
    return found;
  }

  /** The whole list, shared: callers must not change it. */
  private whole(list: ItemList): readonly CatalogItem[] {
    if ('query' in list) {
      if (list.query.trim() === '') return NO_ITEMS;
      const last = this.lastSearch.get(list.kind);
      if (last && last.query === list.query) return last.found;
      const found = this.index.search(list.kind, list.query, DEFAULT_SEARCH_LIMIT);
      this.lastSearch.set(list.kind, { query: list.query, found });
      return found;
    }
    if ('ids' in list) return this.itemsOf(list.kind, list.ids);
    if (list.category === null) return this.index.items(list.kind);
    this.prepare(list.kind, () => false);
    return this.groupsEntry(list.kind).groups.get(list.category) ?? NO_ITEMS;
  }

  private window(list: ItemList, offset: number, count: number): RowWindow {
    const all = this.whole(list);
    const from = Math.max(0, Math.min(all.length, Math.floor(offset)));
    const to = Math.max(from, Math.min(all.length, from + Math.floor(count)));
    return { total: all.length, offset: from, items: all.slice(from, to) };
  }

  private episodeList(seriesKey: string): CatalogItem[] {
    let found = this.episodesOf.get(seriesKey);
    if (!found) {
      found = this.index.items('episode').filter((item) => item.seriesKey === seriesKey);
      this.episodesOf.set(seriesKey, found);
    }
    return found.slice();
  }
}
