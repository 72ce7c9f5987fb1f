// The programme guide's grid as numbers: where a time falls across the grid,
// which rows and times are on show, which windows of the guide to ask the host
// for, how the focus moves between programmes and what Enter does on one. No
// React and no host here: the screen draws what these answer.
//
// Times are seconds since 1970 (UTC), as the host's guide gives them; x is in
// CSS pixels from the start of the time line (its left edge in left-to-right
// languages, its right edge in right-to-left ones: the drawing mirrors it).

import type { GuideChannelProgrammes, GuideProgramme, GuideSpan } from '../../host/commands';

/** The grid's columns: half an hour each. */
export const SLOT_SECONDS = 1800;
/** Width of one half-hour column. */
export const SLOT_PX = 220;
export const PX_PER_SECOND = SLOT_PX / SLOT_SECONDS;
/** Height of one channel row. */
export const ROW_PX = 60;
/** Rows drawn above and below the visible ones, so a short scroll finds them drawn. */
export const OVERSCAN_ROWS = 3;
/** Time drawn before and after the visible span, for the same reason. */
export const OVERSCAN_SECONDS = SLOT_SECONDS;

/** Channels asked for together (the host takes at most 200). */
export const WINDOW_CHANNELS = 50;
/** Hours of a window asked for together (the host takes at most 48), aligned to multiples of it. */
export const WINDOW_SECONDS = 6 * 3600;
/** Windows kept; the least recently used go first. */
export const WINDOW_CACHE_LIMIT = 96;

/** Time shown before now when the guide's span does not say. */
const DEFAULT_PAST_SECONDS = 2 * 3600;
/** Time shown after now when the guide's span does not say. */
const DEFAULT_FUTURE_SECONDS = 24 * 3600;
/** The time line reaches at most this far back (a week of catch-up) and forward. */
const MAX_PAST_SECONDS = 7 * 86400;
const MAX_FUTURE_SECONDS = 14 * 86400;

export function floorSlot(time: number): number {
  return Math.floor(time / SLOT_SECONDS) * SLOT_SECONDS;
}

export function ceilSlot(time: number): number {
  return Math.ceil(time / SLOT_SECONDS) * SLOT_SECONDS;
}

/** The span the grid can scroll over: [start, end), both on half-hour boundaries. */
export interface Timeline {
  start: number;
  end: number;
}

/**
 * The guide's stored span rounded out to half hours, kept within a week back
 * and two weeks ahead of now, and always holding now; without a span, a couple
 * of hours back and a day ahead.
 */
export function timelineOf(span: GuideSpan | undefined, now: number): Timeline {
  const first = span && span.last > span.first ? span.first : now - DEFAULT_PAST_SECONDS;
  const last = span && span.last > span.first ? span.last : now + DEFAULT_FUTURE_SECONDS;
  const start = floorSlot(Math.max(now - MAX_PAST_SECONDS, Math.min(first, now - SLOT_SECONDS)));
  const end = ceilSlot(Math.min(now + MAX_FUTURE_SECONDS, Math.max(last, now + SLOT_SECONDS)));
  return { start, end };
}

export function timelineWidth(line: Timeline): number {
  return (line.end - line.start) * PX_PER_SECOND;
}

/** x of a time; times outside the time line are clamped to its ends. */
export function xOf(line: Timeline, time: number): number {
  return (Math.min(line.end, Math.max(line.start, time)) - line.start) * PX_PER_SECOND;
}

/** The time at x (clamped to the time line). */
export function timeAt(line: Timeline, x: number): number {
  return Math.min(line.end, Math.max(line.start, line.start + x / PX_PER_SECOND));
}

/** Where a programme is drawn: its clipped span across the time line; null when none of it is on the line. */
export function boxOf(line: Timeline, programme: Pick<GuideProgramme, 'start' | 'stop'>): { x: number; width: number } | null {
  const from = Math.max(line.start, programme.start);
  const to = Math.min(line.end, programme.stop);
  if (to <= from) return null;
  return { x: (from - line.start) * PX_PER_SECOND, width: (to - from) * PX_PER_SECOND };
}

/** The current-time line's x, or null when now is off the time line. */
export function nowX(line: Timeline, now: number): number | null {
  return now < line.start || now > line.end ? null : xOf(line, now);
}

/** The half-hour columns whose header cells touch [fromX, toX). */
export function slotsIn(line: Timeline, fromX: number, toX: number): { start: number; x: number }[] {
  const first = floorSlot(timeAt(line, fromX));
  const last = timeAt(line, toX);
  const slots: { start: number; x: number }[] = [];
  for (let t = Math.max(line.start, first); t < Math.min(line.end, last); t += SLOT_SECONDS) slots.push({ start: t, x: xOf(line, t) });
  return slots;
}

