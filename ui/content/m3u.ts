// Extended-M3U parser: pairs each "#EXTINF" line with the address line after it,
// reads the handful of attributes the catalog needs with plain string searches,
// and classifies the entry as a live channel, a movie or a series episode.
// Built for files of a million entries: one pass per line, no attribute tables,
// entries handed to the callback instead of collected.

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
}

/** Container extensions that make an address a movie or episode file (lower case). */
export const VIDEO_EXTENSIONS: ReadonlySet<string> = new Set([
  'mp4', 'mkv', 'avi', 'mov', 'm4v', 'wmv', 'flv', 'webm', 'mpg', 'mpeg',
]);

const HASH = 35; // '#'
const QUOTE = 34; // '"'

export class M3uParser {
  /** True once any line beginning with "#EXTM3U" was read, anywhere in the file. */
  headerSeen = false;
  private pendingInfo: string | null = null;
  private pendingGroup: string | null = null;
  private readonly onEntry: (entry: M3uEntry) => void;

  constructor(onEntry: (entry: M3uEntry) => void) {
    this.onEntry = onEntry;
  }

  /** Processes one line (without its line feed); calls onEntry at most once. */
  feed(line: string): void {
    let s = line.trim();
    if (s.charCodeAt(0) === 0xfeff) s = s.slice(1);
    if (s.length === 0) return;
    if (s.charCodeAt(0) === HASH) {
      // Directive prefixes are case-sensitive: "#extinf" is an ordinary comment.
      if (s.startsWith('#EXTM3U')) this.headerSeen = true;
      else if (s.startsWith('#EXTINF')) this.pendingInfo = s;
      else if (s.startsWith('#EXTGRP:')) this.pendingGroup = s.slice(8).trim();
      return;
    }
    const info = this.pendingInfo;
    const group = this.pendingGroup;
    this.pendingInfo = null;
    this.pendingGroup = null;
    if (info !== null) this.onEntry(entryFrom(info, s, group || undefined));
  }
}

/**
 * Feeds `text` line by line: lines end at each line feed; a carriage return just
 * before it is removed by the parser's trim, a lone carriage return ends nothing.
 */
export function feedText(parser: M3uParser, text: string): void {
  feedLines(parser, text);
  forgetLastRegExpInput();
}

const LF = 10;
const CR = 13;
/** Bytes of text decoded in one call; ends are moved to the next line feed. */
const BLOCK_BYTES = 8192;

/**
 * Feeds the lines of a UTF-8 file given as bytes, with the same result as decoding
 * the whole file and feeding its text: a line feed byte never occurs inside a
 * multi-byte sequence, so lines can be decoded apart (invalid sequences still
 * become U+FFFD, and a byte-order mark at a line start is removed by `feed` anyway).
 *
 * Why not one text: the engine stores a string with two bytes per character as
 * soon as one character needs it, and every substring inherits that. A single
 * non-Latin-1 channel name would double the memory of every name and address in
 * the catalog and slow down lower-casing. Here blocks of pure ASCII (the usual
 * case) are decoded whole, and any other block line by line, so only the lines
 * that need two bytes per character get them.
 */
export function feedBytes(parser: M3uParser, bytes: Uint8Array): void {
  const decoder = new TextDecoder('utf-8');
  const total = bytes.length;
  let start = 0;
  while (start < total) {
    let blockEnd = start + BLOCK_BYTES >= total ? total : bytes.indexOf(LF, start + BLOCK_BYTES);
    if (blockEnd < 0) blockEnd = total;
    const block = decoder.decode(bytes.subarray(start, blockEnd));
    if (block.length === blockEnd - start) {
      feedLines(parser, block);
    } else {
      let lineStart = start;
      while (lineStart < blockEnd) {
        let lineEnd = bytes.indexOf(LF, lineStart);
        if (lineEnd < 0 || lineEnd > blockEnd) lineEnd = blockEnd;
        let stop = lineEnd;
        if (stop > lineStart && bytes[stop - 1] === CR) stop--;
        if (stop > lineStart) parser.feed(decoder.decode(bytes.subarray(lineStart, stop)));
        lineStart = lineEnd + 1;
      }
    }
    start = blockEnd + 1;
  }
  forgetLastRegExpInput();
}

