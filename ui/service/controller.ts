// The application controller: the user interface's one store of service,
// playlist and catalog state, and the operations the screens call. No React
// here: the shell reads it through `subscribe`/`getState`.

import { clearCatalogs, readCatalog, storeCatalog } from '../content/cache';
import { deriveXtreamSource, isCatalogFresh, type Catalog, type CatalogItem, type LoadState, type XtreamSource } from '../content/catalog';
import { messageForCode } from '../content/fetch';
import { hostCatalogsIfEnabled, type HostCatalogs } from './hostCatalogs';
import { loadContent } from '../content/load';
import { PageCatalogView, type CatalogView } from '../content/view';
import {
  loadFavouriteSets,
  loadPreferences,
  readCachedPlaylists,
  readCachedStatus,
  setFavourite,
  updatePreferences,
  writeCachedPlaylists,
  writeCachedStatus,
  type FavouriteSets,
  type ListKind,
} from '../content/storage';
import type { PlaylistServiceClient } from './client';
import { NetworkError, ServiceError } from './errors';
import { message } from './messages';
import { throttleLatest } from './throttle';
import type { DeviceStatus, NewPlaylist, PlaylistId, PlaylistRecord, PlaylistSource } from './types';

export type Phase = { k: 'starting' } | { k: 'ready' } | { k: 'failed'; msg: string } | { k: 'empty' };

/** An open PIN request; `error` is the message shown with it (none for a first request). */
export interface PinRequest {
  playlist: PlaylistRecord;
  error?: string;
}

export interface ControllerState {
  phase: Phase;
  /** The device code shown to the user. */
  deviceCode: string;
  /** Last status from the service or its offline copy. */
  status: DeviceStatus | null;
  playlists: PlaylistRecord[];
  activeId: PlaylistId | null;
  /** The catalog being shown, as every screen reads it. */
  catalog: CatalogView | null;
  /** A catalog load is running. */
  syncing: boolean;
  /** Entries handled so far by the running load. */
  syncProgress: number;
  /** State of the last failed load. */
  syncError: Exclude<LoadState, 'ok'> | null;
  /** Detail code of the last failed load. */
  syncDetail: string | null;
  /** False after the service was found unreachable. */
  online: boolean;
  /** A start or a source request is running. */
  busy: boolean;
  toast: string | null;
  pin: PinRequest | null;
  favs: FavouriteSets;
}

export type StateChange = Partial<ControllerState> | ((state: ControllerState) => Partial<ControllerState>);

/** What `addPlaylist` answers: nothing on success, else a code for `messageForCode`. */
export type AddPlaylistResult = undefined | 'NETWORK' | 'INTERNAL' | (string & {});

export interface AppControllerApi {
  getState(): ControllerState;
  subscribe(listener: () => void): () => void;
  start(force: boolean): Promise<void>;
  selectPlaylist(playlist: PlaylistRecord, force?: boolean, pin?: string): Promise<void>;
  retrySync(): Promise<void>;
  toggleFavorite(item: CatalogItem): boolean;
  xtream(): XtreamSource | undefined;
  clearCache(): Promise<void>;
  toast(text: string): void;
  addPlaylist(newPlaylist: NewPlaylist): Promise<AddPlaylistResult>;
  set(change: StateChange): void;
}

/** The client operations the controller uses. */
export type ServiceClientApi = Pick<
  PlaylistServiceClient,
  'identity' | 'status' | 'playlists' | 'source' | 'createPlaylist' | 'updateInfo' | 'reportValidation'
>;

/** The content engine operations the controller uses; replaceable for tests of timing. */
export interface ContentOps {
  loadContent: typeof loadContent;
  readCatalog: typeof readCatalog;
  storeCatalog: typeof storeCatalog;
  clearCatalogs: typeof clearCatalogs;
  /** The view the screens read a loaded catalog through. */
  viewOf: (catalog: Catalog) => CatalogView;
  /** The desktop host's catalogs when it holds them for the page (its switch on); else undefined. */
  hostCatalogs: () => Promise<HostCatalogs | undefined>;
}

