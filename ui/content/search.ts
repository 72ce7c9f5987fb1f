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
// name, and both passes jump from hit to hit instead of visiting every item.
// Names whose characters all fit in one byte (nearly all) go into a one-byte
// text, where lower-casing and searching are several times faster than in a
// two-byte one; the few others go into a second, two-byte text, and each pass
// takes the nearer hit of the two texts. For the first pass the one-byte text
// also lists the start of every word, grouped by its first character, so a token
// is looked for only where a word begins with its first character; in the
// two-byte text a token begins a word where it occurs right after a character
// that is neither a letter nor a digit (or at a name's start, where the
// separator stands). Several tokens are intersected by leapfrogging their next
// matching items.

import type { Catalog, CatalogItem, Category, ItemKind } from './catalog';

export const DEFAULT_SEARCH_LIMIT = 300;

const TOKEN_SEPARATOR = /[^\p{L}\p{N}]+/u;
const ASCII_DIGITS = /^[0-9]+$/;
const BEYOND_ONE_BYTE = /[^\0-\xff]/;

const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;

/** 1 for the one-byte characters that are letters or digits. */
const ONE_BYTE_WORD = Uint8Array.from({ length: 256 }, (_, c) => (LETTER_OR_DIGIT.test(String.fromCharCode(c)) ? 1 : 0));

/** Letter-or-digit answers for code points above ASCII, filled as they are met. */
const wideLetterOrDigit = new Map<number, boolean>();

