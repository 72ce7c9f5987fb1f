// Starts the host's programme guide of the playlist whose catalog is shown,
// and keeps the last guide state the host reported for each playlist. The
// host decides whether a stored guide is still young enough; a changed user
// address forces a refresh.

import type { PlaylistId, XtreamSource } from '../content/catalog';
import { guideStartRequest, hasGuideSource, loadGuideAddress, type GuideStartRequest } from '../content/guideSources';
import type { CatalogView } from '../content/view';
import { subscribe } from '../host/bridge';
import { guideStart, type GuideState, type GuideStatePayload } from '../host/commands';

/** The controller facts the starter reads. */
export interface GuideStarterSource {
  getState(): { catalog: CatalogView | null; activeId: PlaylistId | null; status: { contentRefreshHours?: unknown } | null };
  subscribe(listener: () => void): () => void;
  xtream(): XtreamSource | undefined;
}

/** The host's guide commands and event, replaceable for tests. */
export interface GuideStarterHost {
  guideStart(request: GuideStartRequest): Promise<GuideState>;
  onGuideState(handler: (payload: GuideStatePayload) => void): Promise<() => void>;
  /** The user's address for a playlist. */
  userAddress(playlistId: PlaylistId): string | undefined;
}

/** Refresh interval when the service gives none, hours (as the catalog's). */
const DEFAULT_REFRESH_HOURS = 24;

function refreshHoursOf(status: { contentRefreshHours?: unknown } | null): number {
  const hours = status?.contentRefreshHours;
  return typeof hours === 'number' && Number.isFinite(hours) && hours > 0 ? hours : DEFAULT_REFRESH_HOURS;
}

export class GuideStarter {
  private readonly states = new Map<string, GuideState>();
  private readonly listeners = new Set<() => void>();
  private shown: CatalogView | null = null;
  private stopWatching: (() => void) | null = null;
  private stopEvents: (() => void) | null = null;
  private closed = false;

  constructor(
    private readonly source: GuideStarterSource,
    private readonly host: GuideStarterHost,
  ) {}

  /** Listens to the host's reports and starts the guide of each catalog shown from now on. */
  async open(): Promise<void> {
    this.stopWatching = this.source.subscribe(() => this.catalogMaybeChanged());
    this.catalogMaybeChanged();
    const stop = await this.host.onGuideState((payload) => {
      const { playlistId, ...state } = payload;
      this.record(playlistId, state as GuideState);
    });
    if (this.closed) stop();
    else this.stopEvents = stop;
  }

  close(): void {
    this.closed = true;
    this.stopWatching?.();
    this.stopEvents?.();
    this.stopWatching = this.stopEvents = null;
  }

  /** The last state reported for a playlist's guide; none when nothing was heard. */
  state(playlistId: PlaylistId): GuideState {
    return this.states.get(String(playlistId)) ?? { state: 'none' };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /**
   * Asks the host for the shown catalog's guide again, refreshing it even when
   * the stored one is young (after the user changed the playlist's address).
   * Does nothing when another playlist's catalog is shown.
   */
  refresh(playlistId: PlaylistId): Promise<void> {
    const view = this.source.getState().catalog;
    if (!view || String(view.playlistId) !== String(playlistId)) return Promise.resolve();
    return this.start(view, true);
  }

  private catalogMaybeChanged(): void {
    const view = this.source.getState().catalog;
    if (view === this.shown) return;
    this.shown = view;
    if (view) void this.start(view, false);
  }

  private async start(view: CatalogView, force: boolean): Promise<void> {
    const request = guideStartRequest(
      view.playlistId,
      view.guide,
      this.source.xtream(),
      this.host.userAddress(view.playlistId),
      refreshHoursOf(this.source.getState().status),
    );
    if (!hasGuideSource(request)) return;
    if (force) request.force = true;
    try {
      this.record(request.playlistId, await this.host.guideStart(request));
    } catch {
      // A refused start (a playlist id the host cannot store under) leaves the
      // preview on the short guide; the next catalog shown tries again.
    }
  }

  private record(playlistId: string, state: GuideState): void {
    this.states.set(playlistId, state);
    for (const listener of [...this.listeners]) listener();
  }
}

/** The page's guide starter on the real bridge: the host's commands and its "guide-state" event. */
export async function startPageGuides(source: GuideStarterSource): Promise<GuideStarter> {
  const starter = new GuideStarter(source, {
    guideStart: (request) => guideStart(request),
    onGuideState: (handler) => subscribe<GuideStatePayload>('guide-state', (envelope) => handler(envelope.payload)),
    userAddress: loadGuideAddress,
  });
  await starter.open();
  return starter;
}