/** A notice stays this long after its last change, milliseconds. */
export const TOAST_MS = 4000;
/** Freshness of cached catalogs when the service gives no refresh interval, hours. */
export const DEFAULT_REFRESH_HOURS = 24;
/** Lock time assumed when the service does not say, seconds. */
const DEFAULT_PIN_LOCK_SECONDS = 900;
/**
 * A load's progress updates the shown count at most this often, ms: each
 * update re-renders the shell (traced at about 50 ms of the page's thread on
 * a busy machine), and a load reports after every chunk it receives.
 */
const PROGRESS_MS = 250;

const PIN_CODES = new Set(['PIN_INVALID', 'PIN_LOCKED', 'PIN_REQUIRED']);

function failureMessage(failure: unknown): string {
  return failure instanceof Error && failure.message !== '' ? failure.message : String(failure);
}

/** Active playlist at start: the stored choice, then the first active default, then the first active, then the first. */
export function choosePlaylist(playlists: readonly PlaylistRecord[], storedId: PlaylistId | null): PlaylistRecord {
  return (
    playlists.find((p) => storedId !== null && p.id === storedId && p.status === 'active') ??
    playlists.find((p) => p.isDefault && p.status === 'active') ??
    playlists.find((p) => p.status === 'active') ??
    playlists[0]
  );
}

function refreshHoursOf(status: DeviceStatus | null): number {
  const hours = status?.contentRefreshHours;
  return typeof hours === 'number' && Number.isFinite(hours) && hours > 0 ? hours : DEFAULT_REFRESH_HOURS;
}

export class AppController implements AppControllerApi {
  private state: ControllerState;
  private readonly listeners = new Set<() => void>();
  /** Sources fetched during this run, by playlist id. */
  private readonly sources = new Map<PlaylistId, PlaylistSource>();
  /** Increased by every catalog synchronisation; only the latest one may change what is shown. */
  private generation = 0;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly running = new Set<Promise<unknown>>();
  private readonly content: ContentOps;

  constructor(
    private readonly client: ServiceClientApi,
    content: Partial<ContentOps> = {},
  ) {
    this.content = {
      loadContent,
      readCatalog,
      storeCatalog,
      clearCatalogs,
      viewOf: (catalog) => new PageCatalogView(catalog),
      hostCatalogs: hostCatalogsIfEnabled,
      ...content,
    };
    this.state = {
      phase: { k: 'starting' },
      deviceCode: client.identity.code,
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
    };
  }

  readonly getState = (): ControllerState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Replaces fields and notifies; a changed `toast` (re)starts or stops its 4000 ms timer. */
  set(change: StateChange): void {
    const partial = typeof change === 'function' ? change(this.state) : change;
    const before = this.state;
    this.state = { ...before, ...partial };
    if ('toast' in partial && partial.toast !== before.toast) this.restartToastTimer();
    for (const listener of [...this.listeners]) listener();
  }

