import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readCatalog, storeCatalog } from '../content/cache';
import { loadContent, LOAD_LIMITS } from '../content/load';
import { retirePageCatalogs, type HostCatalogs } from './hostCatalogs';
import { HostCatalogView, type CatalogInvoke } from '../content/hostView';
import type { CatalogLoadAnswer, CatalogOpenAnswer } from '../host/commands';
import { hashSource, type Catalog, type CatalogItem, type PlaylistId, type PlaylistSource } from '../content/catalog';
import { PageCatalogView } from '../content/view';
import { message } from './messages';
import { loadPreferences, updatePreferences, writeCachedStatus, writeCachedPlaylists } from '../content/storage';
import { AppController, TOAST_MS, choosePlaylist, type ServiceClientApi } from './controller';
import { NetworkError, ServiceError } from './errors';
import { installMemoryStorage } from '../testing/service';
import type { DeviceStatus, PlaylistRecord } from './types';

function playlist(id: string, fields: Partial<PlaylistRecord> = {}): PlaylistRecord {
  return {
    id,
    name: id,
    type: 'm3u',
    status: 'active',
    isDefault: false,
    pinProtected: false,
    source: 'admin',
    expiresAt: null,
    providerExpiresAt: null,
    ...fields,
  };
}

const source: PlaylistSource = { type: 'm3u', m3uUrl: 'http://provider.test/a.m3u' };

async function catalogFor(playlistId: string, names: string[], src: PlaylistSource = source): Promise<Catalog> {
  return {
    playlistId,
    sourceHash: await hashSource(src),
    via: 'm3u',
    syncedAt: Date.now(),
    categories: [],
    items: names.map((name, i) => ({ id: `${playlistId}-${i}`, kind: 'live', name, url: `http://s/${i}` })),
  };
}

/** A client whose answers the test sets per operation; unset ones fail like a missing service. */
function fakeClient(overrides: Partial<ServiceClientApi> = {}) {
  const reports: unknown[][] = [];
  const client: ServiceClientApi = {
    identity: { code: 'VLD-AAAAAA', registered: true },
    status: async () => ({ deviceCode: 'VLD-AAAAAA', contentRefreshHours: 24 }) as DeviceStatus,
    playlists: async () => [playlist('p1')],
    source: async () => source,
    createPlaylist: async () => playlist('new'),
    updateInfo: async () => {},
    reportValidation: async (...args: unknown[]) => {
      reports.push(args);
    },
    ...overrides,
  };
  return { client, reports };
}

const loadNothing = vi.fn(async () => ({ state: 'unreachable' as const, detail: 'fetch_failed' }));

