// @vitest-environment happy-dom
// The TV Guide against a real catalog index and a fake guide that answers
// windows the way the host does (programmes overlapping [from, to) of each
// channel asked, in order): what it asks for, what it draws, where the focus
// goes and what Enter does.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Catalog, CatalogItem } from '../../content/catalog';
import { PageCatalogView } from '../../content/view';
import type { GuideChannelProgrammes, GuideChannelRef, GuideProgramme, GuideState, GuideStatePayload } from '../../host/commands';
import { applyLanguage } from '../../i18n';
import { controllerState, ScriptedController } from '../../testing/controller';
import { installMemoryStorage } from '../../testing/service';
import { GuideScreen, type GuideCommands } from './GuideScreen';
import { ROW_PX, SLOT_PX, WINDOW_CHANNELS, WINDOW_SECONDS } from './grid';

const H = 3600;
/** 2026-12-16 20:10 UTC: the clock of every test. */
const NOW = 1797379200 + 20 * H + 600;
const PLAYLIST = 3;
const CHANNELS = 120;

// Channel i is in category "a" when even, "b" when odd; channel 1 keeps two days of catch-up.
const channel = (i: number): CatalogItem => ({
  id: `ch${i}`,
  kind: 'live',
  name: `Channel ${i}`,
  cat: i % 2 === 0 ? 'a' : 'b',
  epg: `c${i}.tv`,
  url: `http://s/${i}.ts`,
  ...(i === 1 ? { archiveDays: 2 } : {}),
});
const catalog: Catalog = {
  playlistId: PLAYLIST,
  sourceHash: '',
  via: 'xtream',
  syncedAt: 0,
  categories: [
    { id: 'a', name: 'Even', kind: 'live' },
    { id: 'b', name: 'Odd', kind: 'live' },
  ],
  items: Array.from({ length: CHANNELS }, (_, i) => channel(i)),
};

/** Hour-long programmes on the hour for every channel, with details on the one on air. */
function programmesOf(ref: GuideChannelRef, from: number, to: number): GuideProgramme[] {
  const out: GuideProgramme[] = [];
  for (let t = Math.floor(from / H) * H; t < to; t += H) {
    const onAir = t <= NOW && NOW < t + H;
    out.push({
      channel: ref.tvgId,
      start: t,
      stop: t + H,
      title: `${ref.name} at ${new Date(t * 1000).getUTCHours()}`,
      subTitle: onAir ? 'The sub-title' : '',
      description: onAir ? 'What happens tonight.' : '',
      categories: onAir ? ['News', 'Weather'] : [],
      episodeNum: onAir ? 'S2 E5' : '',
      icon: '',
    });
  }
  return out;
}

const READY: GuideState = { state: 'ready', span: { first: NOW - 3 * 86400, last: NOW + 3 * 86400, refreshedAt: NOW - 60 } };

class FakeGuide implements GuideCommands {
  state: GuideState = READY;
  calls: { channels: GuideChannelRef[]; from: number; to: number }[] = [];
  /** When set, window answers wait until `release`. */
  hold = false;
  private held: (() => void)[] = [];
  private handlers = new Set<(p: GuideStatePayload) => void>();

  guideState = vi.fn(async () => this.state);
  guideWindow = vi.fn(
    async (playlistId: string, channels: GuideChannelRef[], from: number, to: number): Promise<GuideChannelProgrammes[]> => {
      expect(playlistId).toBe(String(PLAYLIST));
      this.calls.push({ channels, from, to });
      if (this.hold) await new Promise<void>((resolve) => this.held.push(resolve));
      return channels.map((ref) => ({ guideId: ref.tvgId, programmes: programmesOf(ref, from, to) }));
    },
  );
  onGuideState = async (handler: (p: GuideStatePayload) => void) => {
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  };
  emit(payload: GuideStatePayload) {
    for (const h of this.handlers) h(payload);
  }
  release() {
    for (const r of this.held.splice(0)) r();
  }
}

let controller: ScriptedController;
let guide: FakeGuide;
const sizes: Array<[string, PropertyDescriptor | undefined]> = [];

