// @vitest-environment happy-dom
// The player screen's logic against a scripted media element, stream runner
// and external player, with fake timers and the page's real local storage.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPreferences, loadRecents, loadResumePoint, updatePreferences } from '../../content/storage';
import { translate } from '../../i18n';
import { channel, episode, Harness, movie, settle } from './testkit';
import { FLASH_MS, IDLE_MS, RESUME_SAVE_MS, withRetryHint } from './session';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

async function open(h: Harness) {
  h.controller.start();
  await settle();
  return h;
}

const season = () => [episode(1), episode(2), episode(3), episode(4)];

describe('start position', () => {
  // Opened at episode 3 with 754 s: only the requested index seeks.
  it.each([
    { steps: [] as string[], index: 2, seeksTo: 754 },
    { steps: ['next'], index: 3, seeksTo: 0 },
    { steps: ['next', 'prev'], index: 2, seeksTo: 754 },
    { steps: ['ended'], index: 3, seeksTo: 0 },
  ])('after $steps the item $index starts at $seeksTo s', async ({ steps, index, seeksTo }) => {
    const h = await open(new Harness({ queue: season(), index: 2, startPos: 754 }));
    for (const step of steps) {
      if (step === 'ended') h.media.fire('ended');
      else h.controller.step(step === 'next' ? 1 : -1);
      await settle();
    }
    expect(h.state.playIndex).toBe(index);
    expect(h.runner.url).toBe(h.inputs.request.queue[index].url);
    h.media.currentTime = 0;
    h.media.loaded(3000);
    expect(h.media.currentTime).toBe(seeksTo);
  });

  it('a movie opened without a start position plays from 0; a live stream never seeks', async () => {
    const h = await open(new Harness({ queue: [movie('Film')] }));
    h.media.loaded(5000);
    expect(h.media.currentTime).toBe(0);

    const live = await open(new Harness({ queue: [channel('One')], startPos: 300 }));
    live.media.loaded(Infinity);
    expect(live.media.currentTime).toBe(0);
    expect(live.runner.live).toBe(true);
  });

  it('seeks only on the first metadata of a start', async () => {
    const h = await open(new Harness({ queue: [movie('Film')], startPos: 754 }));
    h.media.loaded(3000);
    h.media.currentTime = 10;
    h.media.loaded(3000);
    expect(h.media.currentTime).toBe(10);
  });
});

describe('queue steps', () => {
  it.each([
    { from: 2, delta: 1, to: 0 },
    { from: 0, delta: -1, to: 2 },
    { from: 1, delta: 1, to: 2 },
  ])('zapping $delta from channel $from wraps to $to, and each started channel enters the recents', async ({ from, delta, to }) => {
    const queue = [channel('A'), channel('B'), channel('C')];
    const h = await open(new Harness({ queue, index: from }));
    expect(h.key(delta > 0 ? 'ArrowDown' : 'ArrowUp')).toBe(true);
    expect(h.state).toMatchObject({ playIndex: to, displayIndex: to });
    expect(h.runs.map((r) => r.url)).toEqual([queue[from].url, queue[to].url]);
    expect(h.runs[0].destroyed).toBe(true);
    expect(loadRecents(7, 'live')).toEqual([queue[to].id, queue[from].id]);
  });

  it('a queue of one channel does not step', async () => {
    const h = await open(new Harness({ queue: [channel('Solo')] }));
    h.key('ArrowDown');
    h.key('PageUp');
    expect(h.runs).toHaveLength(1);
    expect(h.state.playIndex).toBe(0);
  });

  it('the last episode ending closes the player; a live stream ending changes nothing', async () => {
    const h = await open(new Harness({ queue: season(), index: 3 }));
    h.media.fire('ended');
    expect(h.closes).toBe(1);

    const live = await open(new Harness({ queue: [channel('A'), channel('B')] }));
    live.media.fire('ended');
    expect(live.closes).toBe(0);
    expect(live.runs).toHaveLength(1);
    expect(live.runner.destroyed).toBe(false);
  });

  it('an item without an address shows "not available" without a retry hint, and Enter does nothing', async () => {
    const h = await open(new Harness({ queue: [channel('A'), channel('Dead', null)], index: 1 }));
    expect(h.runs).toHaveLength(0);
    expect(h.state.status).toBe(translate('stream_unavailable'));
    h.key('Enter');
    expect(h.runs).toHaveLength(0);
    h.key('ArrowDown');
    expect(h.runs).toHaveLength(1);
    expect(h.state.status).toBe(translate('loading'));
  });
  it('a request whose index lies outside its queue shows "not available" and plays nothing', async () => {
    const h = await open(new Harness({ queue: [channel('A')], index: 3 }));
    expect(h.runs).toHaveLength(0);
    expect(h.state.status).toBe(translate('stream_unavailable'));
    expect(h.controller.displayItem()).toBeUndefined();
  });
});

