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

import type { Catalog, CatalogItem, Category, ItemKind, PlaylistId } from './catalog';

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

/** Every how many characters the text is sampled to tell common characters and pairs from rare ones. */
const CHARACTER_SAMPLE_STEP = 31;
/**
 * About how much more a hit of the piece that this code must check costs than a
 * place the engine's search passes over by itself (measured on 3 MB of names:
 * 125-170 ns per hit returned to this loop, 23-29 ns per stop inside the search).
 */
const CHECKED_HIT_COST = 6;
/** The longest piece of a query looked for in one call (see `OneByteNameText.nextContaining`). */
const MAX_PIECE = 6;

/** A one-byte NameText with the start of every word, grouped by first character. */
class OneByteNameText extends NameText {
  /** Word starts of first character c are wordAt[firstAt[c]] .. wordAt[firstAt[c + 1] - 1], ascending. */
  private readonly firstAt = new Int32Array(257);
  private readonly wordAt: Int32Array;
  /** The character after the first one of each word in wordAt, in the same order. */
  private readonly secondAt: Uint8Array;
  /** How often each character, and each pair of characters, occurs in a sample of the text (see `nextContaining`). */
  private readonly sampled = new Int32Array(256);
  private readonly sampledPairs = new Int32Array(256 * 256);
  /** The query last searched for, where the piece looked for starts in it, and that piece. */
  private lastQuery = '';
  private anchor = 0;
  private piece = '';

  constructor(text: string, starts: Int32Array) {
    super(text, starts, null);
    // One pass over the text collects the word starts in order, then a counting
    // sort by first character groups them (each group stays in ascending order).
    // A word start follows a character that is not part of a word, so there are at
    // most (length + 1) / 2 of them: sized for that, the loop needs no growth check,
    // which made it half again as slow.
    const length = text.length;
    const found = new Int32Array((length >> 1) + 1);
    const firstAt = this.firstAt;
    const word = ONE_BYTE_WORD;
    let count = 0;
    let inWord = 0;
    for (let i = 0; i < length; i++) {
      const c = text.charCodeAt(i);
      const w = word[c];
      if (w > inWord) {
        found[count++] = i;
        firstAt[c + 1]++;
      }
      inWord = w;
    }
    for (let c = 0; c < 256; c++) firstAt[c + 1] += firstAt[c];
    const fill = firstAt.slice(0, 256);
    const wordAt = new Int32Array(count);
    const secondAt = new Uint8Array(count);
    for (let k = 0; k < count; k++) {
      const at = found[k];
      const to = fill[text.charCodeAt(at)]++;
      wordAt[to] = at;
      // The character after the last one of the text reads as NaN, stored as 0.
      secondAt[to] = text.charCodeAt(at + 1);
    }
    this.wordAt = wordAt;
    this.secondAt = secondAt;
    const sampled = this.sampled;
    const sampledPairs = this.sampledPairs;
    for (let i = 0; i + 1 < length; i += CHARACTER_SAMPLE_STEP) {
      const c = text.charCodeAt(i);
      sampled[c]++;
      sampledPairs[(c << 8) | text.charCodeAt(i + 1)]++;
    }
  }

  /**
   * As the plain search, but looking for a piece of at most six characters of the
   * query, chosen to start where the search is cheapest, and checking the whole
   * query at each hit. The engine's search is fast when the first character it
   * looks for is rare and the pattern is short: measured on 3 MB of names, "bbc"
   * took 0.6 ms but "bbc one" 4.6 ms (patterns of 7 or more characters are
   * searched another way), and " one" 4.7 ms (a common first character). A piece
   * that leaves out the query's start makes hits that this loop must check, so its
   * start is weighed by how often its first character occurs (places the engine
   * passes over) and how often its first two occur (hits to check), from samples
   * of the text. Hits come in the same order, so the first name found is the same.
   */
  override nextContaining(q: string, from: number): number {
    if (q !== this.lastQuery) {
      // The piece has at least two characters, so that the engine, not this loop,
      // passes over the places where only its first one matches.
      let anchor = 0;
      let best = Infinity;
      for (let k = 0; k < q.length - 1 || k === 0; k++) {
        const c = q.charCodeAt(k);
        const checked = k === 0 && q.length <= MAX_PIECE ? 0 : this.sampledPairs[(c << 8) | q.charCodeAt(k + 1)];
        const cost = this.sampled[c] + CHECKED_HIT_COST * checked;
        if (cost < best) {
          best = cost;
          anchor = k;
        }
      }
      this.lastQuery = q;
      this.anchor = anchor;
      this.piece = q.slice(anchor, anchor + MAX_PIECE);
    }
    const anchor = this.anchor;
    if (anchor === 0 && q.length <= MAX_PIECE) return super.nextContaining(q, from);
    const text = this.text;
    const starts = this.starts;
    const piece = this.piece;
    let pos = starts[from] + anchor;
    for (;;) {
      const hit = text.indexOf(piece, pos);
      if (hit < 0) return this.count;
      const at = hit - anchor;
      if (text.startsWith(q, at)) {
        const i = this.nameAt(at);
        // A hit may only span two names when q itself holds the separator.
        if (at + q.length <= starts[i + 1] - 1) return i;
      }
      pos = hit + 1;
    }
  }