beforeAll(() => {
  // happy-dom lays nothing out: give every box a desktop pane's size.
  for (const [prop, value] of [
    ['clientHeight', 600],
    ['clientWidth', 1000],
  ] as const) {
    sizes.push([prop, Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop)]);
    Object.defineProperty(HTMLElement.prototype, prop, { configurable: true, get: () => value });
  }
});
afterAll(() => {
  for (const [prop, d] of sizes) if (d) Object.defineProperty(HTMLElement.prototype, prop, d);
});
beforeEach(() => {
  installMemoryStorage();
  applyLanguage('en');
  controller = new ScriptedController(
    controllerState({ phase: { k: 'ready' }, activeId: PLAYLIST, catalog: new PageCatalogView(catalog) }),
  );
  guide = new FakeGuide();
});
afterEach(() => cleanup());

async function mount(onPlayCatchup?: (c: CatalogItem, p: GuideProgramme) => void) {
  const openPlayer = vi.fn();
  render(
    <GuideScreen
      controller={controller}
      onBack={() => {}}
      openPlayer={openPlayer}
      playerOpen={false}
      onPlayCatchup={onPlayCatchup}
      commands={guide}
      clock={() => NOW}
    />,
  );
  // The state answer, then the windows it lets the screen ask for.
  await act(async () => {});
  await act(async () => {});
  return { openPlayer, grid: screen.getByRole('grid') };
}

const channelNames = () => [...document.querySelectorAll('.guide-channel')].map((h) => h.getAttribute('title'));
const focusedTitle = () => document.querySelector('.guide-cell.focused .guide-title')?.textContent ?? null;
const details = () => document.querySelector('.guide-details') as HTMLElement;

