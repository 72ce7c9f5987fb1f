// The TV Guide: the Live TV list's channels down, time across in half-hour
// columns, the focused programme's details below. Only the rows and times on
// show are drawn, and only their windows of the guide are asked of the host;
// a row whose window has not answered draws a placeholder. The grid scrolls
// by its own offsets (wheel, drag, keys) rather than the browser's, so the
// same numbers serve both writing directions: every box is placed from the
// inline start, which is the right edge in right-to-left languages.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { CatalogItem } from '../../content/catalog';
import {
  guideState,
  guideWindow,
  type GuideChannelProgrammes,
  type GuideChannelRef,
  type GuideProgramme,
  type GuideState,
  type GuideStatePayload,
} from '../../host/commands';
import { subscribe } from '../../host/bridge';
import { currentLanguage, formatClock, isRtl, translate } from '../../i18n';
import { Icon } from '../../shell/Icon';
import type { GuideProps } from '../../shell/types';
import { TimeRange } from '../../shell/TimeRange';
import { Spinner } from '../../shell/Widgets';
import { playFromList, useBrowseList } from '../BrowseScreen';
import { CategoryList, SearchHeader } from '../ScreenWidgets';
import {
  GuideWindows,
  ROW_PX,
  SLOT_SECONDS,
  WINDOW_CHANNELS,
  WINDOW_SECONDS,
  boxOf,
  cellAt,
  enterAction,
  nowX,
  prefetchOf,
  programmeTime,
  scrollToShow,
  scrollXForTime,
  slotsIn,
  stepRow,
  stepTime,
  timeAt,
  timelineOf,
  timelineWidth,
  neededSpan,
  stepDrawn,
  visibleOf,
  windowOf,
  windowsFor,
  xOf,
  type Cell,
  type Span,
  type ProgrammeTime,
  type Timeline,
  type Visible,
  type WindowKey,
} from './grid';
import './guide.css';

/**
 * The host's guide commands and its state event, replaceable for tests. The
 * screen only reads the guide: the page's guide starter (service/guideStarter)
 * starts it for every catalog shown, so opening the screen never starts a
 * second download.
 */
export interface GuideCommands {
  guideState(playlistId: string): Promise<GuideState>;
  guideWindow(playlistId: string, channels: GuideChannelRef[], from: number, to: number): Promise<GuideChannelProgrammes[]>;
  /** Resolves to the cancel function. */
  onGuideState(handler: (payload: GuideStatePayload) => void): Promise<() => void>;
}

export const HOST_GUIDE: GuideCommands = {
  guideState,
  guideWindow,
  onGuideState: (handler) => subscribe<GuideStatePayload>('guide-state', (e) => handler(e.payload)),
};

/** Seconds since 1970. */
const systemClock = () => Date.now() / 1000;

/** How often the current-time line moves. */
const CLOCK_TICK_MS = 15_000;
/** Idle time below which no column is drawn ahead (one column of cells takes a few milliseconds). */
const IDLE_MIN_MS = 6;
/** Pause in scrolling down or up after which the rows it brought get the hours drawn ahead. */
const ROWS_SETTLE_MS = 250;
/** Pause in scrolling after which the titles of programmes begun before the view move into it. */
const TITLE_SETTLE_MS = 120;
/** The category column's share of the row (one object, so the memoised list is not drawn again). */
const CATEGORY_STYLE = { flex: '0 0 22%' } as const;
/** Pointer travel after which a press is a drag, not a click. */
const DRAG_THRESHOLD_PX = 5;
/** Width of the channel column (kept in step with guide.css). */
const CHANNEL_PX = 200;
/** Height of the time header (kept in step with guide.css). */
const HEADER_PX = 40;

/** Failure codes of the host's guide and the reason each is told with; others are told by their code alone. */
const FAILURE_REASONS: Readonly<Record<string, string>> = {
  guide_no_source: 'guide_reason_no_source',
  guide_download: 'guide_reason_download',
  guide_too_large: 'guide_reason_too_large',
  guide_empty: 'guide_reason_empty',
  guide_store: 'guide_reason_store',
  guide_unreadable: 'guide_reason_format',
  guide_truncated: 'guide_reason_format',
  guide_bad_gzip: 'guide_reason_format',
  guide_not_xml: 'guide_reason_format',
  guide_not_xmltv: 'guide_reason_format',
  guide_encoding: 'guide_reason_format',
  guide_entity: 'guide_reason_format',
};

export function failureText(code: string): string {
  const reason = FAILURE_REASONS[code];
  return translate('guide_failed', reason ? translate(reason) : code, code);
}

export interface GuideScreenProps extends GuideProps {
  commands?: GuideCommands;
  /** Seconds since 1970. */
  clock?: () => number;
}