function feedLines(parser: M3uParser, text: string): void {
  let start = 0;
  for (;;) {
    const end = text.indexOf('\n', start);
    if (end < 0) {
      if (start < text.length) parser.feed(text.slice(start));
      return;
    }
    if (end > start) parser.feed(text.slice(start, end));
    start = end + 1;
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

/**
 * Positions of the attributes the catalog needs, found in one case-insensitive
 * scan of the line (a per-key search of a lower-cased copy costs several times
 * more on two-byte text). The pattern over-matches a few impossible keys
 * ("cvg-id="), which are rejected by their first letter.
 */
const ATTRIBUTE_KEYS = /[tcg](?:vg-(?:id|name|logo|chno)|hannel-number|roup-title)=/gi;

const enum Attr {
  TvgId,
  TvgName,
  TvgLogo,
  TvgChno,
  ChannelNumber,
  GroupTitle,
  Count,
}

/** Start of the value (just after "=") of each attribute's first occurrence; -1 when absent. */
const attrAt = new Int32Array(Attr.Count);

function lowerAscii(c: number): number {
  return c >= 65 && c <= 90 ? c + 32 : c;
}

function scanAttributes(line: string): void {
  attrAt.fill(-1);
  const re = ATTRIBUTE_KEYS;
  re.lastIndex = 0;
  while (re.test(line)) {
    const end = re.lastIndex; // just after "="
    // The two letters before "=" tell the keys apart: id, me, go, no, er, le.
    const a = lowerAscii(line.charCodeAt(end - 3));
    const b = lowerAscii(line.charCodeAt(end - 2));
    let key = Attr.GroupTitle;
    let length = 12;
    let first = 103; // g
    if (a === 105 && b === 100) {
      key = Attr.TvgId;
      length = 7;
      first = 116; // t
    } else if (a === 109) {
      key = Attr.TvgName;
      length = 9;
      first = 116;
    } else if (a === 103) {
      key = Attr.TvgLogo;
      length = 9;
      first = 116;
    } else if (a === 110) {
      key = Attr.TvgChno;
      length = 9;
      first = 116;
    } else if (a === 101) {
      key = Attr.ChannelNumber;
      length = 15;
      first = 99; // c
    }
    const start = end - length;
    if (lowerAscii(line.charCodeAt(start)) !== first) {
      re.lastIndex = start + 1;
      continue;
    }
    if (attrAt[key] < 0) attrAt[key] = end;
  }
}

/**
 * Value of the attribute whose value starts at `start` (-1: absent). Quoted values
 * run to the next quote (or the end); unquoted ones stop at the first space and,
 * within that, the first comma. Trimmed; empty counts as absent.
 */
function attributeValue(line: string, start: number): string | undefined {
  if (start < 0 || start >= line.length) return undefined;
  let value: string;
  if (line.charCodeAt(start) === QUOTE) {
    const close = line.indexOf('"', start + 1);
    value = line.slice(start + 1, close < 0 ? line.length : close);
  } else {
    let end = line.indexOf(' ', start);
    if (end < 0) end = line.length;
    const comma = line.indexOf(',', start);
    if (comma >= 0 && comma < end) end = comma;
    value = line.slice(start, end);
  }
  value = value.trim();
  return value.length > 0 ? value : undefined;
}

/**
 * The display name: the text after the first comma outside double quotes, trimmed,
 * or empty. Taking the first such comma keeps titles that hold commas whole
 * ("Crouching Tiger, Hidden Dragon (2000)"); quoted attribute values never split it.
 */
export function m3uDisplayName(line: string): string {
  let inQuotes = false;
  let from = 0;
  for (;;) {
    const comma = line.indexOf(',', from);
    if (comma < 0) return '';
    let quote = line.indexOf('"', from);
    while (quote >= 0 && quote < comma) {
      inQuotes = !inQuotes;
      quote = line.indexOf('"', quote + 1);
    }
    if (!inQuotes) return line.slice(comma + 1).trim();
    from = comma + 1;
  }
}

const EPISODE_MARK = /s(\d{1,2})\s?e(\d{1,3})/i;
const YEAR = /\(((?:19|20)\d\d)\)/;
const ALL_DIGITS = /^[0-9]+$/;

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

function entryFrom(info: string, url: string, pendingGroup: string | undefined): M3uEntry {
  scanAttributes(info);

  let name = m3uDisplayName(info);
  if (name.length === 0) {
    name = attributeValue(info, attrAt[Attr.TvgName]) ?? '';
    if (name.length === 0) {
      name = url.slice(url.lastIndexOf('/') + 1);
      if (name.length === 0) name = url;
    }
  }

  const group = attributeValue(info, attrAt[Attr.GroupTitle]) ?? pendingGroup;
  const logoAttr = attributeValue(info, attrAt[Attr.TvgLogo]);
  const logo = logoAttr !== undefined && logoAttr.startsWith('http') ? logoAttr : undefined;
  // A tvg-chno with a value wins even when it is not a number; an empty one counts as absent.
  const chno = attributeValue(info, attrAt[Attr.TvgChno]) ?? attributeValue(info, attrAt[Attr.ChannelNumber]);
  const number = chno !== undefined && ALL_DIGITS.test(chno) ? Number(chno) : undefined;
  const tvgId = attributeValue(info, attrAt[Attr.TvgId]);

  // Extension: after the last "." of the address without its query, 2 to 5
  // characters without "/", compared in lower case.
  let pathEnd = url.indexOf('?');
  if (pathEnd < 0) pathEnd = url.length;
  const dot = url.lastIndexOf('.', pathEnd - 1);
  let isVideo = false;
  if (dot >= 0) {
    const extLength = pathEnd - dot - 1;
    if (extLength >= 2 && extLength <= 5) {
      const ext = url.slice(dot + 1, pathEnd);
      if (ext.indexOf('/') < 0) isVideo = VIDEO_EXTENSIONS.has(ext.toLowerCase());
    }
  }

  const entry: M3uEntry = { name, url, kind: 'live' };
  if (logo !== undefined) entry.logo = logo;
  if (group !== undefined) entry.group = group;
  if (tvgId !== undefined) entry.tvgId = tvgId;
  if (number !== undefined) entry.number = number;

  const inSeries = inPath(SERIES_PATH, url, pathEnd);
  const mark = inSeries || isVideo ? EPISODE_MARK.exec(name) : null;
  if (inSeries || (mark !== null && isVideo)) {
    entry.kind = 'episode';
    if (mark !== null) {
      const before = stripSeriesEdges(name.slice(0, mark.index));
      entry.seriesName = before.length > 0 ? before : group ?? name;
      entry.season = Number(mark[1]);
      entry.episode = Number(mark[2]);
    } else {
      entry.seriesName = group ?? name;
    }
  } else if (isVideo || inPath(MOVIE_PATH, url, pathEnd)) {
    entry.kind = 'movie';
  }

  if (name.indexOf('(') >= 0) {
    const year = YEAR.exec(name);
    if (year !== null) entry.year = year[1];
  }
  return entry;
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
