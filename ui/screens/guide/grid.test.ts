import { describe, expect, it } from 'vitest';
import type { GuideProgramme } from '../../host/commands';
import {
  DRAW_AHEAD_SECONDS,
  GuideWindows,
  OVERSCAN_ROWS,
  PREFETCH_ROWS,
  ROW_PX,
  SLOT_PX,
  SLOT_SECONDS,
  WINDOW_CHANNELS,
  WINDOW_SECONDS,
  boxOf,
  cellAt,
  enterAction,
  neededSpan,
  nowX,
  prefetchOf,
  programmeTime,
  scrollToShow,
  slotsIn,
  stepDrawn,
  stepRow,
  stepTime,
  timeAt,
  timelineOf,
  visibleOf,
  windowsFor,
  xOf,
  type Timeline,
} from './grid';

const H = 3600;
const DAY = 86400;
/** 2026-12-16 00:00 UTC. */
const T0 = 1797379200;
const prog = (start: number, stop: number, title = `p${start}`): GuideProgramme => ({
  channel: 'c',
  start,
  stop,
  title,
  subTitle: '',
  description: '',
  categories: [],
  episodeNum: '',
  icon: '',
});

describe('time line', () => {
  it.each([
    ['no span: two hours back, a day ahead, on half hours', undefined, T0 + 10 * H + 600, { start: T0 + 8 * H, end: T0 + 34 * H + 1800 }],
    [
      'a span is rounded out to half hours',
      { first: T0 + 100, last: T0 + 2 * DAY + 100, refreshedAt: 0 },
      T0 + H,
      { start: T0, end: T0 + 2 * DAY + 1800 },
    ],
    [
      'a span that ended still reaches past now',
      { first: T0, last: T0 + H, refreshedAt: 0 },
      T0 + 5 * H + 60,
      { start: T0, end: T0 + 6 * H },
    ],
    [
      'a span far in the past is cut at a week back',
      { first: T0 - 30 * DAY, last: T0 + DAY, refreshedAt: 0 },
      T0,
      { start: T0 - 7 * DAY, end: T0 + DAY },
    ],
    [
      'a span far ahead is cut at two weeks',
      { first: T0, last: T0 + 60 * DAY, refreshedAt: 0 },
      T0 + H,
      { start: T0, end: T0 + 14 * DAY + H },
    ],
    ['an empty span counts as none', { first: T0, last: T0, refreshedAt: 0 }, T0, { start: T0 - 2 * H, end: T0 + DAY }],
  ])('%s', (_name, span, now, want) => {
    expect(timelineOf(span, now)).toEqual(want);
  });
});

describe('time to column geometry', () => {
  const line: Timeline = { start: T0, end: T0 + DAY };
  it.each([
    [T0, 0],
    [T0 + SLOT_SECONDS, SLOT_PX],
    [T0 + 45 * 60, 1.5 * SLOT_PX],
    [T0 - H, 0],
    [T0 + 2 * DAY, 48 * SLOT_PX],
  ])('x of %i is %d, and back', (time, x) => {
    expect(xOf(line, time)).toBeCloseTo(x);
    if (time >= line.start && time <= line.end) expect(timeAt(line, x)).toBeCloseTo(time);
  });

  it.each([
    ['inside', prog(T0 + H, T0 + 2 * H), { x: 2 * SLOT_PX, width: 2 * SLOT_PX }],
    ['begun before the line: cut at its start', prog(T0 - H, T0 + 15 * 60), { x: 0, width: SLOT_PX / 2 }],
    [
      'running past its end: cut there',
      prog(T0 + DAY - 600, T0 + DAY + H),
      { x: 48 * SLOT_PX - (600 * SLOT_PX) / SLOT_SECONDS, width: (600 * SLOT_PX) / SLOT_SECONDS },
    ],
    ['wholly before', prog(T0 - 2 * H, T0 - H), null],
    ['wholly after', prog(T0 + DAY, T0 + DAY + H), null],
    ['stop before start', prog(T0 + 2 * H, T0 + H), null],
  ])('box of a programme %s', (_name, p, want) => {
    const box = boxOf(line, p);
    if (want === null) expect(box).toBeNull();
    else {
      expect(box!.x).toBeCloseTo(want.x);
      expect(box!.width).toBeCloseTo(want.width);
    }
  });

  it('lists the header columns touching a span of x, only those', () => {
    expect(slotsIn(line, SLOT_PX * 1.5, SLOT_PX * 3.2).map((s) => [s.start - T0, s.x])).toEqual([
      [SLOT_SECONDS, SLOT_PX],
      [2 * SLOT_SECONDS, 2 * SLOT_PX],
      [3 * SLOT_SECONDS, 3 * SLOT_PX],
    ]);
    expect(slotsIn(line, 48 * SLOT_PX - 10, 48 * SLOT_PX + 500).map((s) => s.start)).toEqual([T0 + DAY - SLOT_SECONDS]);
  });

  it.each([
    ['at the start', T0, 0],
    ['inside', T0 + 90 * 60, 3 * SLOT_PX],
    ['before the line', T0 - 1, null],
    ['after the line', T0 + DAY + 1, null],
  ])('places the current-time line %s', (_name, now, want) => {
    const x = nowX(line, now);
    if (want === null) expect(x).toBeNull();
    else expect(x).toBeCloseTo(want);
  });
});