/** The playlist's guide state as the host tells it: asked once, then followed by its events; null until known. */
function useGuideState(commands: GuideCommands, playlistId: string | null): GuideState | null {
  const [state, setState] = useState<{ id: string; state: GuideState } | null>(null);
  useEffect(() => {
    if (playlistId === null) return;
    let open = true;
    let cancel = () => {};
    commands
      .onGuideState((payload) => {
        if (!open || payload.playlistId !== playlistId) return;
        const { playlistId: _id, ...rest } = payload;
        setState({ id: playlistId, state: rest as GuideState });
      })
      .then(
        (c) => (open ? (cancel = c) : c()),
        () => {},
      );
    commands.guideState(playlistId).then(
      (s) => open && setState((was) => (was?.id === playlistId ? was : { id: playlistId, state: s })),
      () => open && setState({ id: playlistId, state: { state: 'none' } }),
    );
    return () => {
      open = false;
      cancel();
    };
  }, [commands, playlistId]);
  return state && state.id === playlistId ? state.state : null;
}

function useClock(clock: () => number): number {
  const [now, setNow] = useState(clock);
  useEffect(() => {
    const timer = setInterval(() => setNow(clock()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [clock]);
  return now;
}

/** The viewport's size, measured as laid out and again whenever it changes. */
function useSize(ref: React.RefObject<HTMLDivElement | null>): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

function dayFormat(): Intl.DateTimeFormat {
  const locale = isRtl() ? `${currentLanguage()}-u-nu-latn` : currentLanguage();
  return new Intl.DateTimeFormat(locale, { weekday: 'short', day: 'numeric', month: 'short' });
}

interface Focus {
  row: number;
  /** A time inside the focused cell. */
  time: number;
}

export function GuideScreen({
  controller,
  onBack,
  openPlayer,
  playerOpen,
  onPlayCatchup,
  commands = HOST_GUIDE,
  clock = systemClock,
}: GuideScreenProps) {
  const { state, view, category, selectCategory, list, rows, empty, entries } = useBrowseList(controller, 'live', 0);
  const playlistId = view ? String(view.playlistId) : null;
  const guide = useGuideState(commands, playlistId);
  const now = useClock(clock);
  const guideSpan = guide && guide.state !== 'none' ? guide.span : undefined;
  const hasGuide = guideSpan !== undefined;

  // The time line is fixed while the screen is open (a new span or day rebuilds it).
  const line = useMemo<Timeline>(() => timelineOf(guideSpan, clock()), [guideSpan?.first, guideSpan?.last, clock]);

  const viewportRef = useRef<HTMLDivElement>(null);
  const size = useSize(viewportRef);
  const bodyWidth = Math.max(0, size.width - CHANNEL_PX);
  const bodyHeight = Math.max(0, size.height - HEADER_PX);
  // The scroll offsets live outside React's state: a wheel step or a drag moves
  // the layers by their transforms and draws nothing, unless it changes what is
  // drawn (the rows, the span of hours, the day named in the corner); then the
  // screen draws again. The horizontal offset is kept as the time at the
  // view's start, so it stays put when the time line grows (the stored span
  // arrives or changes).
  const scrollRef = useRef({ top: 0, at: clock() - SLOT_SECONDS / 2 });
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [focus, setFocus] = useState<Focus>(() => ({ row: 0, time: clock() }));
  const maxScroll = useMemo(
    () => ({ top: Math.max(0, rows.length * ROW_PX - bodyHeight), x: Math.max(0, timelineWidth(line) - bodyWidth) }),
    [rows.length, bodyHeight, line, bodyWidth],
  );
  const layout = { line, rows: rows.length, bodyHeight, bodyWidth, maxScroll };
  const layoutRef = useRef(layout);
  layoutRef.current = layout;
  const scroll = offsetsOf(layout, scrollRef.current);
  const needed = neededOf(layout, scroll);
  // Hours drawn past the view, grown a column at a time in idle periods (see
  // drawAhead), for the rows that were drawn then; used while it holds what
  // the view needs. Rows that come into view meanwhile draw what the view
  // needs and get the rest in a later idle period, so that a scroll down
  // mounts no more cells per row than without it.
  const [ahead, setAhead] = useState<{ span: Span; firstRow: number; lastRow: number } | null>(null);
  const span: Span =
    ahead && contains(ahead.span, needed) && line.start <= ahead.span.from && ahead.span.to <= line.end ? ahead.span : needed;
  const rowAhead = (r: number) => ahead !== null && span !== needed && ahead.firstRow <= r && r < ahead.lastRow;
  const covered =
    span === needed || (ahead !== null && ahead.firstRow <= needed.visible.firstRow && needed.visible.lastRow <= ahead.lastRow);
  // What every drawn row holds: a scroll beyond it needs a drawing.
  const common: Span = covered ? span : { from: needed.from, to: needed.to };
  const drawnRef = useRef({ rows: '', span, common, covered });
  drawnRef.current = { rows: needed.rows, span, common, covered };

  const layers = useRef<Record<'slots' | 'names' | 'lanes' | 'now', HTMLDivElement | null>>({
    slots: null,
    names: null,
    lanes: null,
    now: null,
  });
  const layerRef = useMemo(() => {
    const set = (name: keyof typeof layers.current) => (el: HTMLDivElement | null) => void (layers.current[name] = el);
    return { slots: set('slots'), names: set('names'), lanes: set('lanes'), now: set('now') };
  }, []);
  const cornerRef = useRef<HTMLDivElement>(null);
  const days = useMemo(() => dayFormat(), [currentLanguage()]);
  // Titles follow the view's start once a scroll pauses: moving them on every
  // step would restyle every programme on show in every frame.
  const [titleView, setTitleView] = useState(scroll.x);
  const titleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(titleTimer.current), []);
  const settleTitles = useCallback(() => {
    clearTimeout(titleTimer.current);
    titleTimer.current = setTimeout(() => setTitleView(offsetsOf(layoutRef.current, scrollRef.current).x), TITLE_SETTLE_MS);
  }, []);
  // A drawing can move the view too (a longer time line, a resize).
  useEffect(() => {
    if (scroll.x !== titleView) settleTitles();
  });

  /** Moves the layers to the current offsets and names the day at the view's start: the whole of a scroll step's work. */
  const place = useCallback(() => {
    const g = layoutRef.current;
    const { top, x } = offsetsOf(g, scrollRef.current);
    const along = isRtl() ? x : -x;
    const l = layers.current;
    if (l.slots) l.slots.style.transform = `translateX(${along}px)`;
    if (l.now) l.now.style.transform = `translateX(${along}px)`;
    if (l.names) l.names.style.transform = `translateY(${-top}px)`;
    if (l.lanes) l.lanes.style.transform = `translate(${along}px, ${-top}px)`;
    const corner = cornerRef.current;
    const day = days.format(new Date(timeAt(g.line, x) * 1000));
    if (corner && corner.textContent !== day) corner.textContent = day;
    return x;
  }, [days]);
  // After every drawing (new rows, a resize, a new time line), before it is shown.
  useLayoutEffect(() => {
    place();
  });

  // Drawing ahead: in idle periods, one more hour column at a time (or one
  // less, past the reach), so that a scroll across moves the layers and mounts
  // nothing. Without idle callbacks in the engine, only what the view needs is drawn.
  const idle = useRef<{
    handle: number | null;
    direction: 1 | -1;
    verticalAt: number;
    /** The axis of the last scroll step that moved the view. */
    lastAxis: 'across' | 'down';
    later: ReturnType<typeof setTimeout> | undefined;
    rested: ReturnType<typeof setTimeout> | undefined;
  }>({ handle: null, direction: 1, verticalAt: -Infinity, lastAxis: 'across', later: undefined, rested: undefined });
  const drawAhead = useRef<(deadline: IdleDeadline) => void>(() => {});
  const scheduleAhead = useCallback(() => {
    if (idle.current.handle !== null || typeof requestIdleCallback !== 'function') return;
    idle.current.handle = requestIdleCallback((deadline) => {
      idle.current.handle = null;
      drawAhead.current(deadline);
    });
  }, []);
  useEffect(
    () => () => {
      if (idle.current.handle !== null && typeof cancelIdleCallback === 'function') cancelIdleCallback(idle.current.handle);
      idle.current.handle = null;
      clearTimeout(idle.current.later);
      clearTimeout(idle.current.rested);
    },
    [],
  );
  const guideRef = useRef({ windows: null as GuideWindows | null });
  drawAhead.current = (deadline) => {
    if (deadline.timeRemaining() < IDLE_MIN_MS) return scheduleAhead();
    const g = layoutRef.current;
    const n = neededOf(g, offsetsOf(g, scrollRef.current));
    const drawn = drawnRef.current;
    // A drawing is due anyway; the effect after it schedules the next step.
    if (n.rows !== drawn.rows || !contains(drawn.common, n)) return;
    const w = guideRef.current.windows;
    const ready = (from: number, to: number) => w === null || rowsSettled(w, n.visible, from, to);
    const rowsNow = { firstRow: n.visible.firstRow, lastRow: n.visible.lastRow };
    // First the rows that came into view get the hours the others have, once
    // scrolling down or up has paused (meanwhile each new row mounts only
    // what the view needs); then the span grows.
    if (!drawn.covered) {
      const wait = idle.current.verticalAt + ROWS_SETTLE_MS - performance.now();
      if (wait > 0) {
        clearTimeout(idle.current.later);
        idle.current.later = setTimeout(scheduleAhead, wait);
      } else if (ready(drawn.span.from, drawn.span.to)) flushSync(() => setAhead({ span: drawn.span, ...rowsNow }));
      return;
    }
    const next = stepDrawn(g.line, drawn.span, n, idle.current.direction, ready);
    if (next) flushSync(() => setAhead({ span: next, ...rowsNow }));
  };
  // After every drawing: the next step, if any.
  useEffect(() => scheduleAhead());

  const scrollTo = useCallback(
    (top: number, x: number) => {
      const g = layoutRef.current;
      const { top: top0, at: at0 } = scrollRef.current;
      scrollRef.current = {
        top: Math.min(g.maxScroll.top, Math.max(0, top)),
        at: timeAt(g.line, Math.min(g.maxScroll.x, Math.max(0, x))),
      };
      const before = offsetsOf(g, { top: top0, at: at0 });
      const placed = place();
      const n = neededOf(g, offsetsOf(g, scrollRef.current));
      if (n.rows !== drawnRef.current.rows || !contains(drawnRef.current.common, n)) redraw();
      const wereAhead = timesAhead(idle.current);
      if (placed !== before.x) {
        idle.current.direction = placed > before.x ? 1 : -1;
        idle.current.lastAxis = 'across';
        // Right after a scroll down: the drawing that asks the hours ahead.
        if (!wereAhead) redraw();
      }
      if (scrollRef.current.top !== before.top) {
        idle.current.verticalAt = performance.now();
        idle.current.lastAxis = 'down';
        clearTimeout(idle.current.rested);
        idle.current.rested = setTimeout(redraw, ROWS_SETTLE_MS);
      }
      scheduleAhead();
      settleTitles();
    },
    [place, scheduleAhead, settleTitles],
  );
  // A new category starts at the top with the focus on its first channel.
  useEffect(() => {
    scrollRef.current = { ...scrollRef.current, top: 0 };
    redraw();
    setFocus((f) => ({ ...f, row: 0 }));
  }, [list]);

  // The windows asked for, kept per list and stored guide; an answer redraws.
  const [arrivals, arrived] = useReducer((n: number) => n + 1, 0);
  const windows = useMemo(() => new GuideWindows(), [list, playlistId, guideSpan?.refreshedAt]);
  guideRef.current.windows = hasGuide ? windows : null;
  // The windows asked for cover everything drawn.
  const visible: Visible = { ...needed.visible, from: span.from, to: span.to };
  const focusRow = rows.length === 0 ? 0 : Math.min(focus.row, rows.length - 1);
  // The focused row's window is wanted too: a focus can be moved past what is on show.
  // Then the windows around the view, so that a scroll finds its programmes answered.
  const focusWindow = windowOf(focusRow, focus.time);
  // Rows ahead always; hours ahead only once scrolling down or up has paused
  // or a scroll across has begun, or a scroll down would ask three windows
  // for every block it passes (a drawing after the pause asks them).
  const around = prefetchOf(line, visible, rows.length);
  const askedAhead = timesAhead(idle.current) ? around : { ...around, from: visible.from, to: visible.to };
  const wanted = hasGuide ? [...windowsFor(visible), focusWindow, ...windowsFor(askedAhead)] : [];
  const wantedId = wanted.map((k) => `${k.block}:${k.from}`).join(',');
  useEffect(() => {
    if (!playlistId || wanted.length === 0) return;
    // Only blocks whose channels are all at hand are asked; the rest wait for their rows.
    const ready = wanted.filter((key) => blockChannels(rows, key) !== null);
    // An answer redraws even when the view has moved on meanwhile: the rows it
    // fills may still be on show, and a window is never asked twice.
    for (const key of windows.claim(ready)) {
      const channels = blockChannels(rows, key)!;
      commands.guideWindow(playlistId, channels, key.from, key.from + WINDOW_SECONDS).then(
        (answer) => {
          windows.answer(key, answer);
          arrived();
        },
        () => {
          windows.fail(key);
          arrived();
        },
      );
    }
    // `wantedId` stands for `wanted`; `rows` changes as channels arrive.
  }, [wantedId, windows, rows, playlistId, commands]);

  const programmesOf = useCallback(
    (row: number, from: number, to: number) => (hasGuide ? windows.rowProgrammes(row, from, to) : []),
    // `arrivals` makes answers visible.
    [windows, hasGuide, arrivals],
  );
  const focusChannel = rows.at(focusRow);
  const focusProgrammes = programmesOf(focusRow, focusWindow.from, focusWindow.from + WINDOW_SECONDS);
  const focusCell: Cell = cellAt(focusProgrammes ?? [], focus.time);

  const live = useRef({ focus, focusRow, focusChannel, focusCell, focusProgrammes, now, list, view });
  live.current = { focus, focusRow, focusChannel, focusCell, focusProgrammes, now, list, view };
  /** The offsets as they are now (a scroll since the last drawing included). */
  const offsets = () => offsetsOf(layoutRef.current, scrollRef.current);

  const act = useCallback(
    (row: number, channel: CatalogItem | undefined, programme: GuideProgramme | null) => {
      if (!channel) return;
      const action = enterAction(programme, clock(), channel.archiveDays);
      if (action === 'play') playFromList(live.current.view, live.current.list, channel, row, openPlayer);
      else if (action === 'catchup' && programme && onPlayCatchup) onPlayCatchup(channel, programme);
    },
    [clock, openPlayer, onPlayCatchup],
  );

  const moveTo = useCallback(
    (next: Focus) => {
      const w = windowOf(next.row, next.time);
      const programmes = programmesOf(next.row, w.from, w.from + WINDOW_SECONDS);
      const cell = cellAt(programmes ?? [], next.time);
      setFocus(next);
      const s = offsets();
      const to = scrollToShow(line, cell, next.row, { scrollTop: s.top, height: bodyHeight, scrollX: s.x, width: bodyWidth });
      scrollTo(to.scrollTop, to.scrollX);
    },
    [programmesOf, line, bodyHeight, bodyWidth, scrollTo],
  );

  const onKeyDown = useCallback(
    (e: React.KeyboardEvent) => {
      const { focus: f, focusRow: row, focusProgrammes: programmes, focusChannel: channel, focusCell: cell } = live.current;
      const page = Math.max(1, Math.floor(bodyHeight / ROW_PX));
      const forward = isRtl() ? 'ArrowLeft' : 'ArrowRight';
      const backward = isRtl() ? 'ArrowRight' : 'ArrowLeft';
      let next: Focus | null = null;
      if (e.key === forward || e.key === backward) {
        next = { row, time: stepTime(programmes ?? [], f.time, e.key === forward ? 1 : -1, line) };
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        next = { row: stepRow(row, e.key === 'ArrowUp' ? -1 : 1, rows.length), time: f.time };
      } else if (e.key === 'PageUp' || e.key === 'PageDown') {
        next = { row: stepRow(row, e.key === 'PageUp' ? -page : page, rows.length), time: f.time };
      } else if (e.key === 'Home') {
        const t = clock();
        setFocus({ row, time: t });
        scrollTo(offsets().top, scrollXForTime(line, t));
        e.preventDefault();
        return;
      } else if (e.key === 'Enter') {
        act(row, channel, cell.programme);
        e.preventDefault();
        return;
      } else return;
      e.preventDefault();
      moveTo(next);
    },
    [bodyHeight, line, rows.length, moveTo, act, clock, scrollTo],
  );

  // Wheel: down and up move through channels, sideways (or with Shift) through time.
  const onWheel = useCallback(
    (e: React.WheelEvent) => {
      const s = offsets();
      const sideways = e.shiftKey ? e.deltaY : e.deltaX;
      const down = e.shiftKey ? 0 : e.deltaY;
      const along = isRtl() ? -sideways : sideways;
      scrollTo(s.top + down, s.x + along);
    },
    [scrollTo],
  );
  // Drag: the grid follows the pointer; a press that travelled is no click.
  const drag = useRef<{ x: number; y: number; top: number; sx: number; moved: boolean } | null>(null);
  const dragged = useRef(false);
  const onPointerDown = useCallback((e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const s = offsets();
    drag.current = { x: e.clientX, y: e.clientY, top: s.top, sx: s.x, moved: false };
    dragged.current = false;
  }, []);
  const onPointerMove = useCallback(
    (e: React.PointerEvent) => {
      const d = drag.current;
      if (!d || (e.buttons & 1) === 0) return;
      const dx = e.clientX - d.x;
      const dy = e.clientY - d.y;
      if (!d.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return;
      d.moved = true;
      dragged.current = true;
      scrollTo(d.top - dy, d.sx + (isRtl() ? dx : -dx));
    },
    [scrollTo],
  );
  const onPointerUp = useCallback(() => {
    drag.current = null;
  }, []);

  const onCellClick = useCallback(
    (row: number, time: number, clicks: number) => {
      if (dragged.current) return;
      viewportRef.current?.focus({ preventScroll: true });
      if (clicks > 1) return;
      setFocus({ row, time: Math.max(line.start, time) });
    },
    [line.start],
  );
  const onCellOpen = useCallback(
    (row: number, channel: CatalogItem, programme: GuideProgramme | null) => {
      if (dragged.current) return;
      act(row, channel, programme);
    },
    [act],
  );

  const nowLine = nowX(line, now);
  const { from: drawFrom, to: drawTo } = span;
  const focusOn = focusCell.programme !== null;
  const rowsDrawn = [];
  const namesDrawn = [];
  for (let r = visible.firstRow; r < visible.lastRow; r++) {
    const channel = rows.at(r);
    const focused = r === focusRow;
    namesDrawn.push(<ChannelName key={r} row={r} channel={channel} />);
    rowsDrawn.push(
      <GuideRow
        key={r}
        row={r}
        channel={channel}
        windows={hasGuide ? windows : null}
        arrivals={arrivals}
        from={rowAhead(r) ? drawFrom : needed.from}
        to={rowAhead(r) ? drawTo : needed.to}
        line={line}
        now={now}
        focusStart={focused ? focusCell.start : null}
        focusStop={focused ? focusCell.stop : null}
        focusOn={focused && focusOn}
        onClick={onCellClick}
        onOpen={onCellOpen}
      />,
    );
  }

  // Kept from drawing to drawing: scrolling down draws the screen for every new row.
  const language = currentLanguage();
  const header = useMemo(
    () => (
      <SearchHeader
        title={translate('tv_guide')}
        onBack={onBack}
        actions={
          <button
            type="button"
            className="pill guide-now"
            onClick={() => {
              const t = clock();
              setFocus((f) => ({ ...f, time: t }));
              scrollTo(offsetsOf(layoutRef.current, scrollRef.current).top, scrollXForTime(line, t));
              viewportRef.current?.focus({ preventScroll: true });
            }}
          >
            <Icon name="history" size={20} className="gold" />
            <span>{translate('guide_now')}</span>
          </button>
        }
      />
    ),
    [onBack, clock, scrollTo, line, language],
  );

  return (
    <div className="screen browse guide" data-screen="guide">
      {header}
      <GuideStatus guide={guide} />
      {!view ? (
        <div className="muted row browse-empty">{state.syncing ? <Spinner /> : translate('select_playlist_first')}</div>
      ) : (
        <div className="browse-row live-row">
          <CategoryList entries={entries} selected={category} onSelect={selectCategory} style={CATEGORY_STYLE} />
          <div className="pane grow guide-pane">
            {empty ? <div className="muted empty-line">{translate('no_channels')}</div> : null}
            <div
              ref={viewportRef}
              className="guide-grid"
              role="grid"
              aria-label={translate('tv_guide')}
              aria-rowcount={rows.length}
              tabIndex={0}
              data-has-guide={hasGuide ? 'true' : 'false'}
              onKeyDown={onKeyDown}
              onWheel={onWheel}
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
              onPointerCancel={onPointerUp}
            >
              <div className="guide-head" role="row">
                {/* Named by place(): the day follows every scroll step without a drawing. */}
                <div className="guide-corner" ref={cornerRef} />
                <div className="guide-slots">
                  <div className="guide-layer full" ref={layerRef.slots}>
                    <GuideSlots line={line} from={drawFrom} to={drawTo} />
                  </div>
                </div>
              </div>
              <div className="guide-body">
                <div className="guide-names">
                  <div className="guide-layer" ref={layerRef.names}>
                    {namesDrawn}
                  </div>
                </div>
                <div className="guide-lanes">
                  <div
                    className="guide-layer"
                    // --view: where the view starts along the line; titles of programmes begun before it move up to it.
                    ref={layerRef.lanes}
                    style={{ ['--view' as string]: `${titleView}px` }}
                  >
                    {rowsDrawn}
                  </div>
                  {nowLine !== null ? (
                    <div className="guide-layer full" ref={layerRef.now}>
                      <div className="guide-now-line" data-now={Math.floor(now)} style={{ insetInlineStart: nowLine }} />
                    </div>
                  ) : null}
                </div>
              </div>
            </div>
            <GuideDetails
              channel={focusChannel}
              programme={focusCell.programme}
              known={focusProgrammes !== undefined && hasGuide}
              now={now}
            />
          </div>
        </div>
      )}
    </div>
  );
}

/** What the scroll offsets depend on. */
interface GridLayout {
  line: Timeline;
  rows: number;
  /** The programme area's size, without the header and the channel column. */
  bodyHeight: number;
  bodyWidth: number;
  maxScroll: { top: number; x: number };
}

/** The offsets of a scroll position, kept within the grid. */
function offsetsOf(g: GridLayout, position: { top: number; at: number }): { top: number; x: number } {
  return { top: Math.min(g.maxScroll.top, position.top), x: Math.min(g.maxScroll.x, xOf(g.line, position.at)) };
}

/**
 * What the view needs drawn at some offsets: the rows on show with their
 * overscan (`rows` names them) and the span of whole hours around the times
 * on show, so a scroll within an hour needs nothing new.
 */
function neededOf(g: GridLayout, offsets: { top: number; x: number }): Span & { visible: Visible; rows: string } {
  const visible = visibleOf(g.line, { rows: g.rows, scrollTop: offsets.top, height: g.bodyHeight, scrollX: offsets.x, width: g.bodyWidth });
  return { ...neededSpan(g.line, visible), visible, rows: `${visible.firstRow}:${visible.lastRow}` };
}

/** Whether the windows around the view in time are asked: not while a scroll down or up goes on. */
function timesAhead(scrolls: { verticalAt: number; lastAxis: 'across' | 'down' }): boolean {
  return scrolls.lastAxis === 'across' || performance.now() - scrolls.verticalAt >= ROWS_SETTLE_MS;
}

function contains(outer: Span, inner: Span): boolean {
  return outer.from <= inner.from && inner.to <= outer.to;
}

/** Whether the windows under the rows of `visible` over [from, to) have all answered (or failed). */
function rowsSettled(windows: GuideWindows, visible: Visible, from: number, to: number): boolean {
  if (visible.lastRow <= visible.firstRow) return true;
  for (let block = Math.floor(visible.firstRow / WINDOW_CHANNELS); block <= Math.floor((visible.lastRow - 1) / WINDOW_CHANNELS); block++) {
    for (let t = Math.floor(from / WINDOW_SECONDS) * WINDOW_SECONDS; t < to; t += WINDOW_SECONDS) {
      if (!windows.settled({ block, from: t })) return false;
    }
  }
  return true;
}

/** The channels of a window's block, or null while one of them has not arrived. */
function blockChannels(rows: { length: number; at(i: number): CatalogItem | undefined }, key: WindowKey): GuideChannelRef[] | null {
  const channels: GuideChannelRef[] = [];
  const end = Math.min(rows.length, (key.block + 1) * WINDOW_CHANNELS);
  for (let i = key.block * WINDOW_CHANNELS; i < end; i++) {
    const item = rows.at(i);
    if (!item) return null;
    channels.push({ tvgId: item.epg ?? '', name: item.name });
  }
  return channels.length > 0 ? channels : null;
}

const GuideStatus = memo(function GuideStatus({ guide }: { guide: GuideState | null }) {
  if (guide === null)
    return (
      <div className="guide-status muted" data-guide-state="unknown">
        {translate('loading')}
      </div>
    );
  switch (guide.state) {
    case 'none':
      return (
        <div className="guide-status muted" data-guide-state="none" role="status">
          {translate('guide_none')}
        </div>
      );
    case 'loading': {
      const percent = Math.round(Math.min(1, Math.max(0, guide.progress)) * 100);
      return (
        <div className="guide-status row" data-guide-state="loading" role="status">
          <span>{translate('guide_loading', percent)}</span>
          <progress className="guide-progress" max={100} value={percent} />
        </div>
      );
    }
    case 'failed':
      return (
        <div className="guide-status err" data-guide-state="failed" role="alert">
          {failureText(guide.code)}
        </div>
      );
    case 'ready':
      return <div className="guide-status" data-guide-state="ready" hidden />;
  }
});

/** The half-hour column headers over [from, to). */
const GuideSlots = memo(function GuideSlots({ line, from, to }: { line: Timeline; from: number; to: number }) {
  return (
    <>
      {slotsIn(line, xOf(line, from), xOf(line, to)).map((slot) => (
        <div key={slot.start} className="guide-slot" role="columnheader" style={{ insetInlineStart: slot.x }}>
          <bdi>{formatClock(slot.start * 1000)}</bdi>
        </div>
      ))}
    </>
  );
});

const ChannelName = memo(function ChannelName({ row, channel }: { row: number; channel: CatalogItem | undefined }) {
  return (
    // No row header role: the names scroll in a pane of their own, outside the rows; each row carries its channel's name.
    <div className="guide-channel" title={channel?.name} data-id={channel?.id} data-row={row} style={{ top: row * ROW_PX }}>
      {channel ? (
        <>
          <span className="num ltr">{channel.num ?? row + 1}</span>
          <span className="ellipsis grow">{channel.name}</span>
          {channel.archiveDays ? <Icon name="history" size={16} className="gold" /> : null}
        </>
      ) : (
        <span className="guide-name-placeholder" />
      )}
    </div>
  );
});

interface GuideRowProps {
  row: number;
  channel: CatalogItem | undefined;
  /** The windows to draw from; null when the playlist has no guide (the row stays empty). */
  windows: GuideWindows | null;
  /** Grows with every answer, so that a row redraws when its window arrives. */
  arrivals: number;
  /** The span drawn, on half-hour boundaries. */
  from: number;
  to: number;
  line: Timeline;
  now: number;
  /** The focused cell's span when the focus is on this row, and whether it is a programme. */
  focusStart: number | null;
  focusStop: number | null;
  focusOn: boolean;
  onClick: (row: number, time: number, clicks: number) => void;
  onOpen: (row: number, channel: CatalogItem, programme: GuideProgramme | null) => void;
}

interface ProgrammeCellProps {
  programme: GuideProgramme;
  row: number;
  channel: CatalogItem;
  kind: ProgrammeTime;
  focused: boolean;
  x: number;
  width: number;
  /** The focus time a click gives: its start, kept on the time line. */
  from: number;
  onClick: (row: number, time: number, clicks: number) => void;
  onOpen: (row: number, channel: CatalogItem, programme: GuideProgramme | null) => void;
}

/** One programme; drawn again only when it changes, so a row taking in new programmes draws only those. */
const ProgrammeCell = memo(function ProgrammeCell({
  programme: p,
  row,
  channel,
  kind,
  focused,
  x,
  width,
  from,
  onClick,
  onOpen,
}: ProgrammeCellProps) {
  return (
    <div
      role="gridcell"
      aria-selected={focused}
      className={`guide-cell ${kind}${focused ? ' focused' : ''}`}
      data-start={p.start}
      data-kind={kind}
      style={{ insetInlineStart: x, width, ['--x' as string]: `${x}px` }}
      onClick={(e) => onClick(row, from, e.detail)}
      onDoubleClick={() => onOpen(row, channel, p)}
    >
      <span className="guide-title ellipsis">{p.title}</span>
      <TimeRange className="guide-time ellipsis" startMs={p.start * 1000} endMs={p.stop * 1000} />
    </div>
  );
});

/** One channel's programmes, placed along the whole time line (the layer around it scrolls). */
const GuideRow = memo(function GuideRow(props: GuideRowProps) {
  const { row, channel, windows, from, to, line, now, focusStart, focusStop, focusOn, onClick, onOpen } = props;
  const programmes = channel ? (windows ? windows.rowProgrammes(row, from, to) : []) : undefined;
  const cells = [];
  for (const p of programmes ?? []) {
    const box = boxOf(line, p);
    if (!box || !channel) continue;
    const kind = programmeTime(p, now, channel.archiveDays);
    const focused = focusOn && focusStart === p.start;
    cells.push(
      <ProgrammeCell
        key={p.start}
        programme={p}
        row={row}
        channel={channel}
        kind={kind}
        focused={focused}
        x={box.x}
        width={box.width}
        from={Math.max(p.start, line.start)}
        onClick={onClick}
        onOpen={onOpen}
      />,
    );
  }
  // A focus between programmes (or on a row not answered yet) is drawn as a frame over its piece of time.
  const gap = focusStart !== null && focusStop !== null && !focusOn ? boxOf(line, { start: focusStart, stop: focusStop }) : null;
  const drawn = boxOf(line, { start: from, stop: to });
  return (
    <div className="guide-row" role="row" aria-label={channel?.name} data-row={row} style={{ top: row * ROW_PX }}>
      {/* The lane covers the drawn span only: a row as wide as the whole time line costs every frame it is placed. */}
      {programmes && drawn ? (
        <div
          className="guide-lane"
          style={{ insetInlineStart: drawn.x, width: drawn.width }}
          onClick={(e) => {
            const rect = e.currentTarget.getBoundingClientRect();
            const x = isRtl() ? rect.right - e.clientX : e.clientX - rect.left;
            onClick(row, timeAt(line, drawn.x + x), e.detail);
          }}
        />
      ) : drawn ? (
        <div className="guide-lane placeholder" aria-hidden="true" style={{ insetInlineStart: drawn.x, width: drawn.width }} />
      ) : null}
      {cells}
      {gap ? <div className="guide-gap-focus" style={{ insetInlineStart: gap.x, width: gap.width }} aria-hidden="true" /> : null}
    </div>
  );
});

const GuideDetails = memo(function GuideDetails({
  channel,
  programme: p,
  known,
  now,
}: {
  channel: CatalogItem | undefined;
  programme: GuideProgramme | null;
  known: boolean;
  now: number;
}) {
  if (!channel || !p) {
    return (
      <div className="guide-details muted" data-details="">
        {channel ? <div className="guide-details-channel">{channel.name}</div> : null}
        <div>{known ? translate('guide_no_information') : translate('guide_pick_programme')}</div>
      </div>
    );
  }
  const kind = programmeTime(p, now, channel.archiveDays);
  return (
    <div className="guide-details" data-details={p.start}>
      <div className="row">
        <span className="guide-details-channel muted ellipsis">{channel.name}</span>
        <TimeRange className="muted" startMs={p.start * 1000} endMs={p.stop * 1000} />
        {kind === 'live' ? <span className="guide-badge live">{translate('guide_on_air')}</span> : null}
        {kind === 'catchup' ? <span className="guide-badge catchup">{translate('guide_catchup')}</span> : null}
      </div>
      <div className="guide-details-title">{p.title}</div>
      {p.subTitle || p.episodeNum ? (
        <div className="guide-details-sub">
          {p.subTitle}
          {p.subTitle && p.episodeNum ? ' · ' : ''}
          {p.episodeNum ? translate('guide_episode', p.episodeNum) : ''}
        </div>
      ) : null}
      {p.categories.length > 0 ? <div className="guide-details-cats muted">{p.categories.join(' · ')}</div> : null}
      {p.description ? <p className="guide-details-desc">{p.description}</p> : null}
    </div>
  );
});
