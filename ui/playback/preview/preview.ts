// The live preview pane's logic, free of React: one playback run per selected
// channel on the pane's media element, the check for a channel whose sound is
// not decoded, and the now/next request. Everything runs on the page's one
// thread; each run and each guide request carries its own "current" mark so
// that timers and answers of a previous selection do nothing.

import type { CatalogItem, PlaylistId, XtreamSource } from '../../content/catalog';
import type { EpgListing } from '../../content/epg';
import type { StreamCallbacks, StreamHandle } from '../runner';

/** After the first "playing", how long the element must have played before silence counts. */
export const SILENCE_CHECK_MS = 6000;
/** Silence counts only from this position (seconds): a stream that stalls at once is not judged. */
export const SILENCE_MIN_POSITION_S = 2;
/** A selection must stand this long before its programme guide is asked for. */
export const GUIDE_DELAY_MS = 300;
/** Most programme entries shown: now and next. */
export const GUIDE_ENTRIES = 2;

/** What the pane draws besides the channel itself. */
export interface PreviewView {
  /** Localised error over the picture, or null. */
  error: string | null;
  /** The spinner over the picture. */
  busy: boolean;
  /** The note that this channel's sound plays in full screen. */
  soundNote: boolean;
  /** At most two entries, in the provider's order: now, then next. */
  listings: readonly EpgListing[];
}

export const EMPTY_VIEW: PreviewView = Object.freeze({ error: null, busy: false, soundNote: false, listings: Object.freeze([]) });

/** What the pane's logic needs from the page; tests give their own. */
export interface PreviewDeps {
  runStream(media: HTMLMediaElement, url: string, live: boolean, callbacks: StreamCallbacks): StreamHandle;
  /** The element's decoded-audio byte count, or null where the web view has no such counter. */
  decodedAudioBytes(media: HTMLMediaElement): number | null;
  /** Whether the external player can take this channel (and so its sound) in full screen. */
  isExternalPlayerAvailable(): Promise<boolean>;
  /** The stored in-window volume (0 to 1) and mute. */
  loadPreferences(): { volume: number; muted: boolean };
  /** The short programme guide of one live stream of an Xtream account. */
  shortEpg(source: XtreamSource, streamId: string): Promise<EpgListing[]>;
  /**
   * Now and next of `channel` from the playlist's full guide, or null when the
   * playlist has no full guide or the channel is not in it. Absent: never.
   */
  fullGuide?(playlistId: PlaylistId, channel: CatalogItem, source: XtreamSource | undefined): Promise<EpgListing[] | null>;
  /** A localised message by key. */
  translate(key: string): string;
}

/**
 * Filled share of the first entry's bar, 0 to 100: (now − start) ÷ max(1, end − start).
 * Computed when drawn; it does not advance on its own.
 */
export function progressPercent(listing: EpgListing, nowMs: number): number {
  const share = ((nowMs - listing.startMs) / Math.max(1, listing.endMs - listing.startMs)) * 100;
  return Math.min(100, Math.max(0, share));
}

/**
 * The pane's state and its two activities. `play` and `guide` each undo their
 * previous run before starting the next, so a runner on the element is always
 * destroyed before another one starts; `dispose` undoes both.
 */
export class LivePreviewModel {
  private view: PreviewView = EMPTY_VIEW;
  private readonly listeners = new Set<() => void>();
  private undoPlay: (() => void) | null = null;
  private undoGuide: (() => void) | null = null;

  constructor(private readonly deps: PreviewDeps) {}

  /** The current view; the same object until something changes. */
  getView = (): PreviewView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(change: Partial<PreviewView>): void {
    const next = { ...this.view, ...change };
    if (
      next.error === this.view.error &&
      next.busy === this.view.busy &&
      next.soundNote === this.view.soundNote &&
      next.listings === this.view.listings
    )
      return;
    this.view = next;
    for (const listener of [...this.listeners]) listener();
  }