/** What the viewport shows, overscan included: rows [firstRow, lastRow) and times [from, to). */
export interface Visible {
  firstRow: number;
  lastRow: number;
  from: number;
  to: number;
}

export interface Viewport {
  /** Rows of the list. */
  rows: number;
  scrollTop: number;
  /** Height of the programme area (without the header). */
  height: number;
  /** Distance scrolled along the time line, always ≥ 0 (right-to-left scroll offsets are given as their size). */
  scrollX: number;
  /** Width of the programme area (without the channel column). */
  width: number;
}

export function visibleOf(line: Timeline, v: Viewport): Visible {
  const firstRow = Math.max(0, Math.floor(v.scrollTop / ROW_PX) - OVERSCAN_ROWS);
  const lastRow = Math.min(v.rows, Math.ceil((v.scrollTop + v.height) / ROW_PX) + OVERSCAN_ROWS);
  const from = Math.max(line.start, timeAt(line, v.scrollX) - OVERSCAN_SECONDS);
  const to = Math.min(line.end, timeAt(line, v.scrollX + v.width) + OVERSCAN_SECONDS);
  return { firstRow, lastRow: Math.max(firstRow, lastRow), from, to };
}

/** One window of the guide: channel block × time block. */
export interface WindowKey {
  /** Rows [block × WINDOW_CHANNELS, +WINDOW_CHANNELS). */
  block: number;
  /** Times [from, from + WINDOW_SECONDS). */
  from: number;
}

export function windowId(key: WindowKey): string {
  return `${key.block}:${key.from}`;
}

/** The window that holds a row's programmes at `time`. */
export function windowOf(row: number, time: number): WindowKey {
  return { block: Math.floor(row / WINDOW_CHANNELS), from: Math.floor(time / WINDOW_SECONDS) * WINDOW_SECONDS };
}

/** The windows that hold every programme the visible rows and times need, rows first. */
export function windowsFor(visible: Visible): WindowKey[] {
  if (visible.lastRow <= visible.firstRow || visible.to <= visible.from) return [];
  const keys: WindowKey[] = [];
  const lastBlock = Math.floor((visible.lastRow - 1) / WINDOW_CHANNELS);
  const firstTime = Math.floor(visible.from / WINDOW_SECONDS) * WINDOW_SECONDS;
  for (let block = Math.floor(visible.firstRow / WINDOW_CHANNELS); block <= lastBlock; block++) {
    for (let from = firstTime; from < visible.to; from += WINDOW_SECONDS) keys.push({ block, from });
  }
  return keys;
}

/** Rows past the drawn ones whose windows are asked ahead of a scroll: half a block each way. */
export const PREFETCH_ROWS = WINDOW_CHANNELS / 2;
/** Time past the drawn span whose windows are asked ahead of a scroll: one window each way. */
export const PREFETCH_SECONDS = WINDOW_SECONDS;

/**
 * The view widened by the prefetch margins, kept within the list's rows and
 * the time line. Its windows are asked after the visible ones, so that a
 * scroll reaches windows that have already answered: a row whose window is
 * still out draws a placeholder and builds all its cells again once it answers.
 */
export function prefetchOf(line: Timeline, visible: Visible, rows: number): Visible {
  if (visible.lastRow <= visible.firstRow || visible.to <= visible.from) return visible;
  return {
    firstRow: Math.max(0, visible.firstRow - PREFETCH_ROWS),
    lastRow: Math.min(rows, visible.lastRow + PREFETCH_ROWS),
    from: Math.max(line.start, visible.from - PREFETCH_SECONDS),
    to: Math.min(line.end, visible.to + PREFETCH_SECONDS),
  };
}

/** A span of the time line, [from, to). */
export interface Span {
  from: number;
  to: number;
}

/** The drawn span of the time line grows and moves by whole hours. */
export const DRAW_STEP_SECONDS = 3600;
/** Hours drawn past the view on each side, ahead of a scroll across. */
export const DRAW_AHEAD_SECONDS = 2 * 3600;

/** The span the view needs drawn: its times (overscan included) rounded out to whole hours, kept on the time line. */
export function neededSpan(line: Timeline, visible: Pick<Visible, 'from' | 'to'>): Span {
  return {
    from: Math.max(line.start, Math.floor(visible.from / DRAW_STEP_SECONDS) * DRAW_STEP_SECONDS),
    to: Math.min(line.end, Math.ceil(visible.to / DRAW_STEP_SECONDS) * DRAW_STEP_SECONDS),
  };
}

