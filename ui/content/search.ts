// Read access to one catalog for the screens: items by kind, lookups by id,
// category counts, and the two-pass name search.
//
// Search semantics (per kind, items in catalog order, at most `limit` results):
//  1. q = query trimmed and lower-cased; empty q gives nothing. Tokens are the runs
//     of Unicode letters and digits in q.
//  2. First pass (only with tokens): an item matches when every token begins some
//     word (run of letters and digits) of its lower-cased name.
//  3. Second pass: any other item whose lower-cased name contains q, or, when q is
//     ASCII digits only, whose `num` equals that number.
//  4. First-pass matches, then second-pass matches.
//
// To answer in a few milliseconds over a million names, each kind keeps its
// lower-cased names joined by "\n" in one string with the start offset of each
// name. Both passes jump from hit to hit with the engine's native `indexOf`
// instead of visiting every item: a token begins a word exactly where it occurs
// right after a character that is neither a letter nor a digit (or at a name's
// start, where the separator stands), and several tokens are intersected by
// leapfrogging their next matching items. (Searching for " " + token instead is
// many times slower: the engine stops at every space.)

import type { Catalog, CatalogItem, Category, ItemKind } from './catalog';

export const DEFAULT_SEARCH_LIMIT = 300;

const TOKEN_SEPARATOR = /[^\p{L}\p{N}]+/u;
const ASCII_DIGITS = /^[0-9]+$/;

const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;

/** Letter-or-digit answers for code points above ASCII, filled as they are met. */
const wideLetterOrDigit = new Map<number, boolean>();

/** Whether the code point ending just before `pos` in `text` is a letter or a digit. */
function letterOrDigitBefore(text: string, pos: number): boolean {
  const c = text.charCodeAt(pos - 1);
  if (c < 128) return (c >= 97 && c <= 122) || (c >= 48 && c <= 57) || (c >= 65 && c <= 90);
  let code = c;
  let char = text[pos - 1];
  if (c >= 0xdc00 && c <= 0xdfff && pos >= 2) {
    const high = text.charCodeAt(pos - 2);
    if (high >= 0xd800 && high <= 0xdbff) {
      code = ((high - 0xd800) << 10) + (c - 0xdc00) + 0x10000;
      char = text.slice(pos - 2, pos);
    }
  }
  let answer = wideLetterOrDigit.get(code);
  if (answer === undefined) {
    answer = LETTER_OR_DIGIT.test(char);
    wideLetterOrDigit.set(code, answer);
  }
  return answer;
}

export function searchTokens(q: string): string[] {
  return q.split(TOKEN_SEPARATOR).filter((t) => t.length > 0);
}

class KindIndex {
  readonly items: CatalogItem[] = [];
  private text = '';

  /** starts[i] is the offset of item i's name in `text`; starts[n] = text.length + 1. */
  private starts = new Int32Array(1);
  /** Channel number of each item; NaN when it has none. */
  private nums = new Float64Array(0);

  seal(): void {
    const n = this.items.length;
    const names = new Array<string>(n);
    const starts = new Int32Array(n + 1);
    const nums = new Float64Array(n);
    let offset = 0;
    for (let i = 0; i < n; i++) {
      const item = this.items[i];
      const name = typeof item.name === 'string' ? item.name : String(item.name ?? '');
      names[i] = name;
      starts[i] = offset;
      offset += name.length + 1;
      nums[i] = typeof item.num === 'number' ? item.num : NaN;
    }
    this.nums = nums;
    starts[n] = offset;
    // One lower-casing of all names at once is much cheaper than one per name. It
    // equals the names lower-cased one by one: the only context-dependent mapping
    // (final sigma) does not look across the line feed. When some character lowers
    // to a different length the offsets no longer fit, and names are done one by one.
    const joined = names.join('\n');
    let lower = joined.toLowerCase();
    if (lower.length !== joined.length) {
      offset = 0;
      for (let i = 0; i < n; i++) {
        names[i] = names[i].toLowerCase();
        starts[i] = offset;
        offset += names[i].length + 1;
      }
      starts[n] = offset;
      lower = names.join('\n');
    }
    this.text = lower;
    this.starts = starts;

  }

  /** The item whose name range holds text offset `pos`. */
  private itemAt(pos: number): number {
    let lo = 0;
    let hi = this.items.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= pos) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** First item ≥ from with `token` at the start of a word of its name; n when none. */
  private nextWordStart(token: string, from: number): number {
    const text = this.text;
    let pos = this.starts[from];
    for (;;) {
      const at = text.indexOf(token, pos);
      if (at < 0) return this.items.length;
      // The item separator "\n" before a name's first character is no letter either.
      if (at === 0 || !letterOrDigitBefore(text, at)) return this.itemAt(at);
      pos = at + 1;
    }
  }

