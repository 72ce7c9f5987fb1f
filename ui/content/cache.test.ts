import 'fake-indexeddb/auto';
import { afterEach, describe, expect, it } from 'vitest';
import { CACHE_DB_NAME, CACHE_STORE, clearCatalogs, readCatalog, storeCatalog } from './cache';
import type { Catalog } from './catalog';

const catalog = (playlistId: string | number, name: string): Catalog => ({
  playlistId,
  sourceHash: 'a'.repeat(64),
  via: 'm3u',
  syncedAt: 1,
  categories: [{ id: 'Other', name: 'Other', kind: 'live' }],
  items: [{ id: '|00000000000001', kind: 'live', name, url: 'http://h/1', cat: 'Other' }],
});

afterEach(async () => {
  await clearCatalogs();
});

describe('content cache', () => {
  it('stores one catalog per playlist and replaces it whole', async () => {
    await storeCatalog(catalog('a', 'First'));
    await storeCatalog(catalog(7, 'Seven'));
    await storeCatalog(catalog('a', 'Second'));
    expect((await readCatalog('a'))?.items[0].name).toBe('Second');
    expect((await readCatalog(7))?.items[0].name).toBe('Seven');
    expect(await readCatalog('7')).toBeUndefined();
    expect(await readCatalog('missing')).toBeUndefined();
  });

  it('clears every playlist', async () => {
    await storeCatalog(catalog('a', 'A'));
    await storeCatalog(catalog('b', 'B'));
    expect(await clearCatalogs()).toBe(true);
    expect(await readCatalog('a')).toBeUndefined();
    expect(await readCatalog('b')).toBeUndefined();
  });

  it('treats a record of the wrong shape as nothing cached', async () => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const r = indexedDB.open(CACHE_DB_NAME, 1);
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    await new Promise<void>((resolve) => {
      const tx = db.transaction(CACHE_STORE, 'readwrite');
      tx.objectStore(CACHE_STORE).put({ playlistId: 'bad', items: 'nope' });
      tx.oncomplete = () => resolve();
    });
    db.close();
    expect(await readCatalog('bad')).toBeUndefined();
  });

  it('never raises: without IndexedDB reads give nothing and writes are ignored', async () => {
    const saved = globalThis.indexedDB;
    Object.defineProperty(globalThis, 'indexedDB', { value: undefined, configurable: true, writable: true });
    try {
      await expect(storeCatalog(catalog('a', 'A'))).resolves.toBeUndefined();
      await expect(readCatalog('a')).resolves.toBeUndefined();
      await expect(clearCatalogs()).resolves.toBe(false);
    } finally {
      Object.defineProperty(globalThis, 'indexedDB', { value: saved, configurable: true, writable: true });
    }
  });

  it('ignores a value that is not a catalog and a key that IndexedDB refuses', async () => {
    await storeCatalog({ playlistId: 'x' } as unknown as Catalog);
    expect(await readCatalog('x')).toBeUndefined();
    await storeCatalog(catalog({} as unknown as string, 'bad key'));
    expect(await readCatalog({} as unknown as string)).toBeUndefined();
  });
});

describe('stored layout', () => {
  it('packs items into one JSON text and still reads records with a plain item array', async () => {
    await storeCatalog(catalog('packed', 'P'));
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const r = indexedDB.open(CACHE_DB_NAME, 1);
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const raw = await new Promise<Record<string, unknown>>((resolve) => {
      const request = db.transaction(CACHE_STORE).objectStore(CACHE_STORE).get('packed');
      request.onsuccess = () => resolve(request.result as Record<string, unknown>);
    });
    expect(typeof raw.itemsJson).toBe('string');
    expect(raw.items).toBeUndefined();
    await new Promise<void>((resolve) => {
      const tx = db.transaction(CACHE_STORE, 'readwrite');
      tx.objectStore(CACHE_STORE).put(catalog('plain', 'Plain'));
      tx.oncomplete = () => resolve();
    });
    db.close();
    expect(await readCatalog('packed')).toEqual(catalog('packed', 'P'));
    expect(await readCatalog('plain')).toEqual(catalog('plain', 'Plain'));
  });
});
