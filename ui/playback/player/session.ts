// The player screen's logic without React: the item lifecycle (start, leave,
// periodic resume saving, end of media, queue steps), the controls (play and
// pause, seeking, volume and mute, aspect, full screen, favourite, retry,
// exit), flash messages and the idle timer, and the keys. The hand-over to the
// external player lives in handover.ts. The view subscribes to snapshots and
// forwards the user's input.
//
// One item is current at a time; leaving it is complete before the next
// start. Everything runs on the page's one thread.

import type { CatalogItem, PlaylistId } from '../../content/catalog';
import { listEntryOf } from '../../content/storage';
import { translate } from '../../i18n';
import type { PlayRequest } from '../../shell/types';
import type { TrackInfo, TrackList } from '../drivers';
import { sameLanguage, SUBTITLES_OFF } from '../settings';
import type { PlayerDeps, PlayerMedia } from './deps';
import { armWatchdog, audioUnsupported, codecUnsupported, decideStart, handOver, REASON_TRACKS, type HandoverHost } from './handover';
import { ItemRun, type WindowSlot } from './item';
import { decideKey } from './keys';

export type AspectMode = 'fit' | 'fill' | 'zoom';
export const ASPECT_MODES: readonly AspectMode[] = ['fit', 'fill', 'zoom'];

/** Controls hide after this long without input, ms. */
export const IDLE_MS = 3500;
/** A flash message stays this long, ms. */
export const FLASH_MS = 1500;
/** Period of the resume save while a movie or episode plays in the window, ms. */
export const RESUME_SAVE_MS = 10_000;
/** Positions at or below this many seconds are not worth resuming. */
export const RESUME_MIN_POS = 5;
/** Arrow-key seek step, seconds. */
export const SEEK_STEP = 10;

/**
 * The audio and subtitle choice of the current item. "window": the engine
 * switches renditions itself; "advanced": the item has tracks the window
 * cannot switch, so the menu offers the external player; "external": the
 * item plays there and the menu names its track keys.
 */
export interface TrackMenu {
  mode: 'window' | 'advanced' | 'external';
  audio: TrackInfo[];
  subtitles: TrackInfo[];
  audioSelected: number;
  /** -1: subtitles off. */
  subtitleSelected: number;
}

/** Whether a track list is worth a choice: more than one audio track, or any subtitles. */
const worthChoosing = (audio: number, subtitles: number) => audio > 1 || subtitles > 0;

export interface PlayerSnapshot {
  /** The item named in the title bar and used by the favourite button. */
  displayIndex: number;
  /** The item playing; differs from `displayIndex` only while a live channel is zapped in the external player. */
  playIndex: number;
  /** Text of the centre box; one with a line break carries the retry hint. */
  status: string | null;
  paused: boolean;
  /** Seconds. */
  time: number;
  /** Seconds; 0 when unknown or not finite (live). */
  duration: number;
  idle: boolean;
  aspect: AspectMode;
  fullscreen: boolean;
  /** The current item plays in the external player. */
  external: boolean;
  /** 0 to 1. */
  volume: number;
  muted: boolean;
  /** Favourite state of the display item. */
  favourite: boolean;
  /** The track choice, or null when the item offers none. */
  tracks: TrackMenu | null;
  /** The track menu is open. */
  trackMenuOpen: boolean;
}

/** What the screen is opened with; the callbacks are read afresh at each use. */
export interface PlayerInputs {
  request: PlayRequest;
  playlistId: PlaylistId;
  isFavourite(item: CatalogItem): boolean;
  /** Toggles and stores; answers the new state. */
  toggleFavorite(item: CatalogItem): boolean;
  onClose(): void;
}

const copyList = (list: TrackList) => ({
  audio: list.audio.map((t) => ({ ...t })),
  subtitles: list.subtitles.map((t) => ({ ...t })),
  audioSelected: list.audioSelected,
  subtitleSelected: list.subtitleSelected,
});

/** The status text of a final error: the message, an empty line and "Retry: Enter". */
export function withRetryHint(message: string): string {
  return `${message}\n\n${translate('retry')}: Enter`;
}

