// The shell's decisions, free of React: which screen stands in the window,
// which overlays lie above it, when Back keys pop a route, what a PIN field keeps.

import type { CatalogItem, PlaylistId } from '../content/catalog';
import { loadFavourites, type ListKind } from '../content/storage';
import type { ControllerState } from '../service/controller';
import type { Route } from './routes';

export type ShellState = Pick<
  ControllerState,
  | 'phase'
  | 'syncing'
  | 'catalog'
  | 'syncProgress'
  | 'syncError'
  | 'syncDetail'
  | 'pin'
  | 'toast'
  | 'busy'
  | 'activeId'
  | 'playlists'
  | 'deviceCode'
  | 'status'
>;

export type PhaseScreen = 'startup' | 'network_error' | 'no_playlist';

/** A phase screen in place of the route's own screen, or null for the route's screen. */
export function phaseScreenFor(phase: ShellState['phase'], route: Route): PhaseScreen | null {
  switch (phase.k) {
    case 'starting':
      return 'startup';
    case 'failed':
      return route.id === 'home' ? 'network_error' : null;
    case 'empty':
      return route.id === 'home' ? 'no_playlist' : null;
    default:
      return null;
  }
}

/** The loading overlay blocks the screen only while there is no catalog at all. */
export function showsLoadingOverlay(s: Pick<ShellState, 'phase' | 'syncing' | 'catalog'>): boolean {
  return s.phase.k === 'ready' && s.syncing && !s.catalog;
}

export function showsSyncErrorBar(s: Pick<ShellState, 'phase' | 'syncing' | 'syncError'>): boolean {
  return s.phase.k === 'ready' && !s.syncing && s.syncError != null;
}

export function showsPlayer(request: unknown, activeId: PlaylistId | null): boolean {
  return request != null && activeId != null;
}

/** Whether the device may add playlists itself; a status without a feature record counts as no. */
export function selfServiceAllowed(status: ShellState['status']): boolean {
  return status?.features?.playlistSelfService === true;
}

export interface BackKeyInput {
  key: string;
  /** Lower-case tag name of the element the key press comes from. */
  targetTag: string;
  stackDepth: number;
  playerOpen: boolean;
  pinOpen: boolean;
}

/**
 * Whether a key press pops the route stack: never while the player or the PIN
 * dialog is open or with only `home` left; Escape always; Backspace unless it
 * edits an input or a select.
 */
export function isBackKey(e: BackKeyInput): boolean {
  if (e.playerOpen || e.pinOpen || e.stackDepth <= 1) return false;
  if (e.key === 'Escape') return true;
  if (e.key === 'Backspace') return e.targetTag !== 'input' && e.targetTag !== 'select' && e.targetTag !== 'textarea';
  return false;
}

export const PIN_MAX_DIGITS = 8;
export const PIN_MIN_DIGITS = 4;

/** The digits of a typed text, cut to the first eight. */
export function sanitisePin(text: string): string {
  return text.replace(/\D+/g, '').slice(0, PIN_MAX_DIGITS);
}

export function canSubmitPin(pin: string): boolean {
  return pin.length >= PIN_MIN_DIGITS;
}

/** The favourite list and id an item counts under: an episode as its series. */
export function favouriteEntry(item: Pick<CatalogItem, 'kind' | 'id' | 'seriesKey'>): { kind: ListKind; id: string } {
  if (item.kind === 'episode') return { kind: 'series', id: item.seriesKey ?? item.id };
  return { kind: item.kind, id: item.id };
}

export function isFavourite(activeId: PlaylistId | null, item: Pick<CatalogItem, 'kind' | 'id' | 'seriesKey'>): boolean {
  if (activeId == null) return false;
  const { kind, id } = favouriteEntry(item);
  return loadFavourites(activeId, kind).includes(id);
}