describe('visible windows', () => {
  const line: Timeline = { start: T0, end: T0 + 3 * DAY };
  it('covers the viewport and its overscan, within the list and the line', () => {
    const v = visibleOf(line, { rows: 1000, scrollTop: 10 * ROW_PX + 5, height: 10 * ROW_PX, scrollX: 4 * SLOT_PX, width: 6 * SLOT_PX });
    expect(v).toEqual({ firstRow: 10 - OVERSCAN_ROWS, lastRow: 21 + OVERSCAN_ROWS, from: T0 + 1.5 * H, to: T0 + 5.5 * H });
    const top = visibleOf(line, { rows: 5, scrollTop: 0, height: 10 * ROW_PX, scrollX: 0, width: 6 * SLOT_PX });
    expect(top).toMatchObject({ firstRow: 0, lastRow: 5, from: T0 });
    expect(visibleOf(line, { rows: 0, scrollTop: 0, height: 600, scrollX: 0, width: 800 })).toMatchObject({ firstRow: 0, lastRow: 0 });
  });

  it.each([
    ['one block, one time window', { firstRow: 0, lastRow: 20, from: T0 + H, to: T0 + 4 * H }, [[0, T0]]],
    [
      'rows across a block boundary and times across a window boundary',
      { firstRow: WINDOW_CHANNELS - 5, lastRow: WINDOW_CHANNELS + 5, from: T0 + 5 * H, to: T0 + 7 * H },
      [
        [0, T0],
        [0, T0 + WINDOW_SECONDS],
        [1, T0],
        [1, T0 + WINDOW_SECONDS],
      ],
    ],
    ['the last row of a block stays in it', { firstRow: 0, lastRow: WINDOW_CHANNELS, from: T0, to: T0 + H }, [[0, T0]]],
    ['nothing visible', { firstRow: 3, lastRow: 3, from: T0, to: T0 + H }, []],
  ])('asks %s', (_name, visible, want) => {
    expect(windowsFor(visible).map((k) => [k.block, k.from])).toEqual(want);
  });

  it('asks each window once, keeps answers, and waits for every window under a row', () => {
    const windows = new GuideWindows();
    const a = { block: 0, from: T0 };
    const b = { block: 0, from: T0 + WINDOW_SECONDS };
    expect(windows.claim([a, b])).toEqual([a, b]);
    expect(windows.claim([a, b])).toEqual([]);
    // A programme across the boundary comes in both windows: drawn once.
    const across = prog(T0 + 5 * H, T0 + 7 * H);
    const rowsA = [{ guideId: 'x', programmes: [prog(T0 + 4 * H, T0 + 5 * H), across] }];
    const rowsB = [{ guideId: 'x', programmes: [across, prog(T0 + 7 * H, T0 + 8 * H)] }];
    windows.answer(a, rowsA);
    expect(windows.rowProgrammes(0, T0 + 4 * H, T0 + 5 * H)!.map((p) => p.start)).toEqual([T0 + 4 * H]);
    expect(windows.rowProgrammes(0, T0 + 4 * H, T0 + 8 * H)).toBeUndefined();
    windows.answer(b, rowsB);
    expect(windows.rowProgrammes(0, T0 + 4 * H, T0 + 8 * H)!.map((p) => p.start)).toEqual([T0 + 4 * H, T0 + 5 * H, T0 + 7 * H]);
    // A row past the block's answer has no programmes; it is answered, not pending.
    expect(windows.rowProgrammes(3, T0, T0 + H)).toEqual([]);
    // A failed window draws empty rather than waiting for ever, and is not asked again.
    const c = { block: 1, from: T0 };
    windows.claim([c]);
    windows.fail(c);
    expect(windows.rowProgrammes(WINDOW_CHANNELS, T0, T0 + H)).toEqual([]);
    expect(windows.claim([c])).toEqual([]);
  });

  it('drops the least recently used windows past its limit, never the ones just asked for', () => {
    const windows = new GuideWindows(2);
    const k = (n: number) => ({ block: n, from: T0 });
    windows.claim([k(0), k(1)]);
    windows.claim([k(0)]);
    windows.claim([k(2)]);
    // 1 was the oldest; 0 was used again.
    expect(windows.claim([k(1)])).toEqual([k(1)]);
    expect(windows.claim([k(2), k(1)])).toEqual([]);
    // A late answer for a dropped window is ignored.
    windows.claim([k(5), k(6)]);
    windows.answer(k(0), [{ guideId: 'x', programmes: [prog(T0, T0 + H)] }]);
    expect(windows.rowProgrammes(0, T0, T0 + H)).toBeUndefined();
  });
});

