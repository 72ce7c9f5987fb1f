// Extended-M3U parser: pairs each "#EXTINF" line with the address line after it,
// reads the handful of attributes the catalog needs with plain string searches,
// and classifies the entry as a live channel, a movie or a series episode.
// Built for files of a million entries: one pass per line, no attribute tables,
// entries handed to the callback instead of collected.

import { acceptHttpUrl } from './fields';

export type M3uKind = 'live' | 'movie' | 'episode';

export interface M3uEntry {
  name: string;
  url: string;
  logo?: string;
  group?: string;
  tvgId?: string;
  number?: number;
  kind: M3uKind;
  seriesName?: string;
  season?: number;
  episode?: number;
  /** Four digits, from the first "(19xx)" or "(20xx)" in the name. */
  year?: string;
  /** `catchup-days` when it is a whole number of at least 1, at most `MAX_ARCHIVE_DAYS`. */
  archiveDays?: number;
  /** `catchup` (the mode, as written) and `catchup-source`. */
  catchup?: M3uCatchup;
}

export interface M3uCatchup {
  mode: string;
  source?: string;
}

/** Longest catch-up window an entry may claim, in days; larger claims are cut to it. */
export const MAX_ARCHIVE_DAYS = 365;

/** Container extensions that make an address a movie or episode file (lower case). */
export const VIDEO_EXTENSIONS: ReadonlySet<string> = new Set(['mp4', 'mkv', 'avi', 'mov', 'm4v', 'wmv', 'flv', 'webm', 'mpg', 'mpeg']);

const HASH = 35; // '#'
const QUOTE = 34; // '"'
const COMMA = 44; // ','

/**
 * Whether `String.prototype.trim` removes the code unit `c`: ECMAScript white space
 * (tab, vertical tab, form feed, space, no-break space, byte-order mark, the Zs
 * separators) and the line terminators.
 */