  /**
   * Plays `channel` live on `media` unless `stopped` (the player screen is open)
   * or there is no channel. A channel without address shows `stream_unavailable`.
   */
  play(media: HTMLMediaElement | null, channel: CatalogItem | null, stopped: boolean): void {
    this.stopPlayback();
    this.set({ soundNote: false });
    if (!channel || stopped) return;
    if (!channel.url) {
      this.set({ error: this.deps.translate('stream_unavailable') });
      return;
    }
    if (!media) return;
    this.set({ error: null, busy: true });
    const prefs = this.deps.loadPreferences();
    media.volume = prefs.volume;
    media.muted = prefs.muted;

    let current = true;
    let silenceTimer: ReturnType<typeof setTimeout> | null = null;

    const noSound = () => {
      if (!current) return;
      this.deps.isExternalPlayerAvailable().then(
        (available) => {
          if (available && current) this.set({ soundNote: true });
        },
        () => {},
      );
    };
    const onFirstPlaying = () => {
      media.removeEventListener('playing', onFirstPlaying);
      silenceTimer = setTimeout(() => {
        silenceTimer = null;
        if (!current) return;
        // A web view without the counter (null) never counts as silent.
        if (this.deps.decodedAudioBytes(media) === 0 && media.currentTime >= SILENCE_MIN_POSITION_S && !media.paused) noSound();
      }, SILENCE_CHECK_MS);
    };
    media.addEventListener('playing', onFirstPlaying);

    const handle = this.deps.runStream(media, channel.url, true, {
      onError: (message) => {
        if (current) this.set({ busy: false, error: message });
      },
      onReconnecting: () => {
        if (current) this.set({ busy: true });
      },
      onPlaying: () => {
        if (current) this.set({ busy: false, error: null });
      },
      onAudioUnsupported: () => noSound(),
    });

    this.undoPlay = () => {
      current = false;
      if (silenceTimer !== null) clearTimeout(silenceTimer);
      media.removeEventListener('playing', onFirstPlaying);
      handle.destroy();
    };
  }

  /**
   * Undoes the current playback run, if any: timers cancelled, runner destroyed,
   * spinner gone. The spinner must not outlive its run: the pane stays rendered
   * under the player screen, and an endless animation there makes the web view
   * redraw the window every frame, which in the desktop app starves the host
   * thread that every new worker and request of the player passes through.
   */
  stopPlayback(): void {
    const undo = this.undoPlay;
    this.undoPlay = null;
    if (!undo) return;
    undo();
    this.set({ busy: false });
  }

  /**
   * Shows the now/next entries of `channel` from the playlist's full guide
   * when it has one, else from the short guide of the Xtream account
   * (`source`); asks only once the selection has stood for 300 ms. Failures
   * leave the list empty.
   */
  guide(channel: CatalogItem | null, source: XtreamSource | undefined, playlistId: PlaylistId | null = null): void {
    this.stopGuide();
    this.set({ listings: EMPTY_VIEW.listings });
    const fullGuide = this.deps.fullGuide;
    const full = playlistId !== null && fullGuide !== undefined;
    if (!channel || (!source && !full)) return;
    let current = true;
    const ask = async (): Promise<EpgListing[]> => {
      if (full) {
        const listings = await fullGuide(playlistId, channel, source).catch(() => null);
        if (listings !== null) return listings;
      }
      if (!current || !source) return [];
      return this.deps.shortEpg(source, channel.id);
    };
    const timer = setTimeout(() => {
      ask().then(
        (listings) => {
          if (current) this.set({ listings: listings.slice(0, GUIDE_ENTRIES) });
        },
        () => {},
      );
    }, GUIDE_DELAY_MS);
    this.undoGuide = () => {
      current = false;
      clearTimeout(timer);
    };
  }

  /** Cancels a pending guide request and ignores its late answer. */
  stopGuide(): void {
    const undo = this.undoGuide;
    this.undoGuide = null;
    undo?.();
  }

  dispose(): void {
    this.stopPlayback();
    this.stopGuide();
  }
}
