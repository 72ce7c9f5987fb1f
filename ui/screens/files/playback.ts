// Playing local files in the external player: one active session per screen,
// fenced by a start counter so that callbacks and late answers of an older
// start change nothing. No React here; the screen subscribes.
import { startExternalSession, type ExternalSession } from '../../host/external';
import type { PlaybackReport } from '../../host/commands';

export interface LocalFile {
  path: string;
  name: string;
}

export interface LocalPlaybackState {
  /** Name of the file now playing, or null. */
  nowPlaying: string | null;
  /** Message key of the error line, or null. */
  error: 'codec_unsupported' | 'pc_files_unavailable' | null;
  active: boolean;
}

export type StartSession = typeof startExternalSession;

export class LocalPlayback {
  private starts = 0;
  private session: ExternalSession | null = null;
  private state: LocalPlaybackState = { nowPlaying: null, error: null, active: false };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly start: StartSession = startExternalSession) {}

  getState = (): LocalPlaybackState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<LocalPlaybackState>): void {
    this.state = { ...this.state, ...patch, active: patch.active ?? this.state.active };
    for (const l of [...this.listeners]) l();
  }

  private dropSession(): void {
    const s = this.session;
    this.session = null;
    s?.stop();
  }

  /** Plays the files as one queue in mpv. */
  async play(queue: readonly LocalFile[]): Promise<void> {
    if (queue.length === 0) return;
    const mine = ++this.starts;
    this.dropSession();
    this.set({ error: null, nowPlaying: queue[0].name, active: false });
    const current = () => this.starts === mine;
    const session = await this.start(
      queue.map((f) => ({ url: f.path, title: f.name })),
      0,
      {
        onProgress: (report: PlaybackReport) => {
          if (current()) this.set({ nowPlaying: (queue[report.index] ?? queue[0]).name });
        },
        onEnded: (report: PlaybackReport) => {
          if (!current()) return;
          this.session = null;
          this.set({
            nowPlaying: null,
            active: false,
            ...(report.exitCode === 2 && report.pos < 1 ? { error: 'codec_unsupported' as const } : {}),
          });
        },
      },
    ).catch(() => null);
    if (!current()) {
      session?.stop();
      return;
    }
    if (!session) {
      this.set({ nowPlaying: null, error: 'pc_files_unavailable', active: false });
      return;
    }
    // The session may already have ended while the start was answered.
    if (this.state.nowPlaying === null) {
      session.stop();
      return;
    }
    this.session = session;
    this.set({ active: true });
  }

  /** Stops what plays and clears the now-playing line. */
  close(): void {
    this.starts += 1;
    this.dropSession();
    this.set({ nowPlaying: null, active: false });
  }

  /** The screen goes away: older starts become harmless, the session stops. */
  leave(): void {
    this.starts += 1;
    this.dropSession();
  }

  /**
   * A key while a session is active: Escape and Backspace close, other keys go
   * to mpv. Answers whether the key was handled (the caller then suppresses it).
   */
  handleKey(key: string): boolean {
    if (!this.session) return false;
    if (key === 'Escape' || key === 'Backspace') {
      this.close();
      return true;
    }
    return this.session.key(key);
  }
}
