// Scripted stand-ins for the player's tests: a media element, a stream runner
// that records its starts and lets a test fire its callbacks, an external
// player whose availability, session starts and sessions the test controls,
// and a window full screen. Storage stays real (the page's local storage).

import { vi } from 'vitest';
import type { CatalogItem } from '../../content/catalog';
import { addRecent, loadPreferences, saveResumePoint, updatePreferences } from '../../content/storage';
import { mpvKeyName, type ExternalCallbacks, type ExternalOptions, type ExternalSession, type MpvItem } from '../../host/external';
import type { MediaDiagnostics } from '../diagnostics';
import { type MediaProbe } from '../probe';
import type { StreamCallbacks } from '../runner';
import { loadPlaybackSettings, updatePlaybackSettings } from '../settings';
import type { TrackList } from '../drivers';
import { pageClock, type PlayerDeps, type PlayerMedia } from './deps';
import { PlayerController, type PlayerInputs } from './session';

export class FakeMedia extends EventTarget implements PlayerMedia {
  currentTime = 0;
  duration = NaN;
  paused = true;
  volume = 1;
  muted = false;
  /** The decoded-audio counter; null models a web view without one. */
  audioBytes: number | null = 0;
  refusePlay = false;
  play() {
    if (this.refusePlay) return Promise.reject(new Error('autoplay refused'));
    this.paused = false;
    this.fire('play');
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
    this.fire('pause');
  }
  fire(type: string) {
    this.dispatchEvent(new Event(type));
  }
  /** Metadata known with this duration. */
  loaded(duration: number) {
    this.duration = duration;
    this.fire('durationchange');
    this.fire('loadedmetadata');
  }
  /** Playback started (the element's "playing"). */
  playing() {
    this.paused = false;
    this.fire('playing');
  }
  at(seconds: number) {
    this.currentTime = seconds;
    this.fire('timeupdate');
  }
}

export interface RunnerCall {
  url: string;
  live: boolean;
  callbacks: StreamCallbacks;
  destroyed: boolean;
  /** The renditions the fake engine offers; null for none. A test sets them, then calls `callbacks.onTracks`. */
  tracks: TrackList | null;
  limits?: { firstFrameLiveMs: number; firstFrameVodMs: number };
}

export class FakeSession implements ExternalSession {
  stopped = 0;
  keys: string[] = [];
  loads: Array<{ url: string; title: string }> = [];
  osds: string[] = [];
  stop() {
    this.stopped += 1;
  }
  key(key: string) {
    this.keys.push(key);
    return mpvKeyName(key) !== null;
  }
  load(url: string, title: string) {
    this.loads.push({ url, title });
  }
  osd(text: string) {
    this.osds.push(text);
  }
}

export interface SessionStart {
  items: MpvItem[];
  start: number;
  callbacks: ExternalCallbacks;
  options: ExternalOptions;
  /** Answers the start call. */
  answer(session: ExternalSession | null): void;
  session: FakeSession;
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export interface HarnessOptions {
  queue: CatalogItem[];
  index?: number;
  startPos?: number | null;
  /** External player availability (default false). */
  available?: boolean;
  /** The probe's answer for every URL (default null: no result). */
  probe?: MediaProbe | null;
  /** Answer session starts by hand instead of with a new FakeSession at once. */
  manualSessions?: boolean;
  /** Answer probes by hand. */
  manualProbe?: boolean;
  playlistId?: number;
}

/** A controller wired to fakes; call `vi.useFakeTimers()` first. */
export class Harness {
  readonly media = new FakeMedia();
  readonly runs: RunnerCall[] = [];
  readonly starts: SessionStart[] = [];
  readonly probes: Array<{ url: string; answer: Deferred<MediaProbe | null> }> = [];
  readonly published: MediaDiagnostics[] = [];
  available: boolean;
  probeResult: MediaProbe | null;
  windowFull = false;
  closes = 0;
  favourites = new Set<string>();
  readonly controller: PlayerController;
  readonly inputs: PlayerInputs;
  readonly deps: PlayerDeps;