describe('asked and drawn ahead of a scroll', () => {
  const line: Timeline = { start: T0, end: T0 + 2 * DAY };

  it('widens the view by half a block and a window each way for the windows asked ahead, within the list and the line', () => {
    expect(prefetchOf(line, { firstRow: 40, lastRow: 60, from: T0 + 12 * H, to: T0 + 15 * H }, 1000)).toEqual({
      firstRow: 40 - PREFETCH_ROWS,
      lastRow: 60 + PREFETCH_ROWS,
      from: T0 + 12 * H - WINDOW_SECONDS,
      to: T0 + 15 * H + WINDOW_SECONDS,
    });
    expect(prefetchOf(line, { firstRow: 0, lastRow: 20, from: T0 + H, to: T0 + 2 * DAY - H }, 30)).toEqual({
      firstRow: 0,
      lastRow: 30,
      from: T0,
      to: T0 + 2 * DAY,
    });
    const nothing = { firstRow: 0, lastRow: 0, from: T0, to: T0 + H };
    expect(prefetchOf(line, nothing, 0)).toEqual(nothing);
  });

  it('rounds the span a view needs out to whole hours on the line', () => {
    expect(neededSpan(line, { from: T0 + 1.5 * H, to: T0 + 4.25 * H })).toEqual({ from: T0 + H, to: T0 + 5 * H });
    expect(neededSpan({ start: T0 + 0.5 * H, end: T0 + 3.5 * H }, { from: T0 + 0.5 * H, to: T0 + 3.5 * H })).toEqual({
      from: T0 + 0.5 * H,
      to: T0 + 3.5 * H,
    });
  });

  const span = (from: number, to: number) => ({ from: T0 + from * H, to: T0 + to * H });
  const ahead = DRAW_AHEAD_SECONDS / H;
  const always = () => true;
  it.each([
    ['grows the side scrolled towards first', span(10, 14), span(10, 14), 1, always, span(10, 15)],
    ['grows earlier when scrolling back', span(10, 14), span(10, 14), -1, always, span(9, 14)],
    ['grows the other side once one has its reach', span(10, 14 + ahead), span(10, 14), 1, always, span(9, 14 + ahead)],
    ['not into hours whose programmes are not at hand', span(10, 14), span(10, 14), 1, (from: number) => from < T0 + 14 * H, span(9, 14)],
    ['shrinks a side past its reach once nothing can grow', span(2, 14 + ahead), span(10, 14), 1, always, span(3, 14 + ahead)],
    ['keeps to the line', span(0, 4), span(0, 4), -1, always, span(0, 5)],
    ['nothing to do at its reach', span(10 - ahead, 14 + ahead), span(10, 14), 1, always, null],
  ] as const)('%s', (_name, drawn, needed, direction, ready, want) => {
    expect(stepDrawn(line, drawn, needed, direction, ready)).toEqual(want);
  });

  it('reaches the widened span step by step from what the view needs', () => {
    let drawn: { from: number; to: number } | null = span(10, 14);
    let last = drawn;
    for (let i = 0; i < 20 && drawn; i++) drawn = stepDrawn(line, (last = drawn), span(10, 14), 1, always);
    expect(last).toEqual(span(10 - ahead, 14 + ahead));
  });
});