describe('GuideScreen', () => {
  it('asks for the visible channels and hours, then the hours around them; draws the programmes and the current-time line', async () => {
    const { grid } = await mount();
    // 600 px less the header: about 9 rows on show, plus overscan; never all 120.
    const drawn = channelNames();
    expect(drawn[0]).toBe('Channel 0');
    expect(drawn.length).toBeGreaterThan(8);
    expect(drawn.length).toBeLessThan(20);
    // The window on show first: the first block of channels in list order, six hours around now.
    const call = guide.calls[0];
    expect(call.channels).toHaveLength(WINDOW_CHANNELS);
    expect(call.channels[3]).toEqual({ tvgId: 'c3.tv', name: 'Channel 3' });
    expect(call.from).toBeLessThanOrEqual(NOW);
    expect(call.to).toBeGreaterThan(NOW);
    expect(call.to - call.from).toBeLessThanOrEqual(48 * H);
    // Then the same block's windows before and after it, asked ahead of a scroll; no other block.
    expect(guide.calls.slice(1).map((c) => [c.channels[0].tvgId, c.from, c.to])).toEqual([
      ['c0.tv', 2 * call.from - call.to, call.from],
      ['c0.tv', call.to, 2 * call.to - call.from],
    ]);

    const first = grid.querySelector('.guide-row[data-row="0"]')!;
    expect(within(first as HTMLElement).getByText('Channel 0 at 20')).toBeTruthy();
    expect(first.querySelector('[data-kind=live] .guide-title')!.textContent).toBe('Channel 0 at 20');
    expect(first.querySelector('[data-kind=past]')).not.toBeNull();
    expect(first.querySelector('[data-kind=future]')).not.toBeNull();
    expect(grid.querySelector('.guide-now-line')!.getAttribute('data-now')).toBe(String(NOW));
    expect(screen.getAllByRole('columnheader').length).toBeGreaterThan(1);
  });

  it('scrolls by wheel and asks for the next block of channels and hours only once they come near', async () => {
    const { grid } = await mount();
    expect(guide.calls.map((c) => c.channels[0].tvgId)).not.toContain(`c${WINDOW_CHANNELS}.tv`);
    // The screen's clock for pauses in scrolling, moved by hand.
    let clockMs = 1_000_000;
    const clockSpy = vi.spyOn(performance, 'now').mockImplementation(() => clockMs);
    try {
      fireEvent.wheel(grid, { deltaY: 60 * ROW_PX });
      await act(async () => {});
      await act(async () => {});
      const names = channelNames();
      expect(names).toContain('Channel 60');
      expect(names).not.toContain('Channel 0');
      // The new block's window on show at once; the hours around it only once the scroll down has paused.
      const blockOne = () => guide.calls.filter((c) => c.channels[0].tvgId === `c${WINDOW_CHANNELS}.tv`).map((c) => c.from);
      expect(blockOne()).toHaveLength(1);
      clockMs += 300;
      await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
      await act(async () => {});
      const [shown] = blockOne();
      expect(blockOne().sort((a, b) => a - b)).toEqual([shown - WINDOW_SECONDS, shown, shown + WINDOW_SECONDS]);
      // Or at once when a scroll across follows the scroll down.
      fireEvent.wheel(grid, { deltaY: WINDOW_CHANNELS * ROW_PX });
      await act(async () => {});
      await act(async () => {});
      const blockTwo = () => guide.calls.filter((c) => c.channels[0].tvgId === `c${2 * WINDOW_CHANNELS}.tv`).map((c) => c.from);
      expect(blockTwo()).toEqual([shown]);
      fireEvent.wheel(grid, { deltaX: 10 });
      await act(async () => {});
      await act(async () => {});
      expect(blockTwo().sort((a, b) => a - b)).toEqual([shown - WINDOW_SECONDS, shown, shown + WINDOW_SECONDS]);
    } finally {
      clockSpy.mockRestore();
    }
    // Across: a day later, the windows of that day (for the rows on show and the focused row's block).
    const before = guide.calls.length;
    fireEvent.wheel(grid, { deltaX: 24 * 2 * SLOT_PX });
    await act(async () => {});
    await act(async () => {});
    const later = guide.calls.slice(before);
    expect(later.length).toBeGreaterThan(0);
    expect(Math.min(...later.map((c) => c.from))).toBeGreaterThan(NOW + 12 * H);
    expect(grid.querySelector(`.guide-row[data-row="110"] .guide-cell`)).not.toBeNull();
  });

  it('draws the hours around the view in idle periods, so that a step across mounts no cell', async () => {
    const idle: IdleRequestCallback[] = [];
    vi.stubGlobal('requestIdleCallback', (cb: IdleRequestCallback) => idle.push(cb));
    vi.stubGlobal('cancelIdleCallback', () => {});
    // The screen's clock for pauses in scrolling, moved by hand.
    let clockMs = 1_000_000;
    const clockSpy = vi.spyOn(performance, 'now').mockImplementation(() => clockMs);
    try {
      const { grid } = await mount();
      const starts = () =>
        [...grid.querySelectorAll('.guide-row[data-row="0"] .guide-cell')].map((c) => Number(c.getAttribute('data-start')));
      const before = starts();
      for (let i = 0; i < 20 && idle.length > 0; i++) act(() => idle.shift()!({ didTimeout: false, timeRemaining: () => 50 }));
      expect(idle).toHaveLength(0);
      const after = starts();
      expect([Math.min(...after), Math.max(...after)]).toEqual([Math.min(...before) - 2 * H, Math.max(...before) + 2 * H]);
      const mounted = new Set(grid.querySelectorAll('.guide-cell'));
      fireEvent.wheel(grid, { deltaX: 2 * SLOT_PX });
      await act(async () => {});
      expect([...grid.querySelectorAll('.guide-cell')].filter((c) => !mounted.has(c))).toEqual([]);
      // The step moved the layers all the same.
      expect((grid.querySelector('.guide-lanes > .guide-layer') as HTMLElement).style.transform).toMatch(/^translate\(-\d+/);

      // Rows that a scroll down brings draw only the hours on show, and the rest in idle time once it pauses.
      const span = (row: number) => {
        const cells = [...grid.querySelectorAll(`.guide-row[data-row="${row}"] .guide-cell`)].map((c) =>
          Number(c.getAttribute('data-start')),
        );
        return [Math.min(...cells), Math.max(...cells)];
      };
      fireEvent.wheel(grid, { deltaY: 5 * ROW_PX });
      await act(async () => {});
      const newest = Math.max(...[...grid.querySelectorAll('.guide-row')].map((r) => Number(r.getAttribute('data-row'))));
      const width = ([from, to]: number[]) => to - from;
      const runIdle = () => {
        for (let i = 0; i < 20 && idle.length > 0; i++) act(() => idle.shift()!({ didTimeout: false, timeRemaining: () => 50 }));
      };
      // Not while the scroll down may go on: only once it has paused.
      runIdle();
      expect(width(span(newest))).toBeLessThan(width(span(5)));
      clockMs += 300;
      await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
      runIdle();
      expect(span(newest)).toEqual(span(5));
    } finally {
      cleanup();
      clockSpy.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it('moves the titles of programmes begun before the view into it once the view settles', async () => {
    const { grid } = await mount();
    const layer = grid.querySelector('.guide-lanes > .guide-layer') as HTMLElement;
    const x = () => -Number(/^translate\((-?[\d.]+)px/.exec(layer.style.transform)![1]);
    const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    // The guide's span arriving after the first drawing lengthened the time line and moved the view along it.
    await settle();
    expect(layer.style.getPropertyValue('--view')).toBe(`${x()}px`);
    fireEvent.wheel(grid, { deltaX: SLOT_PX / 2 });
    await settle();
    expect(layer.style.getPropertyValue('--view')).toBe(`${x()}px`);
  });

  it('draws placeholders until a window answers', async () => {
    guide.hold = true;
    const { grid } = await mount();
    expect(grid.querySelectorAll('.guide-lane.placeholder').length).toBeGreaterThan(5);
    expect(grid.querySelector('.guide-cell')).toBeNull();
    // The view moves away and back while the answer is out: it still fills the rows.
    fireEvent.wheel(grid, { deltaX: 12 * 2 * SLOT_PX });
    await act(async () => {});
    fireEvent.wheel(grid, { deltaX: -12 * 2 * SLOT_PX });
    await act(async () => {});
    await act(async () => guide.release());
    expect(grid.querySelector('.guide-lane.placeholder')).toBeNull();
    expect(grid.querySelectorAll('.guide-cell').length).toBeGreaterThan(5);
  });

  it('moves the focus between programmes and channels with the keys, with the details following', async () => {
    const { grid } = await mount();
    expect(focusedTitle()).toBe('Channel 0 at 20');
    expect(details().textContent).toContain('The sub-title');
    expect(details().textContent).toContain('Episode S2 E5');
    expect(details().textContent).toContain('News · Weather');
    expect(details().textContent).toContain('What happens tonight.');
    expect(details().textContent).toContain('On air');

    fireEvent.keyDown(grid, { key: 'ArrowRight' });
    expect(focusedTitle()).toBe('Channel 0 at 21');
    fireEvent.keyDown(grid, { key: 'ArrowDown' });
    expect(focusedTitle()).toBe('Channel 1 at 21');
    fireEvent.keyDown(grid, { key: 'ArrowLeft' });
    fireEvent.keyDown(grid, { key: 'ArrowLeft' });
    expect(focusedTitle()).toBe('Channel 1 at 19');
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    fireEvent.keyDown(grid, { key: 'ArrowUp' });
    expect(focusedTitle()).toBe('Channel 0 at 19');

    // A page down moves a screenful of channels and scrolls them into view.
    fireEvent.keyDown(grid, { key: 'PageDown' });
    const page = Math.floor((600 - 40) / ROW_PX);
    await act(async () => {});
    expect(focusedTitle()).toBe(`Channel ${page} at 19`);
    // Home comes back to now on the same channel.
    fireEvent.keyDown(grid, { key: 'Home' });
    expect(focusedTitle()).toBe(`Channel ${page} at 20`);
  });

  it('plays the channel on air with the queue Live TV gives, and nothing on a past programme without catch-up', async () => {
    const { grid, openPlayer } = await mount();
    fireEvent.keyDown(grid, { key: 'ArrowDown' });
    fireEvent.keyDown(grid, { key: 'ArrowDown' });
    fireEvent.keyDown(grid, { key: 'Enter' });
    expect(openPlayer).toHaveBeenCalledTimes(1);
    const [queue, index, start] = openPlayer.mock.calls[0];
    expect(queue[index].id).toBe('ch2');
    expect(queue).toHaveLength(CHANNELS);
    expect(start).toBeNull();

    fireEvent.keyDown(grid, { key: 'ArrowLeft' });
    expect(focusedTitle()).toBe('Channel 2 at 19');
    fireEvent.keyDown(grid, { key: 'Enter' });
    expect(openPlayer).toHaveBeenCalledTimes(1);
    expect(details().textContent).toContain('Channel 2 at 19');
  });

  it('marks past programmes of a channel with catch-up and hands one to catch-up on Enter and double click', async () => {
    const onPlayCatchup = vi.fn();
    const { grid, openPlayer } = await mount(onPlayCatchup);
    const row1 = grid.querySelector('.guide-row[data-row="1"]')!;
    expect(row1.querySelectorAll('[data-kind=catchup]').length).toBeGreaterThan(0);
    expect(row1.querySelector('[data-kind=past]')).toBeNull();
    expect(grid.querySelector('[data-row="0"] [data-kind=catchup]')).toBeNull();

    fireEvent.keyDown(grid, { key: 'ArrowDown' });
    fireEvent.keyDown(grid, { key: 'ArrowLeft' });
    expect(details().textContent).toContain('Catch-up');
    fireEvent.keyDown(grid, { key: 'Enter' });
    expect(onPlayCatchup).toHaveBeenCalledTimes(1);
    const [ch, programme] = onPlayCatchup.mock.calls[0];
    expect(ch.id).toBe('ch1');
    expect(programme.title).toBe('Channel 1 at 19');

    // Mouse: a click focuses, a double click acts.
    const past = row1.querySelector('[data-kind=catchup]') as HTMLElement;
    fireEvent.click(past, { detail: 1 });
    expect(past.className).toContain('focused');
    fireEvent.doubleClick(past);
    expect(onPlayCatchup).toHaveBeenCalledTimes(2);
    expect(openPlayer).not.toHaveBeenCalled();
  });

  it('filters channels by category', async () => {
    await mount();
    fireEvent.click(within(screen.getByRole('list', { name: 'All' })).getByTitle('Odd'));
    await act(async () => {});
    await act(async () => {});
    expect(channelNames().slice(0, 3)).toEqual(['Channel 1', 'Channel 3', 'Channel 5']);
    const last = guide.calls[guide.calls.length - 1];
    expect(last.channels.slice(0, 2).map((c) => c.tvgId)).toEqual(['c1.tv', 'c3.tv']);
    expect(document.querySelector('[data-row="1"] .guide-title')!.textContent).toMatch(/^Channel 3 at/);
  });

  it('lists the channels without asking for programmes when the playlist has no guide', async () => {
    guide.state = { state: 'none' };
    const { grid } = await mount();
    expect(screen.getByRole('status').textContent).toBe(
      'This playlist has no programme guide. Its channels are listed without programmes.',
    );
    expect(channelNames().slice(0, 2)).toEqual(['Channel 0', 'Channel 1']);
    expect(guide.guideWindow).not.toHaveBeenCalled();
    expect(grid.getAttribute('data-has-guide')).toBe('false');
  });

  it('follows the guide state: loading with progress, failed with its reason and code, ready', async () => {
    guide.state = { state: 'none' };
    await mount();
    act(() => guide.emit({ playlistId: String(PLAYLIST), state: 'loading', progress: 0.42 }));
    expect(screen.getByRole('status').textContent).toBe('Loading the programme guide… 42%');
    expect(screen.getByRole('status').querySelector('progress')!.getAttribute('value')).toBe('42');
    // Another playlist's events are not this screen's.
    act(() => guide.emit({ playlistId: '99', state: 'failed', code: 'guide_download' }));
    expect(screen.queryByRole('alert')).toBeNull();

    act(() => guide.emit({ playlistId: String(PLAYLIST), state: 'failed', code: 'guide_truncated' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'The programme guide could not be loaded: the file is not a readable XMLTV guide (guide_truncated).',
    );
    act(() => guide.emit({ playlistId: String(PLAYLIST), state: 'failed', code: 'guide_something_new' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'The programme guide could not be loaded: guide_something_new (guide_something_new).',
    );
    expect(guide.guideWindow).not.toHaveBeenCalled();

    await act(async () => guide.emit({ playlistId: String(PLAYLIST), ...READY }));
    await act(async () => {});
    expect(screen.queryByRole('alert')).toBeNull();
    expect(guide.guideWindow).toHaveBeenCalled();
    expect(document.querySelectorAll('.guide-cell').length).toBeGreaterThan(0);
  });

  it('mirrors the grid in Arabic: later times further left, and the arrow keys follow', async () => {
    applyLanguage('ar');
    const { grid } = await mount();
    // Boxes are placed from the inline start, which the right-to-left page puts on the right.
    const cell = grid.querySelector('[data-row="0"] [data-kind=live]') as HTMLElement;
    expect(cell.style.insetInlineStart).not.toBe('');
    expect(cell.style.left).toBe('');
    fireEvent.keyDown(grid, { key: 'ArrowLeft' });
    expect(focusedTitle()).toBe('Channel 0 at 21');
    fireEvent.keyDown(grid, { key: 'ArrowRight' });
    fireEvent.keyDown(grid, { key: 'ArrowRight' });
    expect(focusedTitle()).toBe('Channel 0 at 19');
    expect(document.documentElement.dir).toBe('rtl');
  });
});