/** Whether a status text carries the retry hint. */
export const hasRetryHint = (status: string | null) => status != null && status.includes('\n');

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

export class PlayerController implements HandoverHost {
  private state: PlayerSnapshot;
  private readonly listeners = new Set<() => void>();
  private request: PlayRequest;
  private playlistId: PlaylistId;
  private run: ItemRun | null = null;
  private started = false;
  private disposed = false;
  private closed = false;
  private pointerOverBar = false;
  private idleTimer: unknown = null;
  private flashTimer: unknown = null;
  private saveTimer: unknown = null;
  private removeMediaListeners: (() => void) | null = null;

  constructor(
    private readonly inputs: () => PlayerInputs,
    readonly media: PlayerMedia,
    readonly deps: PlayerDeps,
  ) {
    const { request, playlistId } = inputs();
    this.request = request;
    this.playlistId = playlistId;
    const prefs = deps.loadPreferences();
    const index = request.index;
    this.state = {
      displayIndex: index,
      playIndex: index,
      status: null,
      paused: media.paused,
      time: 0,
      duration: 0,
      idle: false,
      aspect: 'fit',
      fullscreen: false,
      external: false,
      volume: prefs.volume,
      muted: prefs.muted,
      favourite: false,
      tracks: null,
      trackMenuOpen: false,
    };
  }

  // ---- view contract ------------------------------------------------------

  getState = (): PlayerSnapshot => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get queue(): readonly CatalogItem[] {
    return this.request.queue;
  }

  /** The item of the title bar. */
  displayItem(): CatalogItem | undefined {
    return this.request.queue[this.state.displayIndex];
  }

  /** Starts listening to the media element, reads the window's full screen and starts the first item. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    this.listenToMedia();
    void this.deps.isWindowFullscreen().then(
      (on) => this.set({ fullscreen: on }),
      () => {},
    );
    this.startItem();
  }

  /** Leaves the current item and cancels every timer; the controller is inert afterwards. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.leaveItem();
    for (const id of [this.idleTimer, this.flashTimer, this.saveTimer]) if (id !== null) this.deps.clock.clearTimeout(id);
    this.idleTimer = this.flashTimer = this.saveTimer = null;
    this.removeMediaListeners?.();
    this.removeMediaListeners = null;
  }

  /** A new request or playlist while open: both indices go to the request's index and the item restarts. */
  reopen(request: PlayRequest, playlistId: PlaylistId): void {
    if (this.disposed || (request === this.request && playlistId === this.playlistId)) return;
    this.request = request;
    this.playlistId = playlistId;
    this.set({ displayIndex: request.index, playIndex: request.index });
    if (this.started) this.startItem();
  }

  // ---- state --------------------------------------------------------------

