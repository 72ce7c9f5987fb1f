// The rows of one list as a drawing sees them: the rows at hand now, the
// others asked for a page at a time and drawn as placeholders until they come.
// A list asks for what its screen draws and never for the whole list.

import type { CatalogItem } from './catalog';
import type { CatalogView, ItemList } from './view';

/** Rows asked for together. */
export const ROW_PAGE = 200;

/** Read access to a list's rows; `at` answers undefined for a row that has not arrived. */
export interface RowSource<T> {
  readonly length: number;
  at(index: number): T | undefined;
}

export class RowPages {
  /** The list's length; undefined until the first answer. */
  total: number | undefined;
  private readonly pages = new Map<number, CatalogItem[]>();
  private readonly asked = new Set<number>();
  private readonly wanted = new Set<number>();
  private failed = false;
  private closed = false;
  private scheduled = false;

  constructor(
    private readonly view: CatalogView,
    readonly list: ItemList,
    /** Told after rows arrived or the length became known. */
    private readonly onArrive: () => void,
  ) {
    this.take(0, view.now.rows(list, 0, ROW_PAGE));
    if (this.total === undefined) this.want(0);
  }

  /** The row, or undefined when it is not at hand (its page is then wanted). */
  at(index: number): CatalogItem | undefined {
    const page = Math.floor(index / ROW_PAGE);
    const rows = this.pages.get(page);
    if (rows) return rows[index - page * ROW_PAGE];
    if (!this.asked.has(page)) {
      this.take(page, this.view.now.rows(this.list, page * ROW_PAGE, ROW_PAGE));
      const now = this.pages.get(page);
      if (now) return now[index - page * ROW_PAGE];
      this.want(page);
    }
    return undefined;
  }

  /**
   * Asks for every page wanted so far; a failed request is not repeated. Runs
   * by itself once the drawing that wanted the pages has finished, whichever
   * component drew them.
   */
  request(): void {
    if (this.failed || this.closed) return;
    for (const page of this.wanted) {
      this.asked.add(page);
      this.view.rows(this.list, page * ROW_PAGE, ROW_PAGE).then(
        (window) => {
          if (this.closed) return;
          this.take(page, window);
          this.onArrive();
        },
        () => {
          this.failed = true;
        },
      );
    }
    this.wanted.clear();
  }

  private want(page: number): void {
    this.wanted.add(page);
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      this.request();
    });
  }

  /** Later answers are dropped. */
  close(): void {
    this.closed = true;
  }

  /** A snapshot to draw: a new object after every arrival, so memoised lists redraw. */
  source(): RowSource<CatalogItem> {
    return { length: this.total ?? 0, at: (i) => this.at(i) };
  }

  private take(page: number, window: { total: number; items: CatalogItem[] } | undefined): void {
    if (!window) return;
    this.total = window.total;
    this.asked.add(page);
    this.pages.set(page, window.items);
  }
}