/**
 * One step of the drawn span (which holds `needed`) toward `needed` widened by
 * DRAW_AHEAD_SECONDS each way: an hour more on one side, the side of
 * `direction` first (+1 later, -1 earlier), where `ready` says the strip's
 * programmes are at hand; once neither side can grow, an hour less on a side
 * that reaches past the widened span. Null when there is nothing to do. Each
 * step draws one column of cells, so the caller takes them one at a time in
 * idle periods and a scroll across finds its hours drawn.
 */
export function stepDrawn(
  line: Timeline,
  drawn: Span,
  needed: Span,
  direction: 1 | -1,
  ready: (from: number, to: number) => boolean,
): Span | null {
  const want = { from: Math.max(line.start, needed.from - DRAW_AHEAD_SECONDS), to: Math.min(line.end, needed.to + DRAW_AHEAD_SECONDS) };
  const laterTo = Math.min(want.to, drawn.to + DRAW_STEP_SECONDS);
  const earlierFrom = Math.max(want.from, drawn.from - DRAW_STEP_SECONDS);
  const later = drawn.to < want.to && ready(drawn.to, laterTo) ? { from: drawn.from, to: laterTo } : null;
  const earlier = drawn.from > want.from && ready(earlierFrom, drawn.from) ? { from: earlierFrom, to: drawn.to } : null;
  const grown = direction > 0 ? (later ?? earlier) : (earlier ?? later);
  if (grown) return grown;
  if (drawn.to > want.to) return { from: drawn.from, to: Math.max(want.to, drawn.to - DRAW_STEP_SECONDS) };
  if (drawn.from < want.from) return { from: Math.min(want.from, drawn.from + DRAW_STEP_SECONDS), to: drawn.to };
  return null;
}

type WindowEntry = { state: 'asked' } | { state: 'failed' } | { state: 'answered'; rows: GuideChannelProgrammes[] };

/**
 * The windows of one list's guide the screen has asked for and what came
 * back, the least recently used dropped past the limit. `rowProgrammes` gives
 * a row's programmes over a span when every window under it has answered, and
 * undefined while one is still out (the row then draws a placeholder).
 */
export class GuideWindows {
  private readonly entries = new Map<string, WindowEntry>();

  constructor(private readonly limit = WINDOW_CACHE_LIMIT) {}

  /** The windows of `keys` not asked for yet; they count as asked from now on. */
  claim(keys: readonly WindowKey[]): WindowKey[] {
    const fresh: WindowKey[] = [];
    for (const key of keys) {
      const id = windowId(key);
      const entry = this.entries.get(id);
      if (entry) {
        // Used again: moves to the young end.
        this.entries.delete(id);
        this.entries.set(id, entry);
        continue;
      }
      this.entries.set(id, { state: 'asked' });
      fresh.push(key);
    }
    this.trim(new Set(keys.map(windowId)));
    return fresh;
  }

  /** Stores an answer; the rows are the block's channels in order. */
  answer(key: WindowKey, rows: GuideChannelProgrammes[]): void {
    const id = windowId(key);
    if (this.entries.has(id)) this.entries.set(id, { state: 'answered', rows });
  }

  /** A failed window draws as an empty row (no endless placeholder) and is not asked again. */
  fail(key: WindowKey): void {
    const id = windowId(key);
    if (this.entries.has(id)) this.entries.set(id, { state: 'failed' });
  }

  /**
   * The row's programmes overlapping [from, to), each once, by start; undefined
   * while a window under it has not answered.
   */
  rowProgrammes(row: number, from: number, to: number): GuideProgramme[] | undefined {
    const block = Math.floor(row / WINDOW_CHANNELS);
    const seen = new Set<number>();
    const found: GuideProgramme[] = [];
    for (let t = Math.floor(from / WINDOW_SECONDS) * WINDOW_SECONDS; t < to; t += WINDOW_SECONDS) {
      const entry = this.entries.get(windowId({ block, from: t }));
      if (!entry || entry.state === 'asked') return undefined;
      if (entry.state === 'failed') continue;
      for (const p of entry.rows[row - block * WINDOW_CHANNELS]?.programmes ?? []) {
        // A programme across a window boundary comes in both windows.
        if (p.stop <= from || p.start >= to || seen.has(p.start)) continue;
        seen.add(p.start);
        found.push(p);
      }
    }
    return found.sort((a, b) => a.start - b.start);
  }