describe('resume points and recents', () => {
  it.each([
    { pos: 5, stored: false },
    { pos: 5.1, stored: true },
  ])('leaving a movie at $pos s stores resume and recents: $stored', async ({ pos, stored }) => {
    const film = movie('Film');
    const h = await open(new Harness({ queue: [film] }));
    h.media.loaded(6000);
    h.media.at(pos);
    h.controller.dispose();
    expect(h.runner.destroyed).toBe(true);
    expect(loadResumePoint(7, 'movie', film.id)?.pos).toBe(stored ? pos : undefined);
    expect(loadResumePoint(7, 'movie', film.id)?.dur).toBe(stored ? 6000 : undefined);
    expect(loadRecents(7, 'movie')).toEqual(stored ? [film.id] : []);
  });

  it('an episode goes to the recents under its series, or under its own id without one', async () => {
    const ep = episode(1, null);
    const h = await open(new Harness({ queue: [episode(2), ep] }));
    h.media.at(40);
    h.controller.step(1);
    await settle();
    h.media.at(40);
    h.controller.dispose();
    expect(loadRecents(7, 'series')).toEqual([ep.id, 'show']);
    // An unknown duration is stored as 0.
    expect(loadResumePoint(7, 'episode', ep.id)?.dur).toBe(0);
  });

  it('saves every 10 s while playing in the window past 5 s, without touching the recents', async () => {
    const film = movie('Film');
    const h = await open(new Harness({ queue: [film] }));
    h.media.loaded(6000);
    h.media.at(4);
    await vi.advanceTimersByTimeAsync(RESUME_SAVE_MS);
    expect(loadResumePoint(7, 'movie', film.id)).toBeUndefined();
    h.media.at(42);
    await vi.advanceTimersByTimeAsync(RESUME_SAVE_MS);
    expect(loadResumePoint(7, 'movie', film.id)?.pos).toBe(42);
    expect(loadRecents(7, 'movie')).toEqual([]);
  });

  it('live channels never store resume points', async () => {
    const h = await open(new Harness({ queue: [channel('A')] }));
    h.media.at(60);
    await vi.advanceTimersByTimeAsync(RESUME_SAVE_MS * 2);
    h.controller.dispose();
    expect(h.deps.saveResumePoint).not.toHaveBeenCalled();
  });
});