  private set(change: Partial<PlayerSnapshot>): void {
    if (this.disposed) return;
    let differs = false;
    for (const key of Object.keys(change) as (keyof PlayerSnapshot)[]) {
      if (this.state[key] !== change[key]) differs = true;
    }
    if (!differs) return;
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  setStatus(text: string | null): void {
    this.set({ status: text });
  }

  withRetryHint(message: string): string {
    return withRetryHint(message);
  }

  setExternal(on: boolean): void {
    if (this.state.external === on) return;
    this.set({ external: on });
    if (on) this.externalTracks();
    else if (this.state.tracks?.mode === 'external') this.set({ tracks: null, trackMenuOpen: false });
    this.restartSaveTimer();
  }

  setDisplayIndex(index: number): void {
    const item = this.request.queue[index];
    this.set({ displayIndex: index, favourite: item ? this.isFavourite(item) : false });
  }

  private isFavourite(item: CatalogItem): boolean {
    try {
      return this.inputs().isFavourite(item);
    } catch {
      return false;
    }
  }

  close(): void {
    if (this.closed || this.disposed) return;
    this.closed = true;
    this.inputs().onClose();
  }

  // ---- media element ------------------------------------------------------

  private listenToMedia(): void {
    const media = this.media;
    const on: Record<string, () => void> = {
      play: () => this.set({ paused: false }),
      pause: () => this.set({ paused: true }),
      timeupdate: () => this.set({ time: media.currentTime }),
      durationchange: () => this.set({ duration: Number.isFinite(media.duration) ? media.duration : 0 }),
      ended: () => this.onEnded(),
    };
    for (const [type, fn] of Object.entries(on)) media.addEventListener(type, fn);
    this.removeMediaListeners = () => {
      for (const [type, fn] of Object.entries(on)) media.removeEventListener(type, fn);
    };
  }

  private applyVolume(volume: number, muted: boolean): void {
    try {
      this.media.volume = volume;
      this.media.muted = muted;
    } catch {
      // An out-of-range volume is refused by the element; the stored value is clamped anyway.
    }
  }

  // ---- item lifecycle -----------------------------------------------------

  /** Leaves the current item and starts the one at the play index. */
  startItem(): void {
    if (this.disposed) return;
    this.leaveItem();
    const index = this.state.playIndex;
    const item = this.request.queue[index];
    if (!item) {
      // A request whose index lies outside its queue: nothing to play.
      this.set({ status: translate('stream_unavailable'), time: 0, duration: 0, external: false });
      return;
    }
    const media = this.media;
    const run = new ItemRun(item, index, this.playlistId, this.deps.clock, () => this.deps.decodedAudioBytes(media));
    this.run = run;
    this.setDisplayIndex(this.state.displayIndex);

    if (!item.url) {
      this.set({ status: translate('stream_unavailable'), time: 0, duration: 0, external: false });
      this.restartSaveTimer();
      return;
    }
    this.set({ status: null, time: 0, duration: 0, tracks: null, trackMenuOpen: false });
    this.setExternal(false);

    const prefs = this.deps.loadPreferences();
    this.set({ volume: prefs.volume, muted: prefs.muted });
    this.applyVolume(prefs.volume, prefs.muted);

    if (run.live) this.deps.addRecent(this.playlistId, 'live', item.id);
    const req = this.request;
    const startPos = !run.live && index === req.index && req.startPos != null ? req.startPos : null;
    this.showControls();
    this.restartSaveTimer();

    if (run.live) this.startInWindow(run, null);
    else void decideStart(this, run, startPos);
  }

  /** Plays the run's item in the window through a stream runner, seeking to `startPos` once metadata is known. */
  startInWindow(run: ItemRun, startPos: number | null): void {
    if (run.cancelled || this.disposed || !run.item.url) return;
    const media = this.media;
    run.startPos = startPos;
    // Nothing is shown until the first frame: the runner's first-frame limit
    // ends this with a message or a hand-over.
    this.setStatus(translate('loading'));
    const probe = run.probe;
    if (probe && worthChoosing(probe.audioTracks ?? 0, probe.subtitleTracks ?? 0)) {
      this.set({ tracks: { mode: 'advanced', audio: [], subtitles: [], audioSelected: -1, subtitleSelected: -1 } });
    }

    const onMetadata = () => {
      media.removeEventListener('loadedmetadata', onMetadata);
      if (startPos != null && startPos > 0 && Number.isFinite(media.duration)) media.currentTime = startPos;
    };
    media.addEventListener('loadedmetadata', onMetadata);
    run.onLeave(() => media.removeEventListener('loadedmetadata', onMetadata));

    const slot: WindowSlot = { handle: null };
    const owns = () => !run.cancelled && run.window === slot;
    const onFirstPlaying = () => {
      media.removeEventListener('playing', onFirstPlaying);
      if (owns()) armWatchdog(this, run, slot);
    };
    media.addEventListener('playing', onFirstPlaying);
    run.onLeave(() => media.removeEventListener('playing', onFirstPlaying));

    run.window = slot;
    const { firstFrameLiveMs, firstFrameVodMs } = this.deps.loadPlaybackSettings();
    slot.handle = this.deps.runStream(
      media,
      run.item.url,
      run.live,
      {
        onError: (message) => {
          if (!owns()) return;
          if (message === translate('codec_unsupported')) void codecUnsupported(this, run, slot, message);
          else this.setStatus(withRetryHint(message));
        },
        onReconnecting: () => {
          if (owns()) this.setStatus(translate('player_reconnecting'));
        },
        onPlaying: () => {
          if (owns()) this.setStatus(null);
        },
        onAudioUnsupported: (codec) => {
          if (owns()) void audioUnsupported(this, run, slot, codec);
        },
        onTracks: () => {
          if (owns()) this.windowTracks(run, slot);
        },
      },
      { firstFrameLiveMs, firstFrameVodMs },
    );
    // A runner torn down while it was being created (the item left from a callback) must not survive.
    if (run.window !== slot) slot.handle.destroy();
    this.restartSaveTimer();
    if (!run.cancelled) this.deps.setDiagnosticsMedia({ ...run.diag });
  }

  // ---- audio and subtitles ---------------------------------------------------

  /**
   * The engine's renditions changed: apply the remembered languages (again:
   * an engine may reset its selection when its lists fill in) until the user
   * chooses in this start, then show the choice.
   */
  private windowTracks(run: ItemRun, slot: WindowSlot): void {
    const handle = slot.handle;
    let list = handle?.tracks?.() ?? null;
    if (!handle || !list) return;
    const remembered = this.deps.loadPlaybackSettings();
    if (!run.audioChosen && list.audio.length > 1) {
      const wanted = remembered.audioLang;
      const match = wanted ? list.audio.find((t) => sameLanguage(t.lang, wanted)) : undefined;
      if (match && match.id !== list.audioSelected) handle.selectAudio?.(match.id);
    }
    if (!run.subtitleChosen && list.subtitles.length > 0) {
      const wanted = remembered.subtitleLang;
      if (wanted === SUBTITLES_OFF) {
        if (list.subtitleSelected >= 0) handle.selectSubtitle?.(-1);
      } else if (wanted) {
        const match = list.subtitles.find((t) => sameLanguage(t.lang, wanted));
        if (match && match.id !== list.subtitleSelected) handle.selectSubtitle?.(match.id);
      }
    }
    list = handle.tracks?.() ?? list;
    if (worthChoosing(list.audio.length, list.subtitles.length)) this.set({ tracks: { mode: 'window', ...copyList(list) } });
  }

  /** The item went to the external player: a track choice there is made with its own keys. */
  private externalTracks(): void {
    const probe = this.run?.probe;
    const known = this.state.tracks;
    if (known) this.set({ tracks: { ...known, mode: 'external' } });
    else if (probe && worthChoosing(probe.audioTracks ?? 0, probe.subtitleTracks ?? 0)) {
      this.set({ tracks: { mode: 'external', audio: [], subtitles: [], audioSelected: -1, subtitleSelected: -1 } });
    }
  }

  toggleTrackMenu(): void {
    if (this.state.tracks) this.set({ trackMenuOpen: !this.state.trackMenuOpen });
  }

  /** Selects an audio rendition in the window and remembers its language for the next items. */
  chooseAudio(id: number): void {
    const handle = this.run?.window?.handle;
    const track = this.state.tracks?.audio.find((t) => t.id === id);
    if (!handle || !track || this.state.tracks?.mode !== 'window' || !this.run) return;
    this.run.audioChosen = true;
    handle.selectAudio?.(id);
    if (track.lang) this.deps.updatePlaybackSettings({ audioLang: track.lang });
    this.refreshTracks();
  }

  /** Selects a subtitle rendition (-1: off) and remembers the choice for the next items. */
  chooseSubtitle(id: number): void {
    const handle = this.run?.window?.handle;
    const tracks = this.state.tracks;
    const track = tracks?.subtitles.find((t) => t.id === id);
    if (!handle || tracks?.mode !== 'window' || (id >= 0 && !track) || !this.run) return;
    this.run.subtitleChosen = true;
    handle.selectSubtitle?.(id);
    if (id < 0) this.deps.updatePlaybackSettings({ subtitleLang: SUBTITLES_OFF });
    else if (track?.lang) this.deps.updatePlaybackSettings({ subtitleLang: track.lang });
    this.refreshTracks();
  }

  private refreshTracks(): void {
    const list = this.run?.window?.handle?.tracks?.();
    if (list && this.state.tracks) this.set({ tracks: { ...this.state.tracks, ...copyList(list) } });
  }

  /**
   * Hands the item to the external player at the current position so that its
   * track keys can be used, and names those keys on its screen.
   */
  openAdvanced(): void {
    const run = this.run;
    if (!run || run.handedOver || this.disposed) return;
    // The menu stays open: once the item plays in the external player it names that player's track keys.
    void (async () => {
      if (!(await this.deps.isExternalPlayerAvailable()) || run.cancelled) return;
      await handOver(this, run, run.live ? 0 : this.media.currentTime, REASON_TRACKS);
      if (!run.cancelled) run.session?.osd(translate('tracks_mpv_keys'));
    })();
  }

  private leaveItem(): void {
    const run = this.run;
    if (!run) return;
    this.run = null;
    run.cancel();
    if (run.window && !run.live) this.storePosition(run, true);
    run.window?.handle?.destroy();
    run.window = null;
    run.session?.stop();
    run.session = null;
  }

  /** Stores the resume point of a movie or episode playing in the window past 5 s; with `recent`, also its recents entry. */
  private storePosition(run: ItemRun, recent: boolean): void {
    const pos = this.media.currentTime;
    if (!(pos > RESUME_MIN_POS)) return;
    const duration = Number.isFinite(this.media.duration) ? this.media.duration : 0;
    const { item } = run;
    this.deps.saveResumePoint(run.playlistId, item.kind, item.id, pos, duration);
    if (recent) {
      const entry = listEntryOf(item);
      this.deps.addRecent(run.playlistId, entry.kind, entry.id);
    }
  }

  private restartSaveTimer(): void {
    if (this.saveTimer !== null) this.deps.clock.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (this.disposed) return;
    const run = this.run;
    if (!run || run.live || this.state.external) return;
    const tick = () => {
      this.saveTimer = this.deps.clock.setTimeout(() => {
        if (this.disposed || this.run !== run || run.cancelled) return;
        if (run.window && !this.state.external) this.storePosition(run, false);
        tick();
      }, RESUME_SAVE_MS);
    };
    tick();
  }

  private onEnded(): void {
    const run = this.run;
    if (!run || run.live || this.state.external || this.disposed) return;
    const next = this.state.playIndex + 1;
    if (next < this.request.queue.length) {
      this.set({ displayIndex: next, playIndex: next });
      this.startItem();
    } else {
      this.exit();
    }
  }

  // ---- actions ------------------------------------------------------------

  /** Previous (−1) or next (+1) entry of the queue, wrapping at both ends. */
  step(delta: number): void {
    const n = this.request.queue.length;
    if (n < 2 || this.disposed) return;
    if (this.run?.zap) {
      this.run.zap(delta);
      return;
    }
    const index = (((this.state.displayIndex + delta) % n) + n) % n;
    this.set({ displayIndex: index, playIndex: index });
    this.startItem();
    this.showControls();
  }

  togglePlay(): void {
    const media = this.media;
    if (media.paused) {
      try {
        const result = media.play();
        if (result && typeof result.catch === 'function') result.catch(() => {});
      } catch {
        // A refused play is ignored.
      }
    } else {
      media.pause();
    }
  }

  /** Seeks the media element, not below 0. */
  seek(seconds: number): void {
    if (!Number.isFinite(seconds)) return;
    this.media.currentTime = Math.max(0, seconds);
  }

  async toggleFullscreen(): Promise<void> {
    const { deps } = this;
    const now = await deps.isWindowFullscreen();
    await deps.setWindowFullscreen(!now);
    const after = await deps.isWindowFullscreen();
    this.set({ fullscreen: after });
  }

  /** Stops the external session, closes the screen, then leaves full screen. */
  exit(): void {
    if (this.closed || this.disposed) return;
    this.run?.session?.stop();
    this.close();
    const { deps } = this;
    void (async () => {
      try {
        if (await deps.isWindowFullscreen()) await deps.setWindowFullscreen(false);
      } catch {
        // Both calls fall back to the page's own full screen and absorb their failures.
      }
    })();
  }

  /** Whether the favourite button is shown: for every item but an episode without its series. */
  canFavourite(): boolean {
    const item = this.displayItem();
    return item != null && !(item.kind === 'episode' && !item.seriesKey);
  }

  toggleFavourite(): void {
    const item = this.displayItem();
    if (!item) return;
    const on = this.inputs().toggleFavorite(item) === true;
    this.set({ favourite: on });
    this.flash(translate(on ? 'added_to_favorites' : 'removed_from_favorites'));
  }

  /** Stores both in the preferences and applies them to the element. */
  setVolume(volume: number, muted: boolean): void {
    const v = Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : this.state.volume;
    this.deps.updatePreferences({ volume: v, muted });
    this.set({ volume: v, muted });
    this.applyVolume(v, muted);
  }

  toggleMute(): void {
    this.setVolume(this.state.volume, !this.state.muted);
  }

  /** The volume slider: sets the volume and always unmutes. */
  slideVolume(volume: number): void {
    this.setVolume(volume, false);
  }

  cycleAspect(): void {
    const next = ASPECT_MODES[(ASPECT_MODES.indexOf(this.state.aspect) + 1) % ASPECT_MODES.length];
    this.set({ aspect: next });
    this.flash(`${translate('aspect_ratio')}: ${translate(`aspect_${next}`)}`);
  }

  /** Shows `text` in the centre box for 1.5 s, replacing any status; cleared only if still shown. */
  flash(text: string): void {
    if (this.disposed) return;
    this.set({ status: text });
    if (this.flashTimer !== null) this.deps.clock.clearTimeout(this.flashTimer);
    this.flashTimer = this.deps.clock.setTimeout(() => {
      this.flashTimer = null;
      if (this.state.status === text) this.set({ status: null });
    }, FLASH_MS);
  }

  /** Restarts the current item (same start-position rule). */
  retry(): void {
    if (this.disposed) return;
    this.set({ status: null });
    this.startItem();
  }

  /** A click on the status box: retries only when the status carries the retry hint. */
  clickStatus(): void {
    if (hasRetryHint(this.state.status)) this.retry();
  }

  showControls(): void {
    if (this.disposed) return;
    this.set({ idle: false });
    this.armIdle();
  }

  private armIdle(): void {
    if (this.idleTimer !== null) this.deps.clock.clearTimeout(this.idleTimer);
    this.idleTimer = this.deps.clock.setTimeout(() => {
      this.idleTimer = null;
      if (this.pointerOverBar) this.armIdle();
      else this.set({ idle: true });
    }, IDLE_MS);
  }

  setPointerOverBar(over: boolean): void {
    this.pointerOverBar = over;
  }

  /**
   * A key press anywhere in the window; answers whether its default action
   * must be cancelled. Combinations with Ctrl, Alt or Meta belong to others
   * (the diagnostics panel, the system) and are left alone.
   */
  handleKey(input: KeyInput): boolean {
    if (this.disposed || this.closed || input.ctrlKey || input.altKey || input.metaKey) return false;
    const run = this.run;
    const session = run?.session ?? null;
    const decision = decideKey(input.key, {
      live: run?.live ?? this.request.queue[this.state.playIndex]?.kind === 'live',
      external: session !== null,
      retryHint: hasRetryHint(this.state.status),
    });
    if (decision.showControls) this.showControls();
    switch (decision.action) {
      case null:
        return false;
      case 'forward':
        return session ? session.key(input.key) : false;
      case 'exit':
        this.exit();
        break;
      case 'togglePlay':
        this.togglePlay();
        break;
      case 'stepBack':
        this.step(-1);
        break;
      case 'stepForward':
        this.step(1);
        break;
      case 'seekBack':
        this.seek(this.media.currentTime - SEEK_STEP);
        break;
      case 'seekForward':
        this.seek(this.media.currentTime + SEEK_STEP);
        break;
      case 'fullscreen':
        void this.toggleFullscreen();
        break;
      case 'mute':
        this.toggleMute();
        break;
      case 'retry':
        this.retry();
        break;
    }
    return decision.suppress;
  }
}