  /** First item ≥ from whose name contains q; n when none. */
  private nextContaining(q: string, from: number): number {
    const n = this.items.length;
    let pos = this.starts[from];
    for (;;) {
      const at = this.text.indexOf(q, pos);
      if (at < 0) return n;
      const i = this.itemAt(at);
      // A hit may only span two names when q itself holds the separator.
      if (at + q.length <= this.starts[i + 1] - 1) return i;
      pos = at + 1;
    }
  }

  search(query: string, limit: number): CatalogItem[] {
    const n = this.items.length;
    const q = query.trim().toLowerCase();
    if (q.length === 0 || limit <= 0 || n === 0) return [];
    const found: number[] = [];
    const matched = new Set<number>();

    const tokens = searchTokens(q);
    if (tokens.length > 0) {
      // Cached next match per token: valid while it is ≥ the item asked from.
      const next = new Array<number>(tokens.length).fill(-1);
      const nextFor = (j: number, from: number) => {
        if (next[j] < from) next[j] = this.nextWordStart(tokens[j], from);
        return next[j];
      };
      let cur = 0;
      outer: while (found.length < limit && cur < n) {
        let target = cur;
        let agreed = 0;
        let j = 0;
        while (agreed < tokens.length) {
          const r = nextFor(j, target);
          if (r >= n) break outer;
          if (r === target) agreed++;
          else {
            target = r;
            agreed = 1;
          }
          j = (j + 1) % tokens.length;
        }
        found.push(target);
        matched.add(target);
        cur = target + 1;
      }
    }

    // NaN (no number) equals nothing, so a non-numeric query never matches by number.
    const num = ASCII_DIGITS.test(q) ? Number(q) : NaN;
    const nums = this.nums;
    let nextSub = -1;
    let nextNum = Number.isNaN(num) ? n : -1;
    let cur = 0;
    while (found.length < limit && cur < n) {
      if (nextSub < cur) nextSub = this.nextContaining(q, cur);
      if (nextNum < cur) {
        nextNum = cur;
        while (nextNum < n && nums[nextNum] !== num) nextNum++;
      }
      const i = Math.min(nextSub, nextNum);
      if (i >= n) break;
      if (!matched.has(i)) found.push(i);
      cur = i + 1;
    }
    return found.map((i) => this.items[i]);
  }
}

export interface CategoryWithCount extends Category {
  count: number;
}

/** Built once per catalog; the catalog must not change afterwards. */
export class SearchIndex {
  private readonly catalog: Catalog;
  private readonly kinds = new Map<ItemKind, KindIndex>();
  /** Items by id, one map per kind (the later of two equal ids wins); built on first lookup. */
  private readonly byId = new Map<ItemKind, Map<string, CatalogItem>>();
  private readonly categoryCache = new Map<ItemKind, CategoryWithCount[]>();

  constructor(catalog: Catalog) {
    this.catalog = catalog;
    let lastKind: ItemKind | undefined;
    let index: KindIndex | undefined;
    for (const item of catalog.items) {
      if (item.kind !== lastKind || !index) {
        lastKind = item.kind;
        index = this.kinds.get(item.kind);
        if (!index) {
          index = new KindIndex();
          this.kinds.set(item.kind, index);
        }
      }
      index.items.push(item);
    }
    for (const index of this.kinds.values()) index.seal();
  }

  items(kind: ItemKind): readonly CatalogItem[] {
    return this.kinds.get(kind)?.items ?? [];
  }

  count(kind: ItemKind): number {
    return this.kinds.get(kind)?.items.length ?? 0;
  }

  /** The item under kind and id; of several with the same id, the later one. */
  get(kind: ItemKind, id: string): CatalogItem | undefined {
    let ids = this.byId.get(kind);
    if (!ids) {
      ids = new Map();
      for (const item of this.items(kind)) ids.set(item.id, item);
      this.byId.set(kind, ids);
    }
    return ids.get(id);
  }

  /** The catalog's categories of a kind, in catalog order, with their item counts (0 included). */
  categories(kind: ItemKind): CategoryWithCount[] {
    let cached = this.categoryCache.get(kind);
    if (!cached) {
      const counts = new Map<string, number>();
      for (const item of this.items(kind)) {
        if (item.cat !== undefined) counts.set(item.cat, (counts.get(item.cat) ?? 0) + 1);
      }
      cached = this.catalog.categories
        .filter((c) => c.kind === kind)
        .map((c) => ({ ...c, count: counts.get(c.id) ?? 0 }));
      this.categoryCache.set(kind, cached);
    }
    return cached;
  }

  /** All items of the kind when categoryId is null, else those in that category. */
  inCategory(kind: ItemKind, categoryId: string | null): CatalogItem[] {
    const items = this.items(kind);
    return categoryId === null ? items.slice() : items.filter((item) => item.cat === categoryId);
  }

  search(kind: ItemKind, query: string, limit: number = DEFAULT_SEARCH_LIMIT): CatalogItem[] {
    return this.kinds.get(kind)?.search(query, limit) ?? [];
  }
}
