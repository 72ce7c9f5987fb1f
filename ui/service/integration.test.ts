// The client and the controller against the real playlist service (spawned on
// loopback) and the fake IPTV provider, with the real content engine.
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { readCatalog } from '../content/cache';
import { loadFavourites, loadResumePoint, saveResumePoint } from '../content/storage';
import { PlaylistServiceClient } from './client';
import { AppController, type ControllerState } from './controller';
import { IDENTITY_KEY } from './identity';
import { PageKeyProtector } from './secret';
import { startService, type RunningService } from '../testing/service-process';
import { installMemoryStorage, type MemoryStorage } from '../testing/service';
import type { NavigatorLike } from './platform';

const linux: NavigatorLike = {
  userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
  userAgentData: { platform: 'Linux', getHighEntropyValues: async () => ({ platformVersion: '6.1.0' }) },
};

function m3u(prefix: string, count: number): string {
  const lines = ['#EXTM3U'];
  for (let i = 1; i <= count; i++)
    lines.push(`#EXTINF:-1 tvg-id="${prefix}${i}" group-title="News",${prefix} Channel ${i}`, `http://stream.test/${prefix}/${i}.m3u8`);
  return lines.join('\n') + '\n';
}

let provider: Provider;
let service: RunningService;
let storage: MemoryStorage;

beforeAll(async () => {
  provider = await startProvider({ m3uFiles: { 'a.m3u': m3u('A', 3), 'b.m3u': m3u('B', 2), 'c.m3u': m3u('C', 4) } });
  service = await startService(['--self-service', 'on', '--pin-attempts', '3', '--pin-lock-seconds', '90']);
});

afterAll(async () => {
  await service?.dispose();
  await provider?.close();
});

beforeEach(() => {
  storage = installMemoryStorage();
  globalThis.indexedDB = new IDBFactory();
  provider.setFaults([]);
});

const controllers: AppController[] = [];
afterEach(async () => {
  // Let reports and loads end before the next test changes the service or the provider.
  await Promise.all(controllers.splice(0).map((c) => c.settled()));
});

/** A new run of the user interface over the current local storage and content cache. */
function run(url = service.url): { client: PlaylistServiceClient; controller: AppController } {
  const client = new PlaylistServiceClient({ baseUrl: url, protector: new PageKeyProtector(), navigator: linux, warn: () => {} });
  const controller = new AppController(client);
  controllers.push(controller);
  return { client, controller };
}

async function registeredDevice(url = service.url): Promise<string> {
  const { client } = run(url);
  await client.ensureToken();
  return client.identity.code;
}

interface PlaylistOptions {
  file?: string;
  extra?: string[];
}

async function addPlaylist(
  svc: RunningService,
  code: string,
  name: string,
  { file = 'a.m3u', extra = [] }: PlaylistOptions = {},
): Promise<string> {
  return (await svc.admin(['add', code, '--name', name, '--m3u', `${provider.url}/files/${file}`, ...extra])).trim();
}

/** Validation reports of a device as [playlist id, state, detail] rows, newest first. */
async function reports(svc: RunningService, code: string): Promise<string[][]> {
  const text = await svc.admin(['reports', code, '--limit', '100']);
  return text
    .trim()
    .split('\n')
    .slice(1)
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const cols = line.trim().split(/\s+/);
      return [cols[2], cols[3], cols[cols.length - 1]];
    });
}

function names(state: ControllerState): string[] {
  return state.catalog ? state.catalog.now.rows({ kind: 'live', category: null }, 0, 1000)!.items.map((i) => i.name) : [];
}

