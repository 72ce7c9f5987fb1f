import { describe, expect, it } from 'vitest';
import type { CatalogItem } from '../content/catalog';
import type { Phase } from '../service/controller';
import {
  canSubmitPin,
  favouriteEntry,
  isBackKey,
  phaseScreenFor,
  sanitisePin,
  selfServiceAllowed,
  showsLoadingOverlay,
  showsPlayer,
  showsSyncErrorBar,
} from './logic';
import { isReloadKey } from './page';
import { HOME, INITIAL_STACK, homeStack, popRoute, pushRoute, routeKey, topRoute, type Route } from './routes';
import { visibleRange } from './Widgets';
import { zoomFor } from './zoom';

const movie: CatalogItem = { id: 'm1', kind: 'movie', name: 'A movie' };

describe('route stack', () => {
  it('starts at home, pushes, pops to home and never empties', () => {
    let stack: readonly Route[] = INITIAL_STACK;
    expect(topRoute(stack)).toEqual(HOME);
    stack = pushRoute(stack, { id: 'browse', kind: 'movie' });
    stack = pushRoute(stack, { id: 'movie', item: movie });
    expect(stack.map((r) => r.id)).toEqual(['home', 'browse', 'movie']);
    stack = popRoute(stack);
    expect(topRoute(stack)).toEqual({ id: 'browse', kind: 'movie' });
    stack = popRoute(popRoute(popRoute(stack)));
    expect(stack).toEqual([HOME]);
    expect(homeStack()).toEqual([HOME]);
    expect(INITIAL_STACK).toEqual([HOME]);
  });

  it('gives a new screen key for the other browse kind and for a new depth', () => {
    const movies = pushRoute(INITIAL_STACK, { id: 'browse', kind: 'movie' });
    const series = pushRoute(INITIAL_STACK, { id: 'browse', kind: 'series' });
    expect(routeKey(movies)).not.toBe(routeKey(series));
    const detail = pushRoute(movies, { id: 'movie', item: movie });
    expect(routeKey(detail)).not.toBe(routeKey(movies));
    expect(routeKey(popRoute(detail))).toBe(routeKey(movies));
  });
});

describe('screen by phase', () => {
  const phases: Phase[] = [{ k: 'starting' }, { k: 'failed', msg: 'x' }, { k: 'empty' }, { k: 'ready' }];
  it.each([
    ['home', ['startup', 'network_error', 'no_playlist', null]],
    ['settings', ['startup', null, null, null]],
    ['add', ['startup', null, null, null]],
  ] as const)('on %s', (id, expected) => {
    const route = { id } as Route;
    expect(phases.map((p) => phaseScreenFor(p, route))).toEqual(expected);
  });
});

describe('overlay conditions', () => {
  const ready: Phase = { k: 'ready' };
  const catalog = {} as never;
  it.each([
    [{ phase: ready, syncing: true, catalog: null }, true],
    [{ phase: ready, syncing: true, catalog }, false],
    [{ phase: ready, syncing: false, catalog: null }, false],
    [{ phase: { k: 'starting' } as Phase, syncing: true, catalog: null }, false],
  ])('loading overlay %#', (s, shown) => {
    expect(showsLoadingOverlay(s)).toBe(shown);
  });

  it.each([
    [{ phase: ready, syncing: false, syncError: 'unreachable' as const }, true],
    [{ phase: ready, syncing: true, syncError: 'unreachable' as const }, false],
    [{ phase: ready, syncing: false, syncError: null }, false],
    [{ phase: { k: 'empty' } as Phase, syncing: false, syncError: 'invalid' as const }, false],
  ])('sync error bar %#', (s, shown) => {
    expect(showsSyncErrorBar(s)).toBe(shown);
  });

  it('shows the player only with a request and an active playlist', () => {
    const request = { queue: [movie], index: 0 };
    expect(showsPlayer(request, 7)).toBe(true);
    expect(showsPlayer(request, 0)).toBe(true);
    expect(showsPlayer(request, null)).toBe(false);
    expect(showsPlayer(null, 7)).toBe(false);
  });

  it('counts a status without a feature record as self-service off', () => {
    expect(selfServiceAllowed(null)).toBe(false);
    expect(selfServiceAllowed({ deviceCode: 'VLD-1' })).toBe(false);
    expect(selfServiceAllowed({ deviceCode: 'VLD-1', features: { playlistSelfService: 'yes' as unknown as boolean } })).toBe(false);
    expect(selfServiceAllowed({ deviceCode: 'VLD-1', features: { playlistSelfService: true } })).toBe(true);
  });
});