  /**
   * `nextWordStart` of one token for calls whose `from` does not decrease, as in
   * the leapfrog of the first pass: each call goes on from where the last one
   * stopped, galloping over the token's group and over the name offsets instead
   * of searching them whole again (a query such as "the silent river" makes
   * thousands of such calls).
   */
  wordCursor(token: string): (from: number) => number {
    const c = token.charCodeAt(0);
    if (c > 255) return () => this.count;
    const { text, starts, wordAt, secondAt, count } = this;
    const first = this.firstAt[c];
    const end = this.firstAt[c + 1];
    const second = token.length > 1 ? token.charCodeAt(1) : -1;
    /** No word start of the group before k can be the answer to a later call. */
    let k = first;
    let lastFrom = 0;
    return (from) => {
      if (from < lastFrom) k = first;
      lastFrom = from;
      k = lowerBound(wordAt, k, end, starts[from]);
      if (second >= 0) {
        // The second character is compared first, from a table read in order:
        // most words of a group differ there, and a miss then neither reads the
        // text nor makes a call. A token is made of letters and digits only, so a
        // match at a word start stays inside that word.
        while (k < end && !(secondAt[k] === second && text.startsWith(token, wordAt[k]))) k++;
      }
      if (k >= end) return count;
      return lowerBound(starts, from + 1, count + 1, wordAt[k] + 1) - 1;
    };
  }
}

/**
 * The first index i in lo..end-1 with sorted[i] ≥ min (end when none), for an
 * ascending array: galloping from lo, so an answer near lo is found in a few steps.
 */
function lowerBound(sorted: Int32Array, lo: number, end: number, min: number): number {
  let hi = lo;
  let step = 1;
  while (hi < end && sorted[hi] < min) {
    lo = hi + 1;
    hi = lo + step;
    step <<= 1;
  }
  if (hi > end) hi = end;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] < min) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

class KindIndex {
  readonly items: CatalogItem[] = [];
  private narrow = new OneByteNameText('', new Int32Array(1));
  /** The names that need two bytes per character; null when there are none. */
  private wide: NameText | null = null;
  /** Channel number of each item; NaN when it has none. */
  private nums = new Float64Array(0);

  seal(): void {
    const n = this.items.length;
    const names = new Array<string>(n);
    const starts = new Int32Array(n + 1);
    const nums = new Float64Array(n);
    const wideItems: number[] = [];
    const wideNames: string[] = [];
    let offset = 0;
    for (let i = 0; i < n; i++) {
      const item = this.items[i];
      let name = typeof item.name === 'string' ? item.name : String(item.name ?? '');
      if (BEYOND_ONE_BYTE.test(name)) {
        wideItems.push(i);
        wideNames.push(name.toLowerCase());
        name = '';
      }
      names[i] = name;
      starts[i] = offset;
      offset += name.length + 1;
      nums[i] = typeof item.num === 'number' ? item.num : NaN;
    }
    starts[n] = offset;
    this.nums = nums;
    // Lower-casing keeps one-byte characters one byte and the length unchanged, so
    // one call for all names gives the names lower-cased one by one at the same offsets.
    this.narrow = new OneByteNameText(names.join('\n').toLowerCase(), starts);
    if (wideNames.length > 0) {
      const wideStarts = new Int32Array(wideNames.length + 1);
      offset = 0;
      for (let j = 0; j < wideNames.length; j++) {
        wideStarts[j] = offset;
        offset += wideNames[j].length + 1;
      }
      wideStarts[wideNames.length] = offset;
      this.wide = new NameText(wideNames.join('\n'), wideStarts, Int32Array.from(wideItems));
    }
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
      const cursors = tokens.map((token) => this.cursor(narrow.wordCursor(token), (name) => (wide as NameText).nextWordStart(token, name)));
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
    const containing = this.cursor(narrowToo ? (from) => narrow.nextContaining(q, from) : null, (name) =>
      (wide as NameText).nextContaining(q, name),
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
      index.items.push(item);
    }
    for (const index of this.kinds.values()) index.seal();
  }

  /** The playlist whose catalog this is. */
  get playlistId(): PlaylistId {
    return this.catalog.playlistId;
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
      cached = this.catalog.categories.filter((c) => c.kind === kind).map((c) => ({ ...c, count: counts.get(c.id) ?? 0 }));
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