describe('start', () => {
  it('registers on first start, stores the identity, and leaves the empty phase when a playlist arrives', async () => {
    const { client, controller } = run();
    await controller.start(false);
    const code = client.identity.code;
    expect(controller.getState()).toMatchObject({ phase: { k: 'empty' }, online: true, busy: false, deviceCode: code });
    const stored = JSON.parse(storage.getItem(IDENTITY_KEY)!);
    expect(stored).toMatchObject({ code, registered: true });
    expect(stored.key.startsWith('wc:')).toBe(true);
    expect(await service.admin(['devices'])).toContain(code);

    const id = await addPlaylist(service, code, 'Alpha');
    await controller.start(true);
    await controller.settled();
    const state = controller.getState();
    expect(state).toMatchObject({ phase: { k: 'ready' }, activeId: id, syncing: false, syncError: null });
    expect(names(state)).toEqual(['A Channel 1', 'A Channel 2', 'A Channel 3']);
    expect(await reports(service, code)).toEqual([[id, 'ok', '-']]);
  });

  it('chooses the stored playlist, then the active default, then the first active, then the first', async () => {
    const code = await registeredDevice();
    const first = await addPlaylist(service, code, 'First');
    const dflt = await addPlaylist(service, code, 'Default', { extra: ['--default'] });
    const stored = await addPlaylist(service, code, 'Stored', { file: 'b.m3u' });

    let { controller } = run();
    await controller.start(false);
    expect(controller.getState().activeId).toBe(dflt);

    await service.admin(['change', dflt, '--status', 'disabled']);
    ({ controller } = run());
    await controller.start(false);
    expect(controller.getState().activeId).toBe(first);

    await controller.selectPlaylist(controller.getState().playlists.find((p) => p.id === stored)!);
    ({ controller } = run());
    await controller.start(false);
    expect(controller.getState().activeId).toBe(stored);

    // The stored choice expired: back to the first active one.
    await service.admin(['change', stored, '--status', 'expired']);
    ({ controller } = run());
    await controller.start(false);
    expect(controller.getState().activeId).toBe(first);

    // Nothing active: the first playlist, its notice, nothing loads, phase ready.
    await service.admin(['change', first, '--expires', '2020-01-01']);
    ({ controller } = run());
    await controller.start(false);
    await controller.settled();
    const state = controller.getState();
    expect(state.playlists.map((p) => p.status)).toEqual(['expired', 'disabled', 'expired']);
    expect(state).toMatchObject({
      phase: { k: 'ready' },
      toast: 'This playlist has expired.',
      syncing: false,
      activeId: null,
      catalog: null,
    });
  });
});

