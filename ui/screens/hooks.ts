// Hooks shared by the screens: the controller's state and the debounced search text.

import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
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