beforeEach(() => {
  installMemoryStorage();
  globalThis.indexedDB = new IDBFactory();
  loadNothing.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('notices', () => {
  it('clears a notice 4000 ms after its last change; a newer one restarts the time', () => {
    vi.useFakeTimers();
    const c = new AppController(fakeClient().client);
    c.toast('one');
    vi.advanceTimersByTime(3000);
    c.toast('two');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(c.getState().toast).toBe('two');
    vi.advanceTimersByTime(1);
    expect(c.getState().toast).toBeNull();
  });

  it('restarts the time for the same text again and notifies subscribers until they leave', () => {
    vi.useFakeTimers();
    const c = new AppController(fakeClient().client);
    const seen: Array<string | null> = [];
    const leave = c.subscribe(() => seen.push(c.getState().toast));
    c.toast('same');
    vi.advanceTimersByTime(3000);
    c.toast('same');
    vi.advanceTimersByTime(3000);
    expect(c.getState().toast).toBe('same');
    vi.advanceTimersByTime(1000);
    expect(c.getState().toast).toBeNull();
    leave();
    c.toast('unseen');
    expect(seen).toEqual(['same', 'same', null]);
  });
});

describe('PIN messages', () => {
  it.each([
    [new ServiceError(403, 'PIN_INVALID', 'Wrong PIN', { attemptsRemaining: 2 }), 'Wrong PIN. 2 attempts left.'],
    [new ServiceError(403, 'PIN_INVALID', 'Wrong PIN'), 'Wrong PIN. 0 attempts left.'],
    [new ServiceError(423, 'PIN_LOCKED', 'Locked', { retryAfterSeconds: 61 }), 'Too many wrong attempts. Try again in 2 minutes.'],
    [new ServiceError(423, 'PIN_LOCKED', 'Locked'), 'Too many wrong attempts. Try again in 15 minutes.'],
    [new ServiceError(403, 'PIN_REQUIRED', 'PIN'), undefined],
  ])('%s gives %j', async (failure, error) => {
    const p = playlist('p1', { pinProtected: true });
    const c = new AppController(fakeClient({ source: () => Promise.reject(failure) }).client, { loadContent: loadNothing });
    await c.selectPlaylist(p, false, '0000');
    expect(c.getState().pin).toEqual(error === undefined ? { playlist: p } : { playlist: p, error });
    expect(c.getState().busy).toBe(false);
    expect(loadNothing).not.toHaveBeenCalled();
  });

  it('keeps the new playlist active when the PIN request is cancelled', async () => {
    const c = new AppController(fakeClient().client, { loadContent: loadNothing });
    await c.selectPlaylist(playlist('locked', { pinProtected: true }));
    expect(c.getState().pin).not.toBeNull();
    c.set({ pin: null });
    expect(c.getState()).toMatchObject({ activeId: 'locked', pin: null });
  });
});

describe('source failures', () => {
  it('goes offline and shows the cached catalog when the service cannot be reached', async () => {
    await storeCatalog(await catalogFor('p1', ['Cached']));
    const c = new AppController(fakeClient({ source: () => Promise.reject(new NetworkError('fetch failed')) }).client);
    await c.selectPlaylist(playlist('p1'));
    expect(c.getState()).toMatchObject({ online: false, busy: false, pin: null, toast: null });
    expect(
      c
        .getState()
        .catalog!.now.rows({ kind: 'live', category: null }, 0, 100)!
        .items.map((i) => i.name),
    ).toEqual(['Cached']);
  });

  it('shows the network notice without a cached catalog, and the code message for other failures', async () => {
    const offline = new AppController(fakeClient({ source: () => Promise.reject(new NetworkError()) }).client);
    await offline.selectPlaylist(playlist('p1'));
    expect(offline.getState().toast).toBe("Can't reach the VELDRA servers. Check your internet connection.");
    const refused = new AppController(fakeClient({ source: () => Promise.reject(new ServiceError(403, 'PLAYLIST_DISABLED', 'x')) }).client);
    await refused.selectPlaylist(playlist('p1'));
    expect(refused.getState()).toMatchObject({ toast: 'This playlist is disabled.', online: true });
    const broken = new AppController(fakeClient({ source: () => Promise.reject(new Error('boom')) }).client);
    await broken.selectPlaylist(playlist('p1'));
    expect(broken.getState().toast).toBe('Something went wrong. Please try again.');
  });

  it('reuses a fetched source for the rest of the run, but asks again when a PIN is given', async () => {
    const sourceCalls: unknown[][] = [];
    const c = new AppController(
      fakeClient({
        source: async (...args: unknown[]) => {
          sourceCalls.push(args);
          return source;
        },
      }).client,
      { loadContent: loadNothing },
    );
    await c.selectPlaylist(playlist('p1'));
    await c.selectPlaylist(playlist('p1'));
    await c.selectPlaylist(playlist('p1'), false, '1234');
    expect(sourceCalls).toEqual([
      ['p1', undefined],
      ['p1', '1234'],
    ]);
  });
});

describe('start', () => {
  it('fails on a service error while starting, but stays ready on a later start', async () => {
    let answer: Error | null = null;
    const { client } = fakeClient({ status: () => (answer ? Promise.reject(answer) : Promise.resolve({ deviceCode: 'VLD-AAAAAA' })) });
    const first = new AppController(client, { loadContent: loadNothing });
    answer = new ServiceError(500, 'INTERNAL', 'Internal error');
    await first.start(false);
    expect(first.getState()).toMatchObject({ phase: { k: 'failed', msg: 'Internal error' }, busy: false });

    const second = new AppController(client, { loadContent: loadNothing });
    answer = null;
    await second.start(false);
    expect(second.getState().phase).toEqual({ k: 'ready' });
    answer = new ServiceError(500, 'INTERNAL', 'Internal error');
    await second.start(true);
    expect(second.getState()).toMatchObject({ phase: { k: 'ready' }, busy: false });
    answer = new NetworkError();
    await second.start(true);
    expect(second.getState()).toMatchObject({ phase: { k: 'ready' }, busy: false, online: false });
  });

  it('shows the device code of the client at the end, whatever the status said', async () => {
    const { client } = fakeClient({ status: async () => ({ deviceCode: 'VLD-OTHER1' }) });
    const c = new AppController(client, { loadContent: loadNothing });
    const codes: string[] = [];
    c.subscribe(() => codes.push(c.getState().deviceCode));
    await c.start(false);
    expect(codes).toContain('VLD-OTHER1');
    expect(c.getState().deviceCode).toBe('VLD-AAAAAA');
  });

  it('starts offline from the copies with the stored playlist even when the first choice would differ', async () => {
    writeCachedStatus({ deviceCode: 'VLD-AAAAAA', contentRefreshHours: 6 });
    writeCachedPlaylists([playlist('p1', { isDefault: true }), playlist('p2')]);
    updatePreferences({ activePlaylistId: 'p2' });
    await storeCatalog(await catalogFor('p2', ['Two']));
    const c = new AppController(fakeClient({ status: () => Promise.reject(new NetworkError()) }).client);
    await c.start(false);
    expect(c.getState()).toMatchObject({ phase: { k: 'ready' }, online: false, activeId: 'p2', status: { contentRefreshHours: 6 } });
    expect(c.getState().playlists.map((p) => p.id)).toEqual(['p1', 'p2']);
  });

  it('choosePlaylist follows the stored, default, active, first order', () => {
    const a = playlist('a', { status: 'expired' });
    const b = playlist('b', { isDefault: true, status: 'disabled' });
    const c = playlist('c');
    const d = playlist('d', { isDefault: true });
    expect(choosePlaylist([a, b, c, d], 'c').id).toBe('c');
    expect(choosePlaylist([a, b, c, d], 'a').id).toBe('d');
    expect(choosePlaylist([a, b, c], null).id).toBe('c');
    expect(choosePlaylist([a, b], 'b').id).toBe('a');
  });
});

describe('favourites and provider details', () => {
  const episode: CatalogItem = { id: 'e1', kind: 'episode', name: 'S01E01', url: 'http://s/e1', seriesKey: 'm3u:Show' };
  const loose: CatalogItem = { id: 'e2', kind: 'episode', name: 'Loose', url: 'http://s/e2' };
  const channel: CatalogItem = { id: 'c1', kind: 'live', name: 'One', url: 'http://s/c1' };

  it('does nothing without an active playlist', () => {
    const c = new AppController(fakeClient().client);
    expect(c.toggleFavorite(channel)).toBe(false);
    expect(c.getState().favs).toEqual({});
  });

  it('files episodes under their series and toggles back', async () => {
    const c = new AppController(fakeClient().client, { loadContent: loadNothing });
    await c.selectPlaylist(playlist('p1'));
    expect(c.toggleFavorite(episode)).toBe(true);
    expect(c.toggleFavorite(loose)).toBe(true);
    expect(c.toggleFavorite(channel)).toBe(true);
    expect(c.getState().favs).toEqual({ live: ['c1'], movie: [], series: ['e2', 'm3u:Show'] });
    expect(c.toggleFavorite(episode)).toBe(false);
    expect(c.getState().favs.series).toEqual(['e2']);
  });

  it('gives Xtream credentials for an Xtream source, and for a get.php address only when loaded through the API', async () => {
    const xtream: PlaylistSource = { type: 'xtream', serverUrl: 'http://x.test', username: 'u', password: 'p' };
    const getPhp: PlaylistSource = { type: 'm3u', m3uUrl: 'http://x.test/get.php?username=u&password=p&type=m3u_plus' };
    const none = new AppController(fakeClient().client);
    expect(none.xtream()).toBeUndefined();

    const direct = new AppController(fakeClient({ source: async () => xtream }).client, { loadContent: loadNothing });
    await direct.selectPlaylist(playlist('p1'));
    expect(direct.xtream()).toEqual(xtream);

    const viaApi = await catalogFor('p2', ['x'], getPhp);
    const viaFile = await catalogFor('p3', ['y'], getPhp);
    viaApi.via = 'xtream';
    await storeCatalog(viaApi);
    await storeCatalog(viaFile);
    const c = new AppController(fakeClient({ source: async () => getPhp }).client, { loadContent: loadNothing });
    await c.selectPlaylist(playlist('p2'));
    expect(c.xtream()).toEqual(xtream);
    await c.selectPlaylist(playlist('p3'));
    expect(c.xtream()).toBeUndefined();
  });
});

describe('catalog sync', () => {
  it('sets progress only for the latest load and reports failures with their detail when online', async () => {
    let finishFirst!: () => void;
    const progress: number[] = [];
    const loads: string[] = [];
    const { client, reports } = fakeClient();
    const c = new AppController(client, {
      loadContent: async (id, _src, _fmt, onProgress) => {
        loads.push(String(id));
        if (id === 'slow') {
          await new Promise<void>((resolve) => (finishFirst = resolve));
          onProgress?.(999);
          return { state: 'ok', content: await catalogFor('slow', ['Slow']) };
        }
        onProgress?.(5);
        return { state: 'invalid', detail: 'not_m3u' };
      },
    });
    c.subscribe(() => progress.push(c.getState().syncProgress));
    const slow = c.selectPlaylist(playlist('slow'));
    await vi.waitFor(() => expect(loads).toEqual(['slow']));
    await c.selectPlaylist(playlist('quick'));
    finishFirst();
    await slow;
    await c.settled();
    expect(progress).not.toContain(999);
    expect(progress).toContain(5);
    expect(c.getState()).toMatchObject({ activeId: 'quick', syncing: false, syncError: 'invalid', syncDetail: 'not_m3u', catalog: null });
    expect(reports).toEqual([['quick', 'invalid', undefined, 'not_m3u']]);
  });

  it('keeps showing and storing the cached catalog when a load is over the size cap', async () => {
    const oversized: PlaylistSource = {
      type: 'm3u',
      m3uUrl: `data:audio/x-mpegurl,${encodeURIComponent('#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n#EXTINF:-1,B\nhttp://h/b\n')}`,
    };
    const cached = { ...(await catalogFor('p1', ['Cached'], oversized)), syncedAt: 0 };
    await storeCatalog(cached);
    const { client, reports } = fakeClient({ source: async () => oversized });
    const c = new AppController(client, {
      loadContent: (id, src, fmt, onProgress) => loadContent(id, src, fmt, onProgress, { ...LOAD_LIMITS, maxEntries: 1 }),
    });
    await c.selectPlaylist(playlist('p1'));
    await c.settled();
    expect(c.getState()).toMatchObject({ syncing: false, syncError: 'invalid', syncDetail: 'too_large' });
    expect(
      c
        .getState()
        .catalog!.now.rows({ kind: 'live', category: null }, 0, 100)!
        .items.map((i) => i.name),
    ).toEqual(['Cached']);
    expect(await readCatalog('p1')).toEqual(cached);
    expect(reports).toEqual([['p1', 'invalid', undefined, 'too_large']]);
  });

  it('reports nothing while offline', async () => {
    const { client, reports } = fakeClient();
    const c = new AppController(client, { loadContent: loadNothing });
    c.set({ online: false });
    await c.selectPlaylist(playlist('p1'));
    await c.settled();
    expect(c.getState().syncError).toBe('unreachable');
    expect(reports).toEqual([]);
  });
});

describe('catalog in the host', () => {
  const counts = { live: 2, movie: 0, series: 0, episode: 0 };
  const loaded: CatalogLoadAnswer = { state: 'ok', via: 'm3u', syncedAt: 1, counts };

  /**
   * The host's catalogs over a fake invoke that records the commands asked.
   * `cached` is what `open` finds per playlist id; a load that succeeds leaves
   * its catalog there, as the host does.
   */
  function fakeHost(
    answer: () => Promise<CatalogLoadAnswer>,
    cached: Record<string, CatalogOpenAnswer> = {},
    supported: PlaylistSource['type'][] = ['m3u', 'xtream'],
  ) {
    const asked: Array<[string, Record<string, unknown>]> = [];
    const loads: Array<[PlaylistId, PlaylistSource, string]> = [];
    let clears = 0;
    const invoke: CatalogInvoke = async <T>(command: string, args: Record<string, unknown>) => {
      asked.push([command, args]);
      return counts as T;
    };
    const host: HostCatalogs = {
      supports: (src) => supported.includes(src.type),
      load: async (id, src, liveFormat, onProgress) => {
        loads.push([id, src, liveFormat]);
        onProgress(7);
        const result = await answer();
        if (result.state === 'ok') {
          cached[String(id)] = { state: 'ok', via: 'm3u', syncedAt: Date.now(), sourceHash: await hashSource(src), counts };
        }
        return result;
      },
      open: async (id) => cached[String(id)] ?? { state: 'none' },
      clear: async () => {
        clears++;
        for (const key of Object.keys(cached)) delete cached[key];
      },
      view: (id, via) => new HostCatalogView(invoke, id, via),
    };
    return { host, asked, loads, clears: () => clears };
  }

  async function cachedIn(src: PlaylistSource, ageHours: number): Promise<CatalogOpenAnswer> {
    return { state: 'ok', via: 'm3u', syncedAt: Date.now() - ageHours * 3_600_000, sourceHash: await hashSource(src), counts };
  }

  it('shows the host view and neither loads nor stores in the page when the host holds catalogs', async () => {
    const { client, reports } = fakeClient();
    const { host, asked } = fakeHost(async () => loaded);
    const store = vi.fn(storeCatalog);
    const progress: number[] = [];
    const c = new AppController(client, { loadContent: loadNothing, storeCatalog: store, hostCatalogs: async () => host });
    c.subscribe(() => progress.push(c.getState().syncProgress));
    await c.selectPlaylist(playlist('p1'));
    await c.settled();
    const view = c.getState().catalog;
    expect(view).toBeInstanceOf(HostCatalogView);
    expect(await view!.counts()).toEqual(counts);
    expect(asked).toEqual([['catalog_counts', { playlistId: 'p1' }]]);
    expect(progress).toContain(7);
    expect(loadNothing).not.toHaveBeenCalled();
    expect(store).not.toHaveBeenCalled();
    expect(reports).toEqual([['p1', 'ok', undefined, undefined]]);
  });

  it('keeps the page path when the switch is off; with it on, other sources load in the page and are not stored', async () => {
    const { host, loads } = fakeHost(async () => loaded, {}, ['m3u']);
    const off = new AppController(fakeClient().client, { loadContent: loadNothing, hostCatalogs: async () => undefined });
    await off.selectPlaylist(playlist('p1'));
    await off.settled();
    expect(loadNothing).toHaveBeenCalledTimes(1);

    const xtream: PlaylistSource = { type: 'xtream', serverUrl: 'http://x.test', username: 'u', password: 'p' };
    const xtreamCatalog = await catalogFor('p2', ['X'], xtream);
    await storeCatalog(await catalogFor('p2', ['Left by an earlier run'], xtream));
    const store = vi.fn(storeCatalog);
    const on = new AppController(fakeClient({ source: async () => xtream }).client, {
      loadContent: async () => ({ state: 'ok', content: xtreamCatalog }),
      storeCatalog: store,
      hostCatalogs: async () => host,
    });
    await on.selectPlaylist(playlist('p2'));
    await on.settled();
    expect(loads).toEqual([]);
    expect(store).not.toHaveBeenCalled();
    expect(on.getState().catalog).toBeInstanceOf(PageCatalogView);
    expect(
      on
        .getState()
        .catalog!.now.rows({ kind: 'live', category: null }, 0, 10)!
        .items.map((i) => i.name),
    ).toEqual(['X']);
  });

  it('loads Xtream accounts in the host and keeps what the page needs of them', async () => {
    const xtream: PlaylistSource = { type: 'xtream', serverUrl: 'http://x.test', username: 'u', password: 'p' };
    const { client, reports } = fakeClient({ source: async () => xtream });
    const { host, loads } = fakeHost(async () => ({
      state: 'ok',
      via: 'xtream',
      providerExpiresAt: '2030-01-01T00:00:00.000Z',
      syncedAt: 1,
      counts: { live: 2, movie: 0, series: 0, episode: 0 },
    }));
    const on = new AppController(client, { loadContent: loadNothing, hostCatalogs: async () => host });
    await on.selectPlaylist(playlist('p2'));
    await on.settled();
    expect(loadNothing).not.toHaveBeenCalled();
    expect(loads).toEqual([['p2', xtream, loadPreferences().liveFormat]]);
    expect(on.getState().catalog?.via).toBe('xtream');
    // The short guide and the details ask the account through the source.
    expect(on.xtream()).toEqual(xtream);
    expect(reports).toEqual([['p2', 'ok', '2030-01-01T00:00:00.000Z', undefined]]);
  });

  // Freshness as the page's path decides it: same source hash and younger than the refresh interval (24 h here).
  it.each([
    ['fresh', source, 1, false, 0],
    ['forced', source, 1, true, 1],
    ['older than the refresh interval', source, 25, false, 1],
    ['loaded from another source', { type: 'm3u', m3uUrl: 'http://provider.test/old.m3u' } as PlaylistSource, 1, false, 1],
  ] as const)('shows the cached catalog at once and loads again only when stale or forced: %s', async (_, from, age, force, wantLoads) => {
    const { client, reports } = fakeClient();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { host, loads } = fakeHost(
      async () => {
        await held;
        return loaded;
      },
      { p1: await cachedIn(from, age) },
    );
    const c = new AppController(client, { loadContent: loadNothing, hostCatalogs: async () => host });
    const selected = c.selectPlaylist(playlist('p1'), force);
    await vi.waitFor(() => expect(c.getState().catalog).toBeInstanceOf(HostCatalogView));
    // Shown before any load has answered.
    const shown = c.getState().catalog;
    release();
    await selected;
    await c.settled();
    expect(loads).toHaveLength(wantLoads);
    expect(c.getState()).toMatchObject({ syncing: false, syncError: null });
    if (wantLoads === 0) expect(c.getState().catalog).toBe(shown);
    expect(reports).toHaveLength(wantLoads);
    expect(loadNothing).not.toHaveBeenCalled();
  });

  it('keeps the shown catalog when a reload fails or is rejected, and reports the failure', async () => {
    for (const [answer, detail] of [
      [async () => ({ state: 'auth_failed' as const, detail: 'http_403' }), 'http_403'],
      [async () => Promise.reject(new Error('host gone')), 'error'],
    ] as const) {
      const { client, reports } = fakeClient();
      const { host } = fakeHost(answer, { p1: await cachedIn(source, 30) });
      const c = new AppController(client, { loadContent: loadNothing, hostCatalogs: async () => host });
      await c.selectPlaylist(playlist('p1'));
      await c.settled();
      expect(c.getState()).toMatchObject({ syncing: false, syncDetail: detail });
      expect(c.getState().catalog).toBeInstanceOf(HostCatalogView);
      expect(c.getState().catalog!.playlistId).toBe('p1');
      expect(reports).toHaveLength(1);
      expect(reports[0][3]).toBe(detail);
    }
    // With nothing cached, nothing is shown.
    const { host } = fakeHost(async () => ({ state: 'invalid', detail: 'not_m3u' }));
    const c = new AppController(fakeClient().client, { loadContent: loadNothing, hostCatalogs: async () => host });
    await c.selectPlaylist(playlist('p1'));
    await c.settled();
    expect(c.getState()).toMatchObject({ catalog: null, syncError: 'invalid', syncDetail: 'not_m3u' });
  });

  it("shows the host's cached catalog when the service cannot be reached, at start and on a choice", async () => {
    writeCachedStatus({ deviceCode: 'VLD-AAAAAA', contentRefreshHours: 6 });
    writeCachedPlaylists([playlist('p1'), playlist('p2')]);
    updatePreferences({ activePlaylistId: 'p2' });
    const { host, loads } = fakeHost(async () => loaded, { p2: await cachedIn(source, 1) });
    const start = new AppController(fakeClient({ status: () => Promise.reject(new NetworkError()) }).client, {
      hostCatalogs: async () => host,
    });
    await start.start(false);
    expect(start.getState()).toMatchObject({ phase: { k: 'ready' }, online: false, activeId: 'p2' });
    expect(start.getState().catalog).toBeInstanceOf(HostCatalogView);
    expect(start.getState().catalog!.playlistId).toBe('p2');

    const choice = new AppController(fakeClient({ source: () => Promise.reject(new NetworkError()) }).client, {
      hostCatalogs: async () => host,
    });
    await choice.selectPlaylist(playlist('p2'));
    expect(choice.getState().catalog!.playlistId).toBe('p2');
    await choice.selectPlaylist(playlist('p1'));
    expect(choice.getState().toast).toBe("Can't reach the VELDRA servers. Check your internet connection.");
    expect(loads).toEqual([]);
  });

  it('shows only the newest choice when an older one answers late', async () => {
    let releaseOld!: () => void;
    const oldOpen = new Promise<void>((resolve) => (releaseOld = resolve));
    const { host } = fakeHost(async () => loaded, { p1: await cachedIn(source, 1), p2: await cachedIn(source, 1) });
    const open = host.open;
    host.open = async (id) => {
      if (id === 'p1') await oldOpen;
      return open(id);
    };
    const c = new AppController(fakeClient().client, { loadContent: loadNothing, hostCatalogs: async () => host });
    const first = c.selectPlaylist(playlist('p1'));
    await c.selectPlaylist(playlist('p2'));
    releaseOld();
    await first;
    await c.settled();
    expect(c.getState()).toMatchObject({ activeId: 'p2', syncing: false });
    expect(c.getState().catalog!.playlistId).toBe('p2');
  });

  it("clear cache clears the host's catalogs and the page's, then loads again", async () => {
    await storeCatalog(await catalogFor('p1', ['Old']));
    const { host, loads, clears } = fakeHost(async () => loaded, { p1: await cachedIn(source, 1) });
    const c = new AppController(fakeClient({ playlists: async () => [playlist('p1')] }).client, {
      loadContent: loadNothing,
      hostCatalogs: async () => host,
    });
    await c.start(false);
    await c.settled();
    expect(loads).toHaveLength(0);
    await c.clearCache();
    await c.settled();
    expect(clears()).toBe(1);
    expect(await readCatalog('p1')).toBeUndefined();
    expect(loads).toHaveLength(1);
    expect(c.getState().catalog).toBeInstanceOf(HostCatalogView);
    expect(c.getState().toast).toBe(message('cache_cleared'));
  });
});

describe('retiring the page catalogs', () => {
  it('clears them once, and again at the next start when the clear failed', async () => {
    await storeCatalog(await catalogFor('p1', ['Old']));
    const failing = vi.fn(async () => false);
    await retirePageCatalogs(failing);
    expect(await readCatalog('p1')).toBeDefined();
    await retirePageCatalogs();
    expect(await readCatalog('p1')).toBeUndefined();
    await storeCatalog(await catalogFor('p1', ['Stored under the page path']));
    const again = vi.fn(async () => true);
    await retirePageCatalogs(again);
    expect(failing).toHaveBeenCalledTimes(1);
    expect(again).not.toHaveBeenCalled();
  });
});

describe('adding playlists', () => {
  it.each([
    [new NetworkError(), 'NETWORK'],
    [new ServiceError(400, 'VALIDATION_FAILED', 'bad'), 'VALIDATION_FAILED'],
    [new ServiceError(403, 'SELF_SERVICE_DISABLED', 'no'), 'SELF_SERVICE_DISABLED'],
    [new Error('boom'), 'INTERNAL'],
  ])('answers %s with %j and changes nothing', async (failure, code) => {
    const c = new AppController(fakeClient({ createPlaylist: () => Promise.reject(failure) }).client);
    const before = c.getState();
    expect(await c.addPlaylist({ type: 'm3u', name: 'n', m3uUrl: 'http://x' })).toBe(code);
    expect(c.getState()).toBe(before);
  });

  it('makes the created record active when the new list lacks it', async () => {
    const c = new AppController(fakeClient({ playlists: async () => [playlist('p1')] }).client, { loadContent: loadNothing });
    expect(await c.addPlaylist({ type: 'm3u', name: 'n', m3uUrl: 'http://x' })).toBeUndefined();
    await c.settled();
    expect(c.getState()).toMatchObject({ activeId: 'new', phase: { k: 'ready' } });
  });
});