describe('Back keys', () => {
  const base = { targetTag: 'body', stackDepth: 2, playerOpen: false, pinOpen: false };
  it.each([
    [{ ...base, key: 'Escape' }, true],
    [{ ...base, key: 'Escape', targetTag: 'input' }, true],
    [{ ...base, key: 'Backspace' }, true],
    [{ ...base, key: 'Backspace', targetTag: 'input' }, false],
    [{ ...base, key: 'Backspace', targetTag: 'select' }, false],
    [{ ...base, key: 'Escape', stackDepth: 1 }, false],
    [{ ...base, key: 'Backspace', stackDepth: 1 }, false],
    [{ ...base, key: 'Escape', pinOpen: true }, false],
    [{ ...base, key: 'Escape', playerOpen: true }, false],
    [{ ...base, key: 'Enter' }, false],
  ])('%j goes back: %s', (input, back) => {
    expect(isBackKey(input)).toBe(back);
  });
});

describe('PIN field', () => {
  it.each([
    ['12ab34', '1234'],
    ['123456789', '12345678'],
    [' 1 2-3 ', '123'],
    ['abcd', ''],
    ['١٢٣٤', ''],
  ])('keeps the ASCII digits of %j, at most 8', (typed, kept) => {
    expect(sanitisePin(typed)).toBe(kept);
  });

  it('allows OK from 4 digits', () => {
    expect(canSubmitPin('123')).toBe(false);
    expect(canSubmitPin('1234')).toBe(true);
  });
});

describe('zoom', () => {
  it.each([
    [1280, 760, 1],
    [1600, 900, 1.18],
    [1920, 1080, 1.42],
    [2560, 1440, 1.5],
    [1000, 600, 1],
    [3000, 700, 1],
    [0, 0, 1],
  ])('%d × %d gives %d', (w, h, zoom) => {
    expect(zoomFor(w, h)).toBe(zoom);
  });
});

describe('reload keys', () => {
  it.each([
    [{ key: 'F5', ctrlKey: false }, true],
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'R', ctrlKey: true }, true],
    [{ key: 'r', ctrlKey: false }, false],
    [{ key: 'F6', ctrlKey: true }, false],
  ])('%j', (e, blocked) => {
    expect(isReloadKey(e)).toBe(blocked);
  });
});

describe('virtual list window', () => {
  it.each([
    // n, row, gap, scrollTop, viewport → [first, end)
    [1000, 52, 6, 0, 580, [0, 14]],
    [1000, 52, 6, 580, 580, [6, 24]],
    [1000, 46, 6, 52 * 990, 520, [986, 1000]],
    [3, 62, 6, 0, 600, [0, 3]],
    [0, 62, 6, 0, 600, [0, 0]],
    [10, 52, 6, 0, 0, [0, 4]],
  ])('n=%d row=%d gap=%d top=%d view=%d', (n, row, gap, top, view, range) => {
    expect(visibleRange(n, row, gap, top, view)).toEqual(range);
  });
});

describe('favourite entry', () => {
  it.each([
    [
      { id: 'e1', kind: 'episode' as const, seriesKey: 's9' },
      { kind: 'series', id: 's9' },
    ],
    [
      { id: 'e1', kind: 'episode' as const },
      { kind: 'series', id: 'e1' },
    ],
    [
      { id: 's1', kind: 'series' as const, seriesKey: 'other' },
      { kind: 'series', id: 's1' },
    ],
    [
      { id: 'c1', kind: 'live' as const },
      { kind: 'live', id: 'c1' },
    ],
  ])('%j', (item, entry) => {
    expect(favouriteEntry(item)).toEqual(entry);
  });
});
