// What the player's logic needs from the page, as one injectable record, so
// the whole item lifecycle runs in tests without a DOM, engines or a host.

import type { PlaylistId } from '../../content/catalog';
import type { ListKind, Preferences } from '../../content/storage';
import type { ExternalCallbacks, ExternalOptions, ExternalSession, MpvItem } from '../../host/external';
import type { MediaDiagnostics } from '../diagnostics';
import type { MediaProbe, ViewCodecSupport } from '../probe';
import type { RunnerLimits, StreamCallbacks, StreamHandle } from '../runner';
import type { PlaybackSettings } from '../settings';

/** The part of the media element the player drives and listens to. */
export interface PlayerMedia extends EventTarget {
  currentTime: number;
  /** Seconds; NaN before metadata, Infinity for a live stream. */
  readonly duration: number;
  readonly paused: boolean;
  /** 0 to 1. */
  volume: number;
  muted: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

/** Timers and the wall clock. `setTimeout` ids are opaque. */
export interface Clock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  /** Milliseconds since 1970. */
  now(): number;
}

export interface PlayerDeps {
  runStream(media: PlayerMedia, url: string, live: boolean, callbacks: StreamCallbacks, limits?: RunnerLimits): StreamHandle;
  isExternalPlayerAvailable(): Promise<boolean>;
  /** Null when there is no session; may reject (treated like null). */
  startExternalSession(
    items: MpvItem[],
    start: number,
    callbacks: ExternalCallbacks,
    options: ExternalOptions,
  ): Promise<ExternalSession | null>;
  /** Null when the probe failed or timed out. */
  probeMedia(url: string): Promise<MediaProbe | null>;
  viewCodecSupport(): ViewCodecSupport;
  decodedAudioBytes(media: PlayerMedia): number | null;
  setDiagnosticsMedia(record: MediaDiagnostics): void;
  loadPreferences(): Preferences;
  updatePreferences(changes: Partial<Preferences>): Preferences;
  /** First-frame limits and the remembered audio and subtitle languages. */
  loadPlaybackSettings(): PlaybackSettings;
  updatePlaybackSettings(changes: Partial<PlaybackSettings>): PlaybackSettings;
  addRecent(playlistId: PlaylistId, kind: ListKind, id: string): void;
  saveResumePoint(playlistId: PlaylistId, kind: string, id: string, pos: number, dur: number): void;
  isWindowFullscreen(): Promise<boolean>;
  setWindowFullscreen(on: boolean): Promise<void>;
  clock: Clock;
}

/** The page's timers, looked up at each call so test clocks that replace them apply. */
export const pageClock: Clock = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};
