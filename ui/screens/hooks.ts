// Hooks shared by the screens: the controller's state, the debounced search
// text and the player's closing.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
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
