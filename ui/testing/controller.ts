// A controller for component tests: it holds a state the test sets directly,
// notifies subscribers on every change, and records each operation a screen or
// the frame calls (as `vi.fn` mocks) without reaching a service.

import { vi } from 'vitest';
import type { CatalogItem } from '../content/catalog';
import type { ListKind } from '../content/storage';
import type { AppControllerApi, ControllerState, StateChange } from '../service/controller';
import type { PlaylistRecord } from '../service/types';

/** A ready-to-edit state: no playlist, no catalog, nothing pending. */
export function controllerState(over: Partial<ControllerState> = {}): ControllerState {
  return {
    phase: { k: 'starting' },
    deviceCode: 'VLD-7K2M9Q',
    status: null,
    playlists: [],
    activeId: null,
    catalog: null,
    syncing: false,
    syncProgress: 0,
    syncError: null,
    syncDetail: null,
    online: true,
    busy: false,
    toast: null,
    pin: null,
    favs: {},
    ...over,
  };
}

export class ScriptedController implements AppControllerApi {
  state: ControllerState;
  readonly listeners = new Set<() => void>();

  constructor(state: ControllerState = controllerState()) {
    this.state = state;
  }

  start = vi.fn(async (_force: boolean) => {});
  selectPlaylist = vi.fn(async (_p: PlaylistRecord, _force?: boolean, _pin?: string) => {});
  retrySync = vi.fn(async () => {});
  /** Flips the item in the state's favourites of its kind, as the real controller does, without storage. */
  toggleFavorite = vi.fn((item: CatalogItem) => {
    const kind: ListKind = item.kind === 'episode' ? 'series' : item.kind;
    const list = this.state.favs[kind] ?? [];
    const on = !list.includes(item.id);
    this.set({ favs: { ...this.state.favs, [kind]: on ? [item.id, ...list] : list.filter((x) => x !== item.id) } });
    return on;
  });
  xtream = vi.fn(() => undefined);
  clearCache = vi.fn(async () => {});
  addPlaylist = vi.fn(async (): Promise<string | undefined> => undefined);
  toast = vi.fn((text: string) => this.set({ toast: text }));
  getState = () => this.state;
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  /** Applies `change` and notifies every subscriber, as the real controller does. */
  set(change: StateChange) {
    const partial = typeof change === 'function' ? change(this.state) : change;
    this.state = { ...this.state, ...partial };
    for (const l of [...this.listeners]) l();
  }
}