  constructor(readonly opts: HarnessOptions) {
    this.available = opts.available ?? false;
    this.probeResult = opts.probe ?? null;
    this.inputs = {
      request: { queue: opts.queue, index: opts.index ?? 0, startPos: opts.startPos ?? null },
      playlistId: opts.playlistId ?? 7,
      isFavourite: (item) => this.favourites.has(item.id),
      toggleFavorite: (item) => {
        if (this.favourites.has(item.id)) this.favourites.delete(item.id);
        else this.favourites.add(item.id);
        return this.favourites.has(item.id);
      },
      onClose: () => {
        this.closes += 1;
      },
    };
    this.deps = {
      runStream: (_media, url, live, callbacks, limits) => {
        const call: RunnerCall = { url, live, callbacks, destroyed: false, tracks: null, limits };
        this.runs.push(call);
        return {
          destroy: () => void (call.destroyed = true),
          tracks: () => call.tracks,
          selectAudio: (id) => {
            if (call.tracks) call.tracks = { ...call.tracks, audioSelected: id };
          },
          selectSubtitle: (id) => {
            if (call.tracks) call.tracks = { ...call.tracks, subtitleSelected: id };
          },
        };
      },
      isExternalPlayerAvailable: vi.fn(async () => this.available),
      startExternalSession: vi.fn((items, start, callbacks, options) => {
        const answer = deferred<ExternalSession | null>();
        const session = new FakeSession();
        this.starts.push({ items, start, callbacks, options, answer: answer.resolve, session });
        if (!opts.manualSessions) answer.resolve(session);
        return answer.promise;
      }),
      probeMedia: vi.fn((url: string) => {
        const answer = deferred<MediaProbe | null>();
        this.probes.push({ url, answer });
        if (!opts.manualProbe) answer.resolve(this.probeResult);
        return answer.promise;
      }),
      viewCodecSupport: () => ({ hevc: false, av1: true }),
      decodedAudioBytes: (media) => (media as FakeMedia).audioBytes,
      setDiagnosticsMedia: (record) => void this.published.push(record),
      loadPreferences,
      updatePreferences,
      loadPlaybackSettings: () => loadPlaybackSettings(),
      updatePlaybackSettings: (changes) => updatePlaybackSettings(changes),
      addRecent: vi.fn(addRecent),
      saveResumePoint: vi.fn((p, kind, id, pos, dur) => saveResumePoint(p, kind, id, pos, dur)),
      isWindowFullscreen: async () => this.windowFull,
      setWindowFullscreen: async (on) => {
        this.windowFull = on;
      },
      clock: pageClock,
    };
    this.controller = new PlayerController(() => this.inputs, this.media, this.deps);
  }

  get state() {
    return this.controller.getState();
  }
  /** The latest runner. */
  get runner(): RunnerCall {
    return this.runs[this.runs.length - 1];
  }
  get lastStart(): SessionStart {
    return this.starts[this.starts.length - 1];
  }
  get diag(): MediaDiagnostics {
    return this.published[this.published.length - 1];
  }
  key(key: string): boolean {
    return this.controller.handleKey({ key });
  }
}

/** Lets pending promise reactions run (and timers due now). */
export const settle = () => vi.advanceTimersByTimeAsync(0);

let serial = 0;
/** A live channel; a null `url` makes one without an address. */
export function channel(name: string, url: string | null = `http://tv.test/live/${name}.m3u8`): CatalogItem {
  return { id: `ch-${name}-${++serial}`, kind: 'live', name, url: url ?? undefined };
}
export function movie(name: string, url: string | null = `http://tv.test/movie/${name}.mkv`): CatalogItem {
  return { id: `mv-${name}`, kind: 'movie', name, url: url ?? undefined };
}
/** An episode of the series "show"; a null `seriesKey` makes one without its series. */
export function episode(n: number, seriesKey: string | null = 'show'): CatalogItem {
  return { id: `ep-${n}`, kind: 'episode', name: `Episode ${n}`, url: `http://tv.test/series/${n}.mp4`, seriesKey: seriesKey ?? undefined };
}