  /** Whether a window has answered or failed (its rows draw without a placeholder). */
  settled(key: WindowKey): boolean {
    const entry = this.entries.get(windowId(key));
    return entry !== undefined && entry.state !== 'asked';
  }

  private trim(keep: Set<string>): void {
    for (const id of this.entries.keys()) {
      if (this.entries.size <= this.limit) return;
      if (!keep.has(id)) this.entries.delete(id);
    }
  }
}

/**
 * A cell a focus can rest on: a programme, or where the row has none, a piece
 * of a half-hour column between programmes.
 */
export interface Cell {
  start: number;
  stop: number;
  programme: GuideProgramme | null;
}

/** The cell of a row (programmes sorted by start) that holds `time`. */
export function cellAt(programmes: readonly GuideProgramme[], time: number): Cell {
  let before = -Infinity;
  let after = Infinity;
  for (const p of programmes) {
    if (p.start <= time && time < p.stop) return { start: p.start, stop: p.stop, programme: p };
    if (p.stop <= time) before = Math.max(before, p.stop);
    else if (p.start > time) after = Math.min(after, p.start);
  }
  const slot = floorSlot(time);
  return { start: Math.max(slot, before), stop: Math.min(slot + SLOT_SECONDS, after), programme: null };
}

/**
 * The focus time after a step left (-1) or right (+1) from the cell holding
 * `time`: the start of the neighbouring cell, kept on the time line (a step
 * off its end stays where it is).
 */
export function stepTime(programmes: readonly GuideProgramme[], time: number, direction: -1 | 1, line: Timeline): number {
  const cell = cellAt(programmes, time);
  const target = direction > 0 ? cell.stop : cellAt(programmes, cell.start - 1).start;
  if (direction > 0 && target >= line.end) return time;
  if (direction < 0 && cell.start <= line.start) return time;
  return Math.max(line.start, target);
}

/** Where a focus step by rows lands: clamped to the list. */
export function stepRow(row: number, delta: number, rows: number): number {
  if (rows <= 0) return 0;
  return Math.min(rows - 1, Math.max(0, row + delta));
}

/** How a programme is marked: on air, to come, past, or past and still offered as catch-up. */
export type ProgrammeTime = 'live' | 'future' | 'past' | 'catchup';

/**
 * Past programmes of a channel that keeps `archiveDays` days of them are
 * catch-up when they started within that many days of now.
 */
export function programmeTime(
  programme: Pick<GuideProgramme, 'start' | 'stop'>,
  now: number,
  archiveDays: number | undefined,
): ProgrammeTime {
  if (programme.start <= now && now < programme.stop) return 'live';
  if (programme.start > now) return 'future';
  const days = archiveDays !== undefined && Number.isFinite(archiveDays) && archiveDays > 0 ? archiveDays : 0;
  return days > 0 && programme.start >= now - days * 86400 ? 'catchup' : 'past';
}

/** What Enter (or a double click) does on a programme: play the channel, play it from the archive, or nothing. */
export function enterAction(
  programme: Pick<GuideProgramme, 'start' | 'stop'> | null,
  now: number,
  archiveDays: number | undefined,
): 'play' | 'catchup' | 'none' {
  if (!programme) return 'none';
  const kind = programmeTime(programme, now, archiveDays);
  return kind === 'live' ? 'play' : kind === 'catchup' ? 'catchup' : 'none';
}

/**
 * The scroll offsets that bring a cell and its row into view: unchanged where
 * they already show it; a cell wider than the view shows its start.
 */
export function scrollToShow(
  line: Timeline,
  cell: { start: number; stop: number },
  row: number,
  v: Pick<Viewport, 'scrollTop' | 'height' | 'scrollX' | 'width'>,
): { scrollTop: number; scrollX: number } {
  let scrollTop = v.scrollTop;
  const top = row * ROW_PX;
  if (top < scrollTop) scrollTop = top;
  else if (top + ROW_PX > scrollTop + v.height) scrollTop = top + ROW_PX - v.height;
  let scrollX = v.scrollX;
  const left = xOf(line, cell.start);
  const right = xOf(line, cell.stop);
  if (left < scrollX || right - left > v.width) scrollX = left;
  else if (right > scrollX + v.width) scrollX = right - v.width;
  return { scrollTop: Math.max(0, scrollTop), scrollX: Math.max(0, scrollX) };
}

/** The scroll offset that puts `time` a column in from the start of the view. */
export function scrollXForTime(line: Timeline, time: number): number {
  return Math.max(0, xOf(line, time) - SLOT_PX / 2);
}
