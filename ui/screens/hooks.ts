// Hooks shared by the screens: the controller's state, the debounced search
// text, the player's closing, the rows of a list and answers of the catalog
// that may arrive later.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from 'react';
import { RowPages, type RowSource } from '../content/rows';
import type { CatalogItem } from '../content/catalog';
import type { CatalogAtHand, CatalogView, ItemList } from '../content/view';
import type { ControllerState } from '../service/controller';
import type { Controller } from '../shell/types';

/** The controller's current state; the caller redraws on every change. */
export function useControllerState(controller: Controller): ControllerState {
  const subscribe = useCallback((listener: () => void) => controller.subscribe(listener), [controller]);
  const getState = useCallback(() => controller.getState(), [controller]);
  return useSyncExternalStore(subscribe, getState);
}

/** `value` once it has stood unchanged for `ms`; every change restarts the wait. */
export function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

/**
 * Redraws the caller once the player over it has closed. The player stores its
 * position as it unmounts, after the screen below was drawn for the close;
 * the redraw comes from an effect, which runs after that, so the screen then
 * reads what was stored. The count grows with every close.
 */
export function useUncovered(playerOpen: boolean): number {
  const [closes, setCloses] = useState(0);
  const wasOpen = useRef(playerOpen);
  useEffect(() => {
    if (wasOpen.current && !playerOpen) setCloses((n) => n + 1);
    wasOpen.current = playerOpen;
  }, [playerOpen]);
  return closes;
}

const NO_ROWS: RowSource<CatalogItem> = { length: 0, at: () => undefined };

/**
 * The rows of `list` to draw, and whether its length is known yet. Rows at
 * hand are drawn at once; the pages of the others are asked for once the
 * drawing that wanted them has finished, and their arrival redraws the list.
 */
export function useRows(view: CatalogView | null, list: ItemList): { rows: RowSource<CatalogItem>; known: boolean } {
  const [arrivals, arrived] = useReducer((n: number) => n + 1, 0);
  const pages = useMemo(() => (view ? new RowPages(view, list, arrived) : null), [view, list]);
  useEffect(() => () => pages?.close(), [pages]);
  // A new snapshot per arrival, so memoised lists see a change.
  const rows = useMemo(() => pages?.source() ?? NO_ROWS, [pages, arrivals]);
  return { rows, known: pages?.total !== undefined };
}

/**
 * One answer of the catalog: at once when it is at hand, else null until the
 * asynchronous form answers (a failed answer stays null).
 */
export function useCatalogAnswer<T>(
  view: CatalogView | null,
  now: (at: CatalogAtHand) => T | undefined,
  later: (view: CatalogView) => Promise<T>,
  deps: readonly unknown[],
): T | null {
  const atHand = useMemo(() => (view ? now(view.now) : undefined), [view, ...deps]);
  const [arrived, setArrived] = useState<{ view: CatalogView; deps: readonly unknown[]; value: T } | null>(null);
  useEffect(() => {
    if (!view || atHand !== undefined) return;
    let open = true;
    later(view).then(
      (value) => open && setArrived({ view, deps, value }),
      () => {},
    );
    return () => {
      open = false;
    };
  }, [view, atHand, ...deps]);
  if (atHand !== undefined) return atHand;
  if (arrived && arrived.view === view && sameDeps(arrived.deps, deps)) return arrived.value;
  return null;
}

function sameDeps(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((x, i) => Object.is(x, b[i]));
}