describe('controls', () => {
  it('a muted player with volume 0.6 shows muted; the slider unmutes and stores; M keeps the volume', async () => {
    updatePreferences({ volume: 0.6, muted: true });
    const h = await open(new Harness({ queue: [channel('A')] }));
    expect(h.state).toMatchObject({ volume: 0.6, muted: true });
    expect(h.media).toMatchObject({ volume: 0.6, muted: true });

    h.controller.slideVolume(0.3);
    expect(loadPreferences()).toMatchObject({ volume: 0.3, muted: false });
    expect(h.media).toMatchObject({ volume: 0.3, muted: false });

    expect(h.key('m')).toBe(false); // the key keeps its default action
    expect(loadPreferences()).toMatchObject({ volume: 0.3, muted: true });
    expect(h.state).toMatchObject({ volume: 0.3, muted: true });
    h.controller.toggleMute();
    expect(h.media.muted).toBe(false);
  });

  it('the aspect button cycles fit, fill, zoom and fit, flashing the mode', async () => {
    const h = await open(new Harness({ queue: [channel('A')] }));
    const seen: Array<[string, string | null]> = [];
    for (let i = 0; i < 3; i += 1) {
      h.controller.cycleAspect();
      seen.push([h.state.aspect, h.state.status]);
    }
    expect(seen).toEqual([
      ['fill', 'Aspect ratio: Stretch'],
      ['zoom', 'Aspect ratio: Zoom'],
      ['fit', 'Aspect ratio: Fit'],
    ]);
    h.controller.cycleAspect();
    const again = await open(new Harness({ queue: [channel('A')] }));
    expect(again.state.aspect).toBe('fit');
  });

  it('a flash replaces "Reconnecting…" and clears it 1.5 s later even while reconnecting', async () => {
    const h = await open(new Harness({ queue: [channel('A')] }));
    h.runner.callbacks.onReconnecting?.();
    expect(h.state.status).toBe(translate('player_reconnecting'));
    h.controller.toggleFavourite();
    expect(h.state.status).toBe(translate('added_to_favorites'));
    expect(h.state.favourite).toBe(true);
    await vi.advanceTimersByTimeAsync(FLASH_MS - 1);
    expect(h.state.status).toBe(translate('added_to_favorites'));
    await vi.advanceTimersByTimeAsync(1);
    expect(h.state.status).toBeNull();
  });

  it('a flash leaves a newer status alone', async () => {
    const h = await open(new Harness({ queue: [channel('A')] }));
    h.controller.toggleFavourite();
    h.runner.callbacks.onReconnecting?.();
    await vi.advanceTimersByTimeAsync(FLASH_MS);
    expect(h.state.status).toBe(translate('player_reconnecting'));
    h.runner.callbacks.onPlaying?.();
    expect(h.state.status).toBeNull();
  });

  it('Enter and a click on the box retry only when the status carries the retry hint', async () => {
    const h = await open(new Harness({ queue: [movie('Film')], startPos: 754 }));
    h.runner.callbacks.onReconnecting?.();
    h.key('Enter');
    h.controller.clickStatus();
    expect(h.runs).toHaveLength(1);

    h.runner.callbacks.onError(translate('player_error', 'boom'));
    expect(h.state.status).toBe(withRetryHint('Playback failed: boom'));
    expect(h.state.status).toBe('Playback failed: boom\n\nRetry: Enter');
    expect(h.key('Enter')).toBe(false);
    await settle();
    expect(h.runs).toHaveLength(2);
    expect(h.runs[0].destroyed).toBe(true);
    expect(h.state.status).toBe(translate('loading'));
    h.media.loaded(3000);
    expect(h.media.currentTime).toBe(754); // same start-position rule

    h.runner.callbacks.onError(translate('stream_unavailable'));
    h.controller.clickStatus();
    await settle();
    expect(h.runs).toHaveLength(3);
  });

  it('the favourite button is offered for every item but an episode without its series', async () => {
    const cases = [
      { item: episode(1, null), shown: false },
      { item: episode(1), shown: true },
      { item: movie('Film'), shown: true },
      { item: channel('A'), shown: true },
    ];
    for (const { item, shown } of cases) {
      const h = new Harness({ queue: [item] });
      expect(h.controller.canFavourite()).toBe(shown);
    }
  });

  it('the controls hide after 3.5 s, not while the pointer is over a bar, and any key shows them', async () => {
    const h = await open(new Harness({ queue: [channel('A')] }));
    await vi.advanceTimersByTimeAsync(IDLE_MS);
    expect(h.state.idle).toBe(true);
    h.controller.showControls();
    h.controller.setPointerOverBar(true);
    await vi.advanceTimersByTimeAsync(IDLE_MS * 3);
    expect(h.state.idle).toBe(false);
    h.controller.setPointerOverBar(false);
    await vi.advanceTimersByTimeAsync(IDLE_MS);
    expect(h.state.idle).toBe(true);
    h.key('x');
    expect(h.state.idle).toBe(false);
  });

  it('play and pause follow the element; a refused play is ignored', async () => {
    const h = await open(new Harness({ queue: [movie('Film')] }));
    h.media.refusePlay = true;
    expect(h.key(' ')).toBe(true);
    await settle();
    expect(h.state.paused).toBe(true);
    h.media.refusePlay = false;
    h.key('k');
    expect(h.state.paused).toBe(false);
    h.controller.togglePlay();
    expect(h.state.paused).toBe(true);
  });

  it('full screen is asked, toggled and read again; exit closes and leaves full screen', async () => {
    const h = await open(new Harness({ queue: [channel('A')] }));
    expect(h.state.fullscreen).toBe(false);
    expect(h.key('F')).toBe(true);
    await settle();
    expect(h.state.fullscreen).toBe(true);
    expect(h.windowFull).toBe(true);
    expect(h.key('Escape')).toBe(true);
    await settle();
    expect(h.closes).toBe(1);
    expect(h.windowFull).toBe(false);
    h.key('Backspace');
    expect(h.closes).toBe(1);
  });
});