describe('playlist selection', () => {
  it('asks for the PIN, says how many attempts are left, and loads with the right PIN', async () => {
    const code = await registeredDevice();
    const id = await addPlaylist(service, code, 'Locked', { file: 'c.m3u', extra: ['--pin', '1234'] });
    const { controller } = run();
    await controller.start(false);
    const playlist = controller.getState().playlists[0];
    expect(controller.getState().pin).toEqual({ playlist });
    expect(controller.getState().catalog).toBeNull();

    await controller.selectPlaylist(playlist, false, '0000');
    expect(controller.getState().pin).toEqual({ playlist, error: 'Wrong PIN. 2 attempts left.' });

    await controller.selectPlaylist(playlist, false, '1234');
    await controller.settled();
    const state = controller.getState();
    expect(state.pin).toBeNull();
    expect(state.activeId).toBe(id);
    expect(names(state)).toHaveLength(4);
  });

  it('tells the lock time in minutes after too many wrong PINs, and stays locked for the right one', async () => {
    const code = await registeredDevice();
    await addPlaylist(service, code, 'Locked', { extra: ['--pin', '5678'] });
    const { controller } = run();
    await controller.start(false);
    const playlist = controller.getState().playlists[0];
    await controller.selectPlaylist(playlist, false, '0000');
    await controller.selectPlaylist(playlist, false, '0000');
    expect(controller.getState().pin?.error).toBe('Wrong PIN. 1 attempt left.');
    await controller.selectPlaylist(playlist, false, '0000');
    expect(controller.getState().pin?.error).toBe('Too many wrong attempts. Try again in 2 minutes.');
    await controller.selectPlaylist(playlist, false, '5678');
    expect(controller.getState().pin?.error).toBe('Too many wrong attempts. Try again in 2 minutes.');
    expect(controller.getState().catalog).toBeNull();
  });

  it('refuses expired and disabled playlists with their notices and keeps the active one', async () => {
    const code = await registeredDevice();
    const active = await addPlaylist(service, code, 'Active', { extra: ['--default'] });
    await addPlaylist(service, code, 'Old', { extra: ['--expires', '2020-01-01'] });
    await addPlaylist(service, code, 'Off', { extra: ['--status', 'disabled'] });
    const { controller } = run();
    await controller.start(false);
    await controller.settled();
    const [, old, off] = controller.getState().playlists;
    expect(old.status).toBe('expired');
    await controller.selectPlaylist(old);
    expect(controller.getState()).toMatchObject({ toast: 'This playlist has expired.', activeId: active });
    await controller.selectPlaylist(off);
    expect(controller.getState()).toMatchObject({ toast: 'This playlist is disabled.', activeId: active });
  });

  it('uses a fresh cached catalog without loading or reporting, and reloads and reports on retry', async () => {
    const code = await registeredDevice();
    const id = await addPlaylist(service, code, 'Alpha');
    let { controller } = run();
    await controller.start(false);
    await controller.settled();
    const hits = provider.hits('/files/a.m3u');
    expect(await reports(service, code)).toHaveLength(1);

    ({ controller } = run());
    let sawSyncing = false;
    controller.subscribe(() => {
      sawSyncing ||= controller.getState().syncing;
    });
    await controller.start(false);
    await controller.settled();
    expect(names(controller.getState())).toHaveLength(3);
    expect(sawSyncing).toBe(false);
    expect(provider.hits('/files/a.m3u')).toBe(hits);
    expect(await reports(service, code)).toHaveLength(1);

    await controller.retrySync();
    await controller.settled();
    expect(sawSyncing).toBe(true);
    expect(provider.hits('/files/a.m3u')).toBe(hits + 1);
    expect(await reports(service, code)).toEqual([
      [id, 'ok', '-'],
      [id, 'ok', '-'],
    ]);
  });

  it('loads an Xtream account, reports its expiry to the service and offers its credentials', async () => {
    const code = await registeredDevice();
    const id = (
      await service.admin(['add', code, '--name', 'Xt', '--xtream', provider.url, '--user', 'demo', '--password-stdin'], 'demo\n')
    ).trim();
    const { controller } = run();
    await controller.start(false);
    await controller.settled();
    const state = controller.getState();
    expect(state).toMatchObject({ activeId: id, syncing: false, syncError: null });
    expect(await state.catalog!.counts()).toMatchObject({ live: 40, movie: 40, series: 12 });
    expect(controller.xtream()).toEqual({ type: 'xtream', serverUrl: provider.url, username: 'demo', password: 'demo' });
    expect(await service.admin(['playlists', code])).toContain('2030-01-01');
  });

  it('keeps the cached catalog shown when a reload fails, and reports the failure with its detail', async () => {
    const code = await registeredDevice();
    const id = await addPlaylist(service, code, 'Alpha');
    const { controller } = run();
    await controller.start(false);
    await controller.settled();
    provider.setFaults([{ path: '/files/a.m3u', status: 404 }]);
    await controller.retrySync();
    await controller.settled();
    expect(controller.getState()).toMatchObject({ syncing: false, syncError: 'invalid', syncDetail: 'http_404' });
    expect(names(controller.getState())).toHaveLength(3);
    expect((await reports(service, code))[0]).toEqual([id, 'invalid', 'http_404']);
  });

  it('drops the result of a load overtaken by a newer selection', async () => {
    const code = await registeredDevice();
    const slow = await addPlaylist(service, code, 'Slow', { extra: ['--default'] });
    const quick = await addPlaylist(service, code, 'Quick', { file: 'b.m3u' });
    provider.setFaults([{ path: '/files/a.m3u', delayMs: 1500 }]);
    const slowHits = provider.hits('/files/a.m3u');
    const { controller } = run();
    const starting = controller.start(false);
    // Wait until the slow playlist's load runs, then choose the other one.
    await new Promise<void>((resolve) => {
      const stop = controller.subscribe(() => {
        if (controller.getState().syncing) {
          stop();
          resolve();
        }
      });
    });
    expect(controller.getState().activeId).toBe(slow);
    await controller.selectPlaylist(controller.getState().playlists.find((p) => p.id === quick)!);
    expect(names(controller.getState())).toEqual(['B Channel 1', 'B Channel 2']);
    await starting;
    await controller.settled();
    expect(provider.hits('/files/a.m3u')).toBe(slowHits + 1);
    expect(names(controller.getState())).toEqual(['B Channel 1', 'B Channel 2']);
    expect(controller.getState()).toMatchObject({ activeId: quick, syncing: false });
    expect(await readCatalog(slow)).toBeUndefined();
    expect(await reports(service, code)).toEqual([[quick, 'ok', '-']]);
  });
});