  private restartToastTimer(): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    if (this.state.toast === null) return;
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      this.set({ toast: null });
    }, TOAST_MS);
  }

  toast(text: string): void {
    this.set({ toast: text });
    // The same text again is a new notice too: it restarts the time shown.
    this.restartToastTimer();
  }

  /** Resolves when every operation started so far (including loads started without waiting) has ended. */
  async settled(): Promise<void> {
    while (this.running.size > 0) await Promise.allSettled([...this.running]);
  }

  private track<T>(work: Promise<T>): Promise<T> {
    this.running.add(work);
    const done = () => this.running.delete(work);
    work.then(done, done);
    return work;
  }

  private showCatalog(catalog: Catalog): CatalogView {
    return this.content.viewOf(catalog);
  }

  start(force: boolean): Promise<void> {
    return this.track(this.runStart(force));
  }

  private async runStart(force: boolean): Promise<void> {
    this.set({ busy: true });
    // Asked beside the service's answers, which the sync below waits for anyway.
    void this.content.hostCatalogs().catch(() => undefined);
    try {
      const status = await this.client.status();
      writeCachedStatus(status);
      void this.track(this.client.updateInfo());
      this.set({ status, deviceCode: typeof status.deviceCode === 'string' ? status.deviceCode : this.state.deviceCode, online: true });
      const playlists = await this.client.playlists();
      writeCachedPlaylists(playlists);
      this.set({ playlists });
      if (playlists.length === 0) {
        this.set({ phase: { k: 'empty' }, busy: false });
        return;
      }
      this.set({ phase: { k: 'ready' }, busy: false });
      await this.selectPlaylist(choosePlaylist(playlists, loadPreferences().activePlaylistId), force);
    } catch (failure) {
      if (failure instanceof NetworkError) {
        await this.offlineFallback(failure);
      } else {
        this.set((s) => ({ busy: false, phase: s.phase.k === 'ready' ? s.phase : { k: 'failed', msg: failureMessage(failure) } }));
      }
    } finally {
      // Registration may have replaced the identity.
      this.set({ deviceCode: this.client.identity.code });
    }
  }

  /**
   * The cached catalog of a playlist, for when its source cannot be asked for:
   * the host's (its cache file) when the host holds catalogs, else the page's store.
   */
  private async cachedView(playlistId: PlaylistId): Promise<CatalogView | undefined> {
    const host = await this.content.hostCatalogs();
    if (host) {
      const opened = await host.open(playlistId).catch(() => undefined);
      return opened?.state === 'ok' ? host.view(playlistId, opened.via, opened) : undefined;
    }
    const cached = await this.content.readCatalog(playlistId);
    return cached ? this.showCatalog(cached) : undefined;
  }

  private async offlineFallback(failure: NetworkError): Promise<void> {
    const status = readCachedStatus<DeviceStatus>();
    const playlists = readCachedPlaylists<PlaylistRecord>();
    const activeId = loadPreferences().activePlaylistId;
    const catalog = activeId !== null ? await this.cachedView(activeId) : undefined;
    if (status && catalog && activeId !== null) {
      this.set({
        status,
        playlists,
        activeId,
        catalog,
        favs: loadFavouriteSets(activeId),
        online: false,
        busy: false,
        phase: { k: 'ready' },
      });
      return;
    }
    this.set((s) => ({
      online: false,
      busy: false,
      phase: s.phase.k === 'starting' ? { k: 'failed', msg: failureMessage(failure) } : s.phase,
    }));
  }

  selectPlaylist(playlist: PlaylistRecord, force = false, pin?: string): Promise<void> {
    return this.track(this.runSelect(playlist, force, pin));
  }

  private async runSelect(playlist: PlaylistRecord, force: boolean, pin: string | undefined): Promise<void> {
    if (playlist.status !== 'active') {
      this.toast(messageForCode(playlist.status === 'expired' ? 'PLAYLIST_EXPIRED' : 'PLAYLIST_DISABLED'));
      return;
    }
    this.set({ activeId: playlist.id, favs: loadFavouriteSets(playlist.id) });
    updatePreferences({ activePlaylistId: playlist.id });
    const known = this.sources.get(playlist.id);
    if (pin === undefined && known) {
      await this.syncCatalog(playlist, known, force);
      return;
    }
    if (pin === undefined && playlist.pinProtected) {
      this.set({ pin: { playlist } });
      return;
    }
    this.set({ busy: true });
    let source: PlaylistSource;
    try {
      source = await this.client.source(playlist.id, pin);
    } catch (failure) {
      await this.sourceFailed(playlist, failure);
      return;
    }
    this.sources.set(playlist.id, source);
    this.set({ pin: null, busy: false });
    await this.syncCatalog(playlist, source, force);
  }

  private async sourceFailed(playlist: PlaylistRecord, failure: unknown): Promise<void> {
    if (failure instanceof ServiceError && PIN_CODES.has(failure.code)) {
      let error: string | undefined;
      if (failure.code === 'PIN_INVALID') error = message('pin_wrong', [failure.attemptsRemaining ?? 0]);
      if (failure.code === 'PIN_LOCKED')
        error = message('pin_locked', [Math.ceil((failure.retryAfterSeconds ?? DEFAULT_PIN_LOCK_SECONDS) / 60)]);
      this.set({ busy: false, pin: error === undefined ? { playlist } : { playlist, error } });
      return;
    }
    this.set({ busy: false, pin: null });
    if (failure instanceof NetworkError) {
      this.set({ online: false });
      const catalog = await this.cachedView(playlist.id);
      // Only while the playlist is still the active one: a later choice owns what is shown.
      if (catalog && this.state.activeId === playlist.id) this.set({ catalog });
      else if (!catalog) this.toast(messageForCode('NETWORK'));
      return;
    }
    this.toast(messageForCode(failure instanceof ServiceError ? failure.code : undefined));
  }

  /** Shows the cached catalog at once and reloads it when forced or stale; only the latest call may change what is shown. */
  private async syncCatalog(playlist: PlaylistRecord, source: PlaylistSource, force: boolean): Promise<void> {
    const generation = ++this.generation;
    const latest = () => generation === this.generation;
    const host = await this.content.hostCatalogs();
    if (!latest()) return;
    if (host?.supports(source)) {
      await this.syncInHost(playlist, source, host, force, latest);
      return;
    }
    // When the host holds catalogs the page stores none, even of sources the
    // host does not load: those are loaded again at each start.
    const pageStore = host === undefined;
    const cached = pageStore ? await this.content.readCatalog(playlist.id) : undefined;
    if (!latest()) return;
    if (cached) this.set({ catalog: this.showCatalog(cached), favs: loadFavouriteSets(playlist.id) });
    const fresh = !force && (await isCatalogFresh(cached, source, refreshHoursOf(this.state.status)));
    if (!latest()) return;
    if (fresh) {
      this.set({ syncing: false, syncError: null, syncDetail: null });
      return;
    }
    this.set({ syncing: true, syncProgress: 0, syncError: null, syncDetail: null });
    const progress = this.progressOf(latest);
    const result = await this.content
      .loadContent(playlist.id, source, loadPreferences().liveFormat, (entries) => progress.push(entries))
      .finally(() => progress.stop());
    if (!latest()) return;
    let state: LoadState = result.state;
    if (state === 'ok' && result.content) {
      if (pageStore) await this.content.storeCatalog(result.content);
      if (!latest()) return;
      this.set({ catalog: this.showCatalog(result.content), favs: loadFavouriteSets(playlist.id), syncing: false });
    } else {
      if (state === 'ok') state = 'invalid';
      this.set({ syncing: false, syncError: state as Exclude<LoadState, 'ok'>, syncDetail: result.detail ?? null });
    }
    if (this.state.online) {
      void this.track(
        this.client.reportValidation(playlist.id, state, result.providerExpiresAt, state === 'ok' ? undefined : result.detail),
      );
    }
  }

  /**
   * As the page's path, with the host loading and keeping the catalog: its
   * cached catalog is shown at once, and loaded again only when forced or
   * stale; what is shown is a view that asks the host for windows.
   */
  private async syncInHost(
    playlist: PlaylistRecord,
    source: PlaylistSource,
    host: HostCatalogs,
    force: boolean,
    latest: () => boolean,
  ): Promise<void> {
    const opened = await host.open(playlist.id).catch(() => undefined);
    if (!latest()) return;
    if (opened?.state === 'ok') this.set({ catalog: host.view(playlist.id, opened.via, opened), favs: loadFavouriteSets(playlist.id) });
    const fresh = !force && opened?.state === 'ok' && (await isCatalogFresh(opened, source, refreshHoursOf(this.state.status)));
    if (!latest()) return;
    if (fresh) {
      this.set({ syncing: false, syncError: null, syncDetail: null });
      return;
    }
    this.set({ syncing: true, syncProgress: 0, syncError: null, syncDetail: null });
    let result: Awaited<ReturnType<HostCatalogs['load']>>;
    const progress = this.progressOf(latest);
    try {
      result = await host.load(playlist.id, source, loadPreferences().liveFormat, (entries) => progress.push(entries));
    } catch {
      // Rejected: cancelled by a newer load (which reports for itself), or the host failed.
      if (!latest()) return;
      result = { state: 'invalid', detail: 'error' };
    } finally {
      progress.stop();
    }
    if (!latest()) return;
    const state = result.state;
    if (state === 'ok') {
      this.set({ catalog: host.view(playlist.id, result.via ?? 'm3u', result), favs: loadFavouriteSets(playlist.id), syncing: false });
    } else {
      this.set({ syncing: false, syncError: state, syncDetail: result.detail ?? null });
    }
    if (this.state.online) {
      void this.track(
        this.client.reportValidation(playlist.id, state, result.providerExpiresAt, state === 'ok' ? undefined : result.detail),
      );
    }
  }

  /** A load's progress shown at most every PROGRESS_MS while the load is the latest. */
  private progressOf(latest: () => boolean) {
    return throttleLatest((entries: number) => {
      if (latest()) this.set({ syncProgress: entries });
    }, PROGRESS_MS);
  }

  retrySync(): Promise<void> {
    const active = this.state.playlists.find((p) => p.id === this.state.activeId);
    return active ? this.selectPlaylist(active, true) : this.start(true);
  }

  toggleFavorite(item: CatalogItem): boolean {
    const playlistId = this.state.activeId;
    if (playlistId === null) return false;
    const kind: ListKind = item.kind === 'episode' ? 'series' : item.kind;
    const id = item.kind === 'episode' ? (item.seriesKey ?? item.id) : item.id;
    const on = !(this.state.favs[kind] ?? []).includes(id);
    const list = setFavourite(playlistId, kind, id, on);
    this.set((s) => ({ favs: { ...s.favs, [kind]: list } }));
    return on;
  }

  xtream(): XtreamSource | undefined {
    const { activeId, catalog } = this.state;
    if (activeId === null) return undefined;
    return deriveXtreamSource(this.sources.get(activeId), catalog);
  }

  clearCache(): Promise<void> {
    return this.track(
      (async () => {
        await this.content.clearCatalogs();
        const host = await this.content.hostCatalogs();
        // A failed clear of the host's cache is treated as the page's: the load below replaces what was left.
        if (host) await host.clear().catch(() => undefined);
        this.set({ catalog: null });
        this.toast(message('cache_cleared'));
        await this.retrySync();
      })(),
    );
  }

  /** Creates a playlist and makes it active (its load is not waited for); a failure leaves the state unchanged. */
  addPlaylist(newPlaylist: NewPlaylist): Promise<AddPlaylistResult> {
    return this.track(
      (async (): Promise<AddPlaylistResult> => {
        try {
          const created = await this.client.createPlaylist(newPlaylist);
          const playlists = await this.client.playlists();
          writeCachedPlaylists(playlists);
          this.set({ playlists, phase: { k: 'ready' } });
          void this.selectPlaylist(playlists.find((p) => p.id === created.id) ?? created, true);
          return undefined;
        } catch (failure) {
          if (failure instanceof NetworkError) return 'NETWORK';
          if (failure instanceof ServiceError) return failure.code;
          return 'INTERNAL';
        }
      })(),
    );
  }
}