describe('keys without an external session', () => {
  // [key, item kind, default action suppressed, what happened]
  const table: Array<[string, 'live' | 'movie', boolean, string]> = [
    [' ', 'movie', true, 'toggled'],
    ['K', 'live', true, 'toggled'],
    ['m', 'movie', false, 'muted'],
    ['M', 'live', false, 'muted'],
    ['f', 'live', true, 'fullscreen'],
    ['ArrowLeft', 'movie', true, 'seek 90'],
    ['ArrowRight', 'movie', true, 'seek 110'],
    ['ArrowLeft', 'live', false, 'nothing'],
    ['ArrowRight', 'live', false, 'nothing'],
    ['ArrowUp', 'movie', false, 'nothing'],
    ['PageDown', 'movie', false, 'nothing'],
    ['ArrowUp', 'live', true, 'stepped'],
    ['PageDown', 'live', true, 'stepped'],
    ['Enter', 'movie', false, 'nothing'],
    ['Tab', 'movie', false, 'nothing'],
  ];
  it.each(table)('%s on a %s item: suppressed %s, %s', async (key, kind, suppressed, effect) => {
    const queue = kind === 'live' ? [channel('A'), channel('B')] : [movie('Film'), movie('Other')];
    const h = await open(new Harness({ queue }));
    h.media.loaded(3000);
    h.media.at(100);
    h.media.paused = false;
    expect(h.key(key)).toBe(suppressed);
    await settle();
    const happened = [
      h.media.paused ? 'toggled' : null,
      h.state.muted ? 'muted' : null,
      h.windowFull ? 'fullscreen' : null,
      h.media.currentTime !== 100 ? `seek ${h.media.currentTime}` : null,
      h.runs.length > 1 ? 'stepped' : null,
    ].filter(Boolean);
    expect(happened).toEqual(effect === 'nothing' ? [] : [effect]);
  });

  it('seeking back stops at 0; combinations with Ctrl are left alone', async () => {
    const h = await open(new Harness({ queue: [movie('Film')] }));
    h.media.at(4);
    h.key('ArrowLeft');
    expect(h.media.currentTime).toBe(0);
    expect(h.controller.handleKey({ key: 'f', ctrlKey: true })).toBe(false);
    await settle();
    expect(h.windowFull).toBe(false);
  });
});

describe('lifecycle', () => {
  it('after dispose nothing of the item acts: runner destroyed, timers gone, late callbacks ignored', async () => {
    const h = await open(new Harness({ queue: [channel('A')] }));
    const runner = h.runner;
    h.controller.dispose();
    expect(runner.destroyed).toBe(true);
    runner.callbacks.onError('late');
    expect(h.state.status).toBe(translate('loading'));
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a second controller on the same element after a dispose starts cleanly (double mount)', async () => {
    const first = new Harness({ queue: [channel('A')] });
    first.controller.start();
    first.controller.dispose();
    const second = await open(new Harness({ queue: [channel('A')] }));
    expect(second.runs).toHaveLength(1);
    expect(second.runner.destroyed).toBe(false);
  });
});