describe('focus movement', () => {
  const line: Timeline = { start: T0, end: T0 + DAY };
  // 00:00–01:00, gap 01:00–01:40, 01:40–02:10, 02:10–05:00
  const row = [prog(T0, T0 + H), prog(T0 + 100 * 60, T0 + 130 * 60), prog(T0 + 130 * 60, T0 + 5 * H)];

  it.each([
    ['inside a programme', T0 + 600, { start: T0, stop: T0 + H, on: true }],
    ['on a programme start', T0 + 100 * 60, { start: T0 + 100 * 60, stop: T0 + 130 * 60, on: true }],
    ['in a gap: the half hour, cut at the programme before', T0 + 65 * 60, { start: T0 + H, stop: T0 + 90 * 60, on: false }],
    ['in a gap: the half hour, cut at the programme after', T0 + 95 * 60, { start: T0 + 90 * 60, stop: T0 + 100 * 60, on: false }],
    ['after the last programme', T0 + 6 * H + 60, { start: T0 + 6 * H, stop: T0 + 6 * H + 1800, on: false }],
  ])('finds the cell %s', (_name, time, want) => {
    const cell = cellAt(row, time);
    expect({ start: cell.start, stop: cell.stop, on: cell.programme !== null }).toEqual(want);
  });

  it.each([
    ['right to the next programme', T0 + 600, 1, T0 + H],
    ['right through a gap a half hour at a time', T0 + H, 1, T0 + 90 * 60],
    ['right from a gap piece onto the programme after it', T0 + 90 * 60, 1, T0 + 100 * 60],
    ['left from a programme into the gap before it', T0 + 100 * 60, -1, T0 + 90 * 60],
    ['left across a boundary to the start of the programme before', T0 + H + 60, -1, T0],
    ['left from the end of the last programme to its start', T0 + 5 * H, -1, T0 + 130 * 60],
    ['left at the start of the line stays', T0 + 60, -1, T0 + 60],
    ['right at the end of the line stays', T0 + DAY - 60, 1, T0 + DAY - 60],
  ])('steps %s', (_name, time, direction, want) => {
    expect(stepTime(row, time, direction as -1 | 1, line)).toBe(want);
  });

  it('steps left onto a programme begun before the line at the line start', () => {
    const early = [prog(T0 - H, T0 + H), prog(T0 + H, T0 + 2 * H)];
    expect(stepTime(early, T0 + H, -1, line)).toBe(T0);
  });

  it.each([
    [5, 1, 10, 6],
    [0, -1, 10, 0],
    [9, 1, 10, 9],
    [3, -8, 10, 0],
    [3, 8, 10, 9],
    [0, 1, 0, 0],
  ])('moves row %i by %i of %i rows to %i', (row0, delta, rows, want) => {
    expect(stepRow(row0, delta, rows)).toBe(want);
  });

  it('scrolls just far enough to show the focused cell and row', () => {
    const v = { scrollTop: 10 * ROW_PX, height: 5 * ROW_PX, scrollX: 4 * SLOT_PX, width: 4 * SLOT_PX };
    const at = (start: number, stop: number, r: number) => scrollToShow(line, { start: T0 + start, stop: T0 + stop }, r, v);
    // Already on show: unchanged.
    expect(at(2.5 * H, 3 * H, 12)).toEqual({ scrollTop: 10 * ROW_PX, scrollX: 4 * SLOT_PX });
    // Above and to the left: brought to the top and to the start.
    expect(at(H, 1.5 * H, 2)).toEqual({ scrollTop: 2 * ROW_PX, scrollX: 2 * SLOT_PX });
    // Below and to the right: brought to the bottom and to the end.
    expect(at(4 * H, 4.5 * H, 20)).toEqual({ scrollTop: 16 * ROW_PX, scrollX: 5 * SLOT_PX });
    // Wider than the view: its start is shown.
    expect(at(3 * H, 9 * H, 12)).toEqual({ scrollTop: 10 * ROW_PX, scrollX: 6 * SLOT_PX });
  });
});

describe('catch-up marking and Enter', () => {
  const now = T0 + 10 * H;
  it.each([
    ['on air', prog(now - H, now + H), undefined, 'live', 'play'],
    ['starting now is on air', prog(now, now + H), undefined, 'live', 'play'],
    ['ending now is past', prog(now - H, now), undefined, 'past', 'none'],
    ['to come', prog(now + 60, now + H), 3, 'future', 'none'],
    ['past, channel without catch-up', prog(now - 2 * H, now - H), undefined, 'past', 'none'],
    ['past, archive of 0 days', prog(now - 2 * H, now - H), 0, 'past', 'none'],
    ['past within the archive', prog(now - 2 * DAY, now - 2 * DAY + H), 3, 'catchup', 'catchup'],
    ['past, started exactly at the archive edge', prog(now - 3 * DAY, now - 3 * DAY + H), 3, 'catchup', 'catchup'],
    ['past, older than the archive', prog(now - 3 * DAY - 60, now - 3 * DAY + H), 3, 'past', 'none'],
    ['past, a nonsense archive length', prog(now - 2 * H, now - H), Number.NaN, 'past', 'none'],
  ])('%s', (_name, p, archiveDays, kind, action) => {
    expect(programmeTime(p, now, archiveDays)).toBe(kind);
    expect(enterAction(p, now, archiveDays)).toBe(action);
  });

  it('does nothing on a cell without a programme', () => {
    expect(enterAction(null, now, 7)).toBe('none');
  });
});