/** Whether the code point ending just before `pos` in `text` is a letter or a digit. */
function letterOrDigitBefore(text: string, pos: number): boolean {
  const c = text.charCodeAt(pos - 1);
  if (c < 256) return ONE_BYTE_WORD[c] === 1;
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


/** Lower-cased names joined by "\n"; name i starts at starts[i]; starts[count] = text.length + 1. */
class NameText {
  readonly count: number;

  constructor(
    readonly text: string,
    readonly starts: Int32Array,
    /** The item of each name, ascending; null when name i is item i. */
    readonly items: Int32Array | null,
  ) {
    this.count = starts.length - 1;
  }

  /** The first name whose item is ≥ item. */
  nameFrom(item: number): number {
    const items = this.items;
    if (items === null) return item;
    let lo = 0;
    let hi = this.count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (items[mid] < item) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  itemOf(name: number): number {
    return this.items === null ? name : this.items[name];
  }

  /** The name whose range holds text offset `pos`. */
  nameAt(pos: number): number {
    const starts = this.starts;
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= pos) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** First name ≥ from with `token` at the start of a word; count when none. */
  nextWordStart(token: string, from: number): number {
    const text = this.text;
    let pos = this.starts[from];
    for (;;) {
      const at = text.indexOf(token, pos);
      if (at < 0) return this.count;
      // The separator "\n" before a name's first character is no letter either.
      if (at === 0 || !letterOrDigitBefore(text, at)) return this.nameAt(at);
      pos = at + 1;
    }
  }

  /** First name ≥ from that contains q; count when none. */
  nextContaining(q: string, from: number): number {
    let pos = this.starts[from];
    for (;;) {
      const at = this.text.indexOf(q, pos);
      if (at < 0) return this.count;
      const i = this.nameAt(at);
      // A hit may only span two names when q itself holds the separator.
      if (at + q.length <= this.starts[i + 1] - 1) return i;
      pos = at + 1;
    }
  }
}

/** A one-byte NameText with the start of every word, grouped by first character. */
class OneByteNameText extends NameText {
  /** Word starts of first character c are wordAt[firstAt[c]] .. wordAt[firstAt[c + 1] - 1], ascending. */
  private readonly firstAt = new Int32Array(257);
  private readonly wordAt: Int32Array;

  constructor(text: string, starts: Int32Array) {
    super(text, starts, null);
    // One pass over the text collects the word starts in order, then a counting
    // sort by first character groups them (each group stays in ascending order).
    // A word start follows a character that is not part of a word, so there are at
    // most (length + 1) / 2 of them: sized for that, the loop needs no growth check,
    // which made it half again as slow.
    // The first character of each word is kept next to its offset, so the sort
    // does not read the text again.
    const length = text.length;
    const found = new Int32Array((length >> 1) + 1);
    const firstChar = new Uint8Array(found.length);
    const firstAt = this.firstAt;
    const word = ONE_BYTE_WORD;
    let count = 0;
    let inWord = 0;
    for (let i = 0; i < length; i++) {
      const c = text.charCodeAt(i);
      const w = word[c];
      if (w > inWord) {
        found[count] = i;
        firstChar[count++] = c;
        firstAt[c + 1]++;
      }
      inWord = w;
    }
    for (let c = 0; c < 256; c++) firstAt[c + 1] += firstAt[c];
    const fill = firstAt.slice(0, 256);
    const wordAt = new Int32Array(count);
    for (let k = 0; k < count; k++) wordAt[fill[firstChar[k]]++] = found[k];
    this.wordAt = wordAt;
  }

  override nextWordStart(token: string, from: number): number {
    const c = token.charCodeAt(0);
    if (c > 255) return this.count;
    const wordAt = this.wordAt;
    const min = this.starts[from];
    let lo = this.firstAt[c];
    let hi = this.firstAt[c + 1];
    const end = hi;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (wordAt[mid] < min) lo = mid + 1;
      else hi = mid;
    }
    // A token is made of letters and digits only, so a match at a word start stays inside that word.
    const text = this.text;
    const single = token.length === 1;
    for (let k = lo; k < end; k++) {
      const at = wordAt[k];
      if (single || text.startsWith(token, at)) return this.nameAt(at);
    }
    return this.count;
  }
}

/** `into` holding `from` at its start. */
function grown<T extends Int32Array | Float64Array>(from: T, into: T): T {
  into.set(from);
  return into;
}

/** Names joined per chunk while they are read, so each name is read from memory once. */
const NAMES_PER_CHUNK = 512;

class KindIndex {
  readonly items: CatalogItem[] = [];
  private narrow = new OneByteNameText('', new Int32Array(1));
  /** The names that need two bytes per character; null when there are none. */
  private wide: NameText | null = null;
  /** Channel number of each item; NaN when it has none. */
  private nums = new Float64Array(0);

  // Filled by `add`, dropped by `seal`.
  private chunk: string[] = [];
  private chunks: string[] = [];
  private startList = new Int32Array(1024);
  private numList = new Float64Array(1024);
  private offset = 0;
  private wideItems: number[] = [];
  private wideNames: string[] = [];

  /**
   * Appends an item. Its name is read here, while the item is at hand: a catalog
   * of 300,000 items is larger than the processor's caches, and reading every
   * item and name a second time later costs about as much as the work itself.
   */
  add(item: CatalogItem): void {
    const i = this.items.length;
    this.items.push(item);
    let name = typeof item.name === 'string' ? item.name : String(item.name ?? '');
    if (BEYOND_ONE_BYTE.test(name)) {
      this.wideItems.push(i);
      this.wideNames.push(name.toLowerCase());
      name = '';
    }
    if (i === this.startList.length) {
      this.startList = grown(this.startList, new Int32Array(i * 2));
      this.numList = grown(this.numList, new Float64Array(i * 2));
    }
    this.startList[i] = this.offset;
    this.offset += name.length + 1;
    this.numList[i] = typeof item.num === 'number' ? item.num : NaN;
    this.chunk.push(name);
    if (this.chunk.length === NAMES_PER_CHUNK) {
      this.chunks.push(this.chunk.join('\n'));
      this.chunk = [];
    }
  }

  seal(): void {
    const n = this.items.length;
    const starts = new Int32Array(n + 1);
    starts.set(this.startList.subarray(0, n));
    starts[n] = this.offset;
    this.nums = this.numList.slice(0, n);
    if (this.chunk.length > 0 || this.chunks.length === 0) this.chunks.push(this.chunk.join('\n'));
    // Lower-casing keeps one-byte characters one byte and the length unchanged, so
    // one call for all names gives the names lower-cased one by one at the same offsets.
    this.narrow = new OneByteNameText(this.chunks.join('\n').toLowerCase(), starts);
    const wideNames = this.wideNames;
    if (wideNames.length > 0) {
      const wideStarts = new Int32Array(wideNames.length + 1);
      let offset = 0;
      for (let j = 0; j < wideNames.length; j++) {
        wideStarts[j] = offset;
        offset += wideNames[j].length + 1;
      }
      wideStarts[wideNames.length] = offset;
      this.wide = new NameText(wideNames.join('\n'), wideStarts, Int32Array.from(this.wideItems));
    }
    this.chunk = [];
    this.chunks = [];
    this.startList = new Int32Array(0);
    this.numList = new Float64Array(0);
    this.wideItems = [];
    this.wideNames = [];
  }

  /**
   * A cursor over the items that match by one rule in both texts: `next(from)`
   * gives the first such item ≥ from (n when none). Each text's answer is kept
   * while it is still ≥ from, so a text without further hits is searched once.
   */
  private cursor(narrowNext: ((from: number) => number) | null, wideNext: (name: number) => number): (from: number) => number {
    const n = this.items.length;
    const wide = this.wide;
    let narrowAt = narrowNext === null ? n : -1;
    let wideAt = wide === null ? n : -1;
    return (from) => {
      if (narrowAt < from) narrowAt = (narrowNext as (from: number) => number)(from);
      if (wideAt < from && wide !== null) {
        const name = wideNext(wide.nameFrom(from));
        wideAt = name < wide.count ? wide.itemOf(name) : n;
      }
      return narrowAt < wideAt ? narrowAt : wideAt;
    };
  }

  search(query: string, limit: number): CatalogItem[] {
    const n = this.items.length;
    const q = query.trim().toLowerCase();
    if (q.length === 0 || limit <= 0 || n === 0) return [];
    const found: number[] = [];
    const matched = new Set<number>();

    const tokens = searchTokens(q);
    if (tokens.length > 0) {
      const narrow = this.narrow;
      const wide = this.wide;
      const cursors = tokens.map((token) =>
        this.cursor(
          (from) => narrow.nextWordStart(token, from),
          (name) => (wide as NameText).nextWordStart(token, name),
        ),
      );
      let cur = 0;
      outer: while (found.length < limit && cur < n) {
        let target = cur;
        let agreed = 0;
        let j = 0;
        while (agreed < tokens.length) {
          const r = cursors[j](target);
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

    // A query with a character beyond one byte can only occur in the two-byte names.
    const narrowToo = !BEYOND_ONE_BYTE.test(q);
    // NaN (no number) equals nothing, so a non-numeric query never matches by number.
    const num = ASCII_DIGITS.test(q) ? Number(q) : NaN;
    const nums = this.nums;
    const narrow = this.narrow;
    const wide = this.wide;
    const containing = this.cursor(
      narrowToo ? (from) => narrow.nextContaining(q, from) : null,
      (name) => (wide as NameText).nextContaining(q, name),
    );
    let nextNum = Number.isNaN(num) ? n : -1;
    let cur = 0;
    while (found.length < limit && cur < n) {
      const nextSub = containing(cur);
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
      index.add(item);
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
