// One item start of the player screen: everything that belongs to it and is
// dropped when it is left. The cancelled mark is what keeps late completions
// (a probe, an availability answer, a session start, a timer) from touching
// the next item.

import type { CatalogItem, PlaylistId } from '../../content/catalog';
import type { ExternalSession } from '../../host/external';
import { ENGINE_BUILT_IN, type MediaDiagnostics } from '../diagnostics';
import type { MediaProbe } from '../probe';
import type { StreamHandle } from '../runner';
import type { Clock } from './deps';

/** The stream runner of one in-window start; `handle` is null only while `runStream` is still returning. */
export interface WindowSlot {
  handle: StreamHandle | null;
}

export class ItemRun {
  cancelled = false;
  readonly live: boolean;

  /** The in-window runner, or null when nothing plays in the window. */
  window: WindowSlot | null = null;
  /** Start position of the latest in-window start, seconds, or null. */
  startPos: number | null = null;

  /** Set by the first hand-over attempt; never cleared for this item start. */
  handedOver = false;
  probe: MediaProbe | null = null;
  watchdog: unknown = null;
  /** The user chose an audio or subtitle rendition in this start: the remembered languages no longer apply. */
  audioChosen = false;
  subtitleChosen = false;

  session: ExternalSession | null = null;
  /** The session reported its end (possibly before its start call answered). */
  sessionEnded = false;
  /** Items given to the external player, in order (their index is the report's `index`). */
  handed: CatalogItem[] = [];

  // Live items in the external player.
  extIndex: number;
  reconnects = 0;
  /** Wall-clock ms of the last "loaded" report (or of the hand-over). */
  lastLoaded = 0;
  reconnectTimer: unknown = null;
  zap: ((delta: number) => void) | null = null;

  readonly diag: MediaDiagnostics;

  private readonly timers = new Set<unknown>();
  private cleanups: Array<() => void> = [];

  constructor(
    readonly item: CatalogItem,
    readonly playIndex: number,
    readonly playlistId: PlaylistId,
    private readonly clock: Clock,
    getAudioBytes: () => number | null,
  ) {
    this.live = item.kind === 'live';
    this.extIndex = playIndex;
    this.diag = { item: item.name, engine: ENGINE_BUILT_IN, reason: null, video: [], audio: [], mpvAudio: null, getAudioBytes };
  }

  /** Runs `fn` after `ms` unless the item has been left or the timer cancelled. */
  later(ms: number, fn: () => void): unknown {
    const id = this.clock.setTimeout(() => {
      this.timers.delete(id);
      if (!this.cancelled) fn();
    }, ms);
    this.timers.add(id);
    return id;
  }

  cancelTimer(id: unknown): void {
    if (id === null || !this.timers.has(id)) return;
    this.timers.delete(id);
    this.clock.clearTimeout(id);
  }

  /** Resolves after `ms`; never resolves when the item is left first (callers check `cancelled` anyway). */
  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.later(ms, resolve));
  }

  /** Registers an undo step (a listener removal) run when the item is left. */
  onLeave(fn: () => void): void {
    this.cleanups.push(fn);
  }

  /** Sets the cancelled mark, cancels every timer and runs the undo steps. */
  cancel(): void {
    this.cancelled = true;
    for (const id of this.timers) this.clock.clearTimeout(id);
    this.timers.clear();
    this.watchdog = null;
    this.reconnectTimer = null;
    this.zap = null;
    const undo = this.cleanups;
    this.cleanups = [];
    for (const fn of undo) fn();
  }
}