export function isTrimmed(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

/**
 * Shortest substrings the engine copies instead of pointing into their source
 * (V8's sliced strings start at 13 characters).
 */
const MIN_SLICED = 13;

/**
 * `text.slice(start, end)` as a string of its own. V8 represents a longer substring
 * as a view that keeps the whole source alive; a catalog keeps entry strings far
 * longer than the downloaded text, so every string an entry holds is copied.
 * Joining an array builds a fresh flat string in every engine version measured
 * (node 20 and Chromium 156); joining with "+" and reading a character, or a
 * single slice of a joined string, leaves a view of the source in Chromium.
 */
export function ownSlice(text: string, start: number, end: number): string {
  if (end - start < MIN_SLICED) return text.slice(start, end);
  return [text.slice(start, start + 1), text.slice(start + 1, end)].join('');
}

/** The pieces joined into one fresh flat string (see `ownSlice`). */
export function joinOwn(pieces: string[]): string {
  return pieces.join('');
}

/** `s` as a string of its own (see `ownSlice`). */
export function own(s: string): string {
  return s.length < MIN_SLICED ? s : ownSlice(s, 0, s.length);
}

export class M3uParser {
  /** True once any line beginning with "#EXTM3U" was read, anywhere in the file. */
  headerSeen = false;
  /**
   * Guide addresses of the "#EXTM3U" lines: each line's `url-tvg` then its
   * `x-tvg-url`, split at commas, trimmed, http(s) ones only, first of equals kept.
   */
  readonly guideUrls: string[] = [];
  /**
   * The pending "#EXTINF" line: characters infoStart..infoEnd of infoText (trimmed);
   * infoStart is -1 when none is pending. Kept as a range so that a line read from
   * a large decoded block is not cut out unless it pairs with an address.
   */
  private infoText = '';
  private infoStart = -1;
  private infoEnd = 0;
  private pendingGroup: string | null = null;
  /** Group names met so far, each as a string of its own, so entries share them (see `group`). */
  private readonly groups = new Map<number, string[]>();
  private readonly onEntry: (entry: M3uEntry) => void;

  constructor(onEntry: (entry: M3uEntry) => void) {
    this.onEntry = onEntry;
  }

  /** Processes one line (without its line feed); calls onEntry at most once. */
  feed(line: string): void {
    this.feedRange(line, 0, line.length);
  }

  /**
   * Processes the line made of characters start..end of `text` (no line feed
   * inside), exactly as `feed(text.slice(start, end))` would, without cutting it
   * out. Entry strings never share storage with `text`.
   */
  feedRange(text: string, start: number, end: number): void {
    // Trimming also removes a leading byte-order mark (it is white space to trim).
    while (start < end && isTrimmed(text.charCodeAt(start))) start++;
    while (end > start && isTrimmed(text.charCodeAt(end - 1))) end--;
    if (start === end) return;
    if (text.charCodeAt(start) === HASH) {
      // Directive prefixes are case-sensitive: "#extinf" is an ordinary comment.
      const length = end - start;
      if (length >= 7 && text.startsWith('#EXT', start)) {
        if (text.startsWith('M3U', start + 4)) {
          this.headerSeen = true;
          this.headerGuides(text, start, end);
        } else if (text.startsWith('INF', start + 4)) {
          this.infoText = text;
          this.infoStart = start;
          this.infoEnd = end;
        } else if (length >= 8 && text.startsWith('GRP:', start + 4)) {
          this.pendingGroup = trimmedRange(text, start + 8, end) ? this.group(text, rangeStart, rangeEnd) : '';
        }
      }
      return;
    }
    const infoStart = this.infoStart;
    const info = this.infoText;
    const group = this.pendingGroup;
    this.infoText = '';
    this.infoStart = -1;
    this.pendingGroup = null;
    if (infoStart >= 0) this.onEntry(this.entryFrom(info, infoStart, this.infoEnd, ownSlice(text, start, end), group || undefined));
  }

  private headerGuides(text: string, start: number, end: number): void {
    scanAttributes(text, start, end);
    for (const key of [Attr.UrlTvg, Attr.XTvgUrl]) {
      if (!valueRange(text, attrAt[key], end)) continue;
      const value = text.slice(rangeStart, rangeEnd);
      for (const part of value.split(',')) {
        if (!trimmedRange(part, 0, part.length)) continue;
        const address = part.slice(rangeStart, rangeEnd);
        if (acceptHttpUrl(address) !== undefined && !this.guideUrls.includes(address)) this.guideUrls.push(own(address));
      }
    }
  }

  /**
   * The shared copy of the group name text[start..end), found without cutting the
   * name out: candidates are bucketed by a hash of all their characters, so even
   * a file with a new group on every entry costs one bucket check per entry.
   */
  private group(text: string, start: number, end: number): string {
    let key = end - start;
    for (let i = start; i < end; i++) key = Math.imul(key ^ text.charCodeAt(i), 0x01000193);
    let bucket = this.groups.get(key);
    if (bucket === undefined) {
      bucket = [];
      this.groups.set(key, bucket);
    }
    for (const name of bucket) {
      if (name.length === end - start && text.startsWith(name, start)) return name;
    }
    const name = ownSlice(text, start, end);
    bucket.push(name);
    return name;
  }

  private entryFrom(info: string, start: number, end: number, url: string, pendingGroup: string | undefined): M3uEntry {
    scanAttributes(info, start, end);

    let name = '';
    const nameAt = displayNameStart(info, start, end);
    if (nameAt >= 0 && trimmedRange(info, nameAt, end)) name = ownSlice(info, rangeStart, rangeEnd);
    if (name.length === 0) {
      if (valueRange(info, attrAt[Attr.TvgName], end)) name = ownSlice(info, rangeStart, rangeEnd);
      else {
        name = own(url.slice(url.lastIndexOf('/') + 1));
        if (name.length === 0) name = url;
      }
    }

    const group = valueRange(info, attrAt[Attr.GroupTitle], end) ? this.group(info, rangeStart, rangeEnd) : pendingGroup;
    const logo =
      valueRange(info, attrAt[Attr.TvgLogo], end) && info.startsWith('http', rangeStart) && rangeEnd - rangeStart >= 4
        ? ownSlice(info, rangeStart, rangeEnd)
        : undefined;
    // A tvg-chno with a value wins even when it is not a number; an empty one counts as absent.
    let number: number | undefined;
    if (valueRange(info, attrAt[Attr.TvgChno], end) || valueRange(info, attrAt[Attr.ChannelNumber], end)) {
      number = digitsValue(info, rangeStart, rangeEnd);
    }
    const tvgId = valueRange(info, attrAt[Attr.TvgId], end) ? ownSlice(info, rangeStart, rangeEnd) : undefined;
    let archiveDays: number | undefined;
    if (valueRange(info, attrAt[Attr.CatchupDays], end)) {
      const days = digitsValue(info, rangeStart, rangeEnd);
      if (days !== undefined && days >= 1) archiveDays = Math.min(days, MAX_ARCHIVE_DAYS);
    }
    let catchup: M3uCatchup | undefined;
    if (valueRange(info, attrAt[Attr.Catchup], end)) {
      catchup = { mode: ownSlice(info, rangeStart, rangeEnd), source: undefined };
      if (valueRange(info, attrAt[Attr.CatchupSource], end)) catchup.source = ownSlice(info, rangeStart, rangeEnd);
    }

    let pathEnd = url.indexOf('?');
    if (pathEnd < 0) pathEnd = url.length;
    const isVideo = hasVideoExtension(url, pathEnd);

    let kind: M3uKind = 'live';
    let seriesName: string | undefined;
    let season: number | undefined;
    let episode: number | undefined;
    const inSeries = inPath(SERIES_PATH, url, pathEnd);
    const mark = (inSeries || isVideo) && findEpisodeMark(name);
    if (inSeries || (mark && isVideo)) {
      kind = 'episode';
      if (mark) {
        const before = stripSeriesEdges(name.slice(0, markAt));
        seriesName = before.length > 0 ? own(before) : (group ?? name);
        season = markSeason;
        episode = markEpisode;
      } else {
        seriesName = group ?? name;
      }
    } else if (isVideo || inPath(MOVIE_PATH, url, pathEnd)) {
      kind = 'movie';
    }

    const year = yearIn(name);
    // One shape for every entry (absent fields hold undefined).
    // Catch-up belongs to live channels only.
    if (kind !== 'live') {
      archiveDays = undefined;
      catchup = undefined;
    }
    return { name, url, logo, group, tvgId, number, kind, seriesName, season, episode, year, archiveDays, catchup };
  }
}

/**
 * Feeds `text` line by line: lines end at each line feed; a carriage return just
 * before it is removed by the parser's trim, a lone carriage return ends nothing.
 */
export function feedText(parser: M3uParser, text: string): void {
  feedLines(parser, text, 0, text.length);
  forgetLastRegExpInput();
}

const LF = 10;
/** Bytes decoded in one call at first; ends are moved to the next line feed. */
const BLOCK_BYTES = 4096;

/**
 * Feeds the lines of a UTF-8 file given as bytes, with the same result as decoding
 * the whole file and feeding its text: a line feed byte never occurs inside a
 * multi-byte sequence, so runs of whole lines can be decoded apart (invalid
 * sequences still become U+FFFD, and a byte-order mark at a line start is removed
 * by the parser's trim anyway).
 *
 * Why not one text: the engine stores a string with two bytes per character as
 * soon as one character needs it, and every substring inherits that. A single
 * non-Latin-1 channel name would double the memory of every name and address in
 * the catalog and slow down lower-casing. Here a block that decodes to as many
 * characters as it has bytes (pure ASCII, the usual case) is fed whole; any other
 * block is halved at a line feed until its halves decode that way or are single
 * lines, so only the lines that need two bytes per character get them, at a few
 * extra decoder calls per such line.
 */
export function feedBytes(parser: M3uParser, bytes: Uint8Array): void {
  const decoder = new TextDecoder('utf-8');
  const total = bytes.length;
  let start = 0;
  while (start < total) {
    let blockEnd = start + BLOCK_BYTES >= total ? total : bytes.indexOf(LF, start + BLOCK_BYTES);
    if (blockEnd < 0) blockEnd = total;
    feedDecoded(parser, decoder, bytes, start, blockEnd);
    start = blockEnd + 1;
  }
  forgetLastRegExpInput();
}

/** Feeds the whole lines in bytes start..end (end is a line feed or the end of the file). */
function feedDecoded(parser: M3uParser, decoder: TextDecoder, bytes: Uint8Array, start: number, end: number): void {
  const text = decoder.decode(bytes.subarray(start, end));
  if (text.length === end - start) {
    feedLines(parser, text, 0, text.length);
    return;
  }
  // Halve at the line feed nearest the middle; a single line is fed as decoded.
  const middle = start + ((end - start) >> 1);
  let cut = bytes.indexOf(LF, middle);
  if (cut < 0 || cut >= end) {
    cut = bytes.lastIndexOf(LF, middle);
    if (cut < start) {
      feedLines(parser, text, 0, text.length);
      return;
    }
  }
  feedDecoded(parser, decoder, bytes, start, cut);
  feedDecoded(parser, decoder, bytes, cut + 1, end);
}

function feedLines(parser: M3uParser, text: string, start: number, end: number): void {
  while (start < end) {
    let lineEnd = text.indexOf('\n', start);
    if (lineEnd < 0 || lineEnd > end) lineEnd = end;
    if (lineEnd > start) parser.feedRange(text, start, lineEnd);
    start = lineEnd + 1;
  }
}

/**
 * The engine remembers the input of the last successful regular expression match
 * (for the legacy RegExp.lastMatch); a line cut from the text would keep the whole
 * text alive behind it. A match on an empty text replaces it.
 */
export function forgetLastRegExpInput(): void {
  /^/.test('');
}

const enum Attr {
  TvgId,
  TvgName,
  TvgLogo,
  TvgChno,
  ChannelNumber,
  GroupTitle,
  Catchup,
  CatchupSource,
  CatchupDays,
  UrlTvg,
  XTvgUrl,
  Count,
}

/** Start of the value (just after "=") of each attribute's first occurrence; -1 when absent. */
const attrAt = new Int32Array(Attr.Count);

/** Whether `key` (lower case) ends just before `eq` in s, at or after `from`, ignoring ASCII case. */
function keyBefore(s: string, eq: number, from: number, key: string): boolean {
  const at = eq - key.length;
  if (at < from) return false;
  for (let k = 0; k < key.length; k++) {
    let c = s.charCodeAt(at + k);
    if (c >= 65 && c <= 90) c += 32;
    if (c !== key.charCodeAt(k)) return false;
  }
  return true;
}

function found(key: Attr, eq: number): void {
  if (attrAt[key] < 0) attrAt[key] = eq + 1;
}

/**
 * Finds the first occurrence of each attribute key followed by "=" in s[start..end),
 * ignoring case, by looking at what stands before each "=". (Only ASCII letters
 * fold: "/i" matching without the Unicode flag folds no other letter to them.)
 */
function scanAttributes(s: string, start: number, end: number): void {
  attrAt.fill(-1);
  let eq = s.indexOf('=', start);
  while (eq >= 0 && eq < end) {
    let c = s.charCodeAt(eq - 1);
    if (c >= 65 && c <= 90) c += 32;
    if (c === 100 /* d */) {
      if (keyBefore(s, eq, start, 'tvg-id')) found(Attr.TvgId, eq);
    } else if (c === 101 /* e */) {
      if (keyBefore(s, eq, start, 'tvg-name')) found(Attr.TvgName, eq);
      else if (keyBefore(s, eq, start, 'group-title')) found(Attr.GroupTitle, eq);
      else if (keyBefore(s, eq, start, 'catchup-source')) found(Attr.CatchupSource, eq);
    } else if (c === 111 /* o */) {
      if (keyBefore(s, eq, start, 'tvg-logo')) found(Attr.TvgLogo, eq);
      else if (keyBefore(s, eq, start, 'tvg-chno')) found(Attr.TvgChno, eq);
    } else if (c === 114 /* r */) {
      if (keyBefore(s, eq, start, 'channel-number')) found(Attr.ChannelNumber, eq);
    } else if (c === 112 /* p */) {
      if (keyBefore(s, eq, start, 'catchup')) found(Attr.Catchup, eq);
    } else if (c === 115 /* s */) {
      if (keyBefore(s, eq, start, 'catchup-days')) found(Attr.CatchupDays, eq);
    } else if (c === 103 /* g */) {
      if (keyBefore(s, eq, start, 'url-tvg')) found(Attr.UrlTvg, eq);
    } else if (c === 108 /* l */) {
      if (keyBefore(s, eq, start, 'x-tvg-url')) found(Attr.XTvgUrl, eq);
    }
    eq = s.indexOf('=', eq + 1);
  }
}

/** Result of `trimmedRange` and `valueRange`. */
let rangeStart = 0;
let rangeEnd = 0;

/** Sets rangeStart..rangeEnd to s[start..end) trimmed; false when that is empty. */
function trimmedRange(s: string, start: number, end: number): boolean {
  while (start < end && isTrimmed(s.charCodeAt(start))) start++;
  while (end > start && isTrimmed(s.charCodeAt(end - 1))) end--;
  rangeStart = start;
  rangeEnd = end;
  return end > start;
}

/**
 * Sets rangeStart..rangeEnd to the value of the attribute whose value starts at
 * `start` (-1: absent) in a line ending at `end`. Quoted values run to the next
 * quote (or the line's end); unquoted ones stop at the first space and, within
 * that, the first comma. Trimmed; false when absent or empty.
 */
function valueRange(s: string, start: number, end: number): boolean {
  if (start < 0 || start >= end) return false;
  let stop: number;
  if (s.charCodeAt(start) === QUOTE) {
    stop = s.indexOf('"', start + 1);
    if (stop < 0 || stop > end) stop = end;
    start++;
  } else {
    stop = s.indexOf(' ', start);
    if (stop < 0 || stop > end) stop = end;
    const comma = s.indexOf(',', start);
    if (comma >= 0 && comma < stop) stop = comma;
  }
  return trimmedRange(s, start, stop);
}

/** The number s[start..end) stands for when it is made only of the digits 0–9. */
function digitsValue(s: string, start: number, end: number): number | undefined {
  let value = 0;
  for (let i = start; i < end; i++) {
    const d = s.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return undefined;
    value = value * 10 + d;
  }
  // Up to 15 digits the running value is exact; longer ones are rounded as Number does.
  return end - start <= 15 ? value : Number(s.slice(start, end));
}

/**
 * Where the display name starts in the "#EXTINF" line s[start..end): just after the
 * first comma outside double quotes; -1 when there is none. Taking the first such
 * comma keeps titles that hold commas whole ("Crouching Tiger, Hidden Dragon
 * (2000)"); quoted attribute values never split it.
 */
function displayNameStart(s: string, start: number, end: number): number {
  let inQuotes = false;
  let from = start;
  for (;;) {
    const comma = s.indexOf(',', from);
    if (comma < 0 || comma >= end) return -1;
    let quote = s.indexOf('"', from);
    while (quote >= 0 && quote < comma) {
      inQuotes = !inQuotes;
      quote = s.indexOf('"', quote + 1);
    }
    if (!inQuotes) return comma + 1;
    from = comma + 1;
  }
}

/** The display name of an "#EXTINF" line: the text after the first comma outside quotes, trimmed, or empty. */
export function m3uDisplayName(line: string): string {
  const at = displayNameStart(line, 0, line.length);
  return at >= 0 && trimmedRange(line, at, line.length) ? line.slice(rangeStart, rangeEnd) : '';
}

/** Extension keys (see `extensionKey`) of the video file extensions. */
const VIDEO_EXTENSION_KEYS: ReadonlySet<number> = new Set([...VIDEO_EXTENSIONS].map((e) => extensionKey(e, 0, e.length)));

/** The characters s[start..end) (at most 5) folded to ASCII lower case and packed into one number; -1 when one is not ASCII. */
function extensionKey(s: string, start: number, end: number): number {
  let key = 0;
  for (let i = start; i < end; i++) {
    let c = s.charCodeAt(i);
    if (c >= 128) return -1;
    if (c >= 65 && c <= 90) c += 32;
    key = key * 128 + c;
  }
  return key;
}

/**
 * Whether the address (its path ending at `pathEnd`) has a video file extension:
 * the text after the last "." of the path, 2 to 5 characters without "/", in
 * lower case.
 */
function hasVideoExtension(url: string, pathEnd: number): boolean {
  const dot = url.lastIndexOf('.', pathEnd - 1);
  if (dot < 0) return false;
  const length = pathEnd - dot - 1;
  if (length < 2 || length > 5) return false;
  const key = extensionKey(url, dot + 1, pathEnd);
  if (key >= 0) return VIDEO_EXTENSION_KEYS.has(key);
  // Letters outside ASCII: lower-cased as the whole address would be.
  const ext = url.slice(dot + 1, pathEnd);
  return ext.indexOf('/') < 0 && VIDEO_EXTENSIONS.has(ext.toLowerCase());
}

const isDigit = (c: number) => c >= 48 && c <= 57;

/** Results of `findEpisodeMark`: where the mark starts, and its two numbers. */
let markAt = 0;
let markSeason = 0;
let markEpisode = 0;

/**
 * Finds the first season and episode mark in a name: S or s, one or two digits,
 * at most one white-space character, E or e, one to three digits (the regular
 * expression /s(\d{1,2})\s?e(\d{1,3})/i, matched by hand to spare a match object
 * per entry). Sets markAt, markSeason and markEpisode.
 */
function findEpisodeMark(name: string): boolean {
  const n = name.length;
  for (let i = 0; i < n - 3; i++) {
    if ((name.charCodeAt(i) | 32) !== 115 /* s */) continue;
    let digits = 0;
    while (digits < 2 && isDigit(name.charCodeAt(i + 1 + digits))) digits++;
    // Two season digits are tried before one, and a space before none, as the expression backtracks.
    for (let d = digits; d >= 1; d--) {
      const after = i + 1 + d;
      const spaced = after < n && isTrimmed(name.charCodeAt(after));
      for (let q = spaced ? after + 1 : after; q >= after; q--) {
        if ((name.charCodeAt(q) | 32) !== 101 /* e */ || !isDigit(name.charCodeAt(q + 1))) continue;
        let episode = 0;
        for (let k = q + 1; k < q + 4 && isDigit(name.charCodeAt(k)); k++) episode = episode * 10 + name.charCodeAt(k) - 48;
        let season = 0;
        for (let k = i + 1; k < after; k++) season = season * 10 + name.charCodeAt(k) - 48;
        markAt = i;
        markSeason = season;
        markEpisode = episode;
        return true;
      }
    }
  }
  return false;
}

/** The four digits of the first "(19xx)" or "(20xx)" in a name. */
function yearIn(name: string): string | undefined {
  let open = name.indexOf('(');
  while (open >= 0 && open + 5 < name.length) {
    const a = name.charCodeAt(open + 1);
    const b = name.charCodeAt(open + 2);
    if (
      ((a === 49 && b === 57) || (a === 50 && b === 48)) &&
      isDigit(name.charCodeAt(open + 3)) &&
      isDigit(name.charCodeAt(open + 4)) &&
      name.charCodeAt(open + 5) === 41
    ) {
      return name.slice(open + 1, open + 5);
    }
    open = name.indexOf('(', open + 1);
  }
  return undefined;
}

const EDGE = /[\s\-|:.]/;

/** Removes leading and trailing runs of white space, "-", "|", ":" and "." (linear time). */
function stripSeriesEdges(s: string): string {
  let start = 0;
  let end = s.length;
  while (start < end && EDGE.test(s[start])) start++;
  while (end > start && EDGE.test(s[end - 1])) end--;
  return s.slice(start, end);
}

const SERIES_PATH = /\/series\//i;
const MOVIE_PATH = /\/movie\//i;

/** True when `re` first matches `url` before `limit` (the start of its query). */
function inPath(re: RegExp, url: string, limit: number): boolean {
  const at = url.search(re);
  return at >= 0 && at < limit;
}

export interface XtreamCredentials {
  serverUrl: string;
  username: string;
  password: string;
}

/**
 * Recognises an Xtream Codes M3U export address: http(s), a path ending in
 * "/get.php" (any case) and non-empty "username" and "password" parameters.
 * The server address keeps the path before "/get.php" in its own letter case.
 */
export function parseXtreamM3uUrl(address: string): XtreamCredentials | undefined {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return undefined;
  if (!url.pathname.toLowerCase().endsWith('/get.php')) return undefined;
  const username = url.searchParams.get('username');
  const password = url.searchParams.get('password');
  if (!username || !password) return undefined;
  const serverUrl = `${url.protocol}//${url.host}${url.pathname.slice(0, -8)}`;
  return { serverUrl, username, password };
}