describe('without the service', () => {
  let own: RunningService;
  beforeEach(async () => {
    own = await startService();
  });
  afterEach(async () => {
    await own.dispose();
  });

  async function onlineRun(): Promise<{ code: string; id: string }> {
    const code = await registeredDevice(own.url);
    const id = await addPlaylist(own, code, 'Alpha');
    const { controller } = run(own.url);
    await controller.start(false);
    await controller.settled();
    expect(names(controller.getState())).toHaveLength(3);
    return { code, id };
  }

  it('starts offline from the copies and the cached catalog', async () => {
    const { id } = await onlineRun();
    await own.stop();
    const { controller } = run(own.url);
    await controller.start(false);
    const state = controller.getState();
    expect(state).toMatchObject({ phase: { k: 'ready' }, online: false, busy: false, activeId: id });
    expect(state.playlists.map((p) => p.id)).toEqual([id]);
    expect(state.status?.contentRefreshHours).toBe(24);
    expect(names(state)).toHaveLength(3);
  });

  it('fails offline without a cached catalog', async () => {
    await onlineRun();
    await own.stop();
    globalThis.indexedDB = new IDBFactory();
    const { controller } = run(own.url);
    await controller.start(false);
    expect(controller.getState()).toMatchObject({ phase: { k: 'failed' }, online: false, busy: false, catalog: null });
  });

  it('answers NETWORK for a new playlist while the service is stopped, and changes nothing', async () => {
    await onlineRun();
    const { controller } = run(own.url);
    await controller.start(false);
    await controller.settled();
    const before = controller.getState();
    await own.stop();
    expect(await controller.addPlaylist({ type: 'm3u', name: 'New', m3uUrl: `${provider.url}/files/b.m3u` })).toBe('NETWORK');
    expect(controller.getState()).toBe(before);
  });
});

describe('cache and new playlists', () => {
  it('clears every catalog but keeps favourites and resume points, and reloads the active playlist', async () => {
    const code = await registeredDevice();
    const other = await addPlaylist(service, code, 'Other', { file: 'b.m3u' });
    const id = await addPlaylist(service, code, 'Alpha', { extra: ['--default'] });
    const { controller } = run();
    await controller.start(false);
    await controller.settled();
    await controller.selectPlaylist(controller.getState().playlists.find((p) => p.id === other)!);
    await controller.selectPlaylist(controller.getState().playlists.find((p) => p.id === id)!);
    await controller.settled();
    const channel = (await controller.getState().catalog!.rows({ kind: 'live', category: null }, 0, 1)).items[0];
    expect(controller.toggleFavorite(channel)).toBe(true);
    saveResumePoint(id, 'movie', 'm1', 120, 3600);
    const hits = provider.hits('/files/a.m3u');

    await controller.clearCache();
    await controller.settled();
    expect(controller.getState().toast).toBe('Cache cleared');
    expect(await readCatalog(other)).toBeUndefined();
    expect(await readCatalog(id)).toBeDefined();
    expect(provider.hits('/files/a.m3u')).toBe(hits + 1);
    expect(loadFavourites(id, 'live')).toEqual([channel.id]);
    expect(controller.getState().favs.live).toEqual([channel.id]);
    expect(loadResumePoint(id, 'movie', 'm1')).toMatchObject({ pos: 120, dur: 3600 });
  });

  it('adds a playlist, makes it active and loads it; a bad address answers VALIDATION_FAILED', async () => {
    const { client, controller } = run();
    await controller.start(false);
    expect(controller.getState().phase).toEqual({ k: 'empty' });
    expect(await controller.addPlaylist({ type: 'm3u', name: 'Bad', m3uUrl: 'ftp://provider.test/list.m3u' })).toBe('VALIDATION_FAILED');
    expect(controller.getState().phase).toEqual({ k: 'empty' });

    expect(await controller.addPlaylist({ type: 'm3u', name: 'Mine', m3uUrl: `${provider.url}/files/c.m3u` })).toBeUndefined();
    await controller.settled();
    const state = controller.getState();
    expect(state.phase).toEqual({ k: 'ready' });
    expect(state.playlists.map((p) => p.name)).toEqual(['Mine']);
    expect(state.activeId).toBe(state.playlists[0].id);
    expect(names(state)).toHaveLength(4);
    expect(await service.admin(['playlists', client.identity.code])).toContain('Mine');
  });
});
