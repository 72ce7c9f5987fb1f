// Content cache: one Catalog per playlist in the IndexedDB database "veldra",
// store "content" keyed by `playlistId`. Every operation opens its own connection,
// runs one request and closes the connection whatever happened. Nothing here
// raises: a failed read is "nothing cached", a failed write or clear is ignored.
//
// Record layout: the catalog's fields, with its items packed into one JSON text
// (`itemsJson`) instead of an array. Structured cloning of hundreds of thousands
// of small objects dominates both the write and the read; one long string is
// copied whole and JSON.parse rebuilds the items several times faster. Records
// holding a plain `items` array are read as well.

import type { Catalog, PlaylistId } from './catalog';

export const CACHE_DB_NAME = 'veldra';
export const CACHE_DB_VERSION = 1;
export const CACHE_STORE = 'content';

function openCache(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(CACHE_DB_NAME, CACHE_DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(CACHE_STORE)) db.createObjectStore(CACHE_STORE, { keyPath: 'playlistId' });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('content cache blocked'));
  });
}

/** Runs one request in its own transaction and closes the connection afterwards. */
async function withStore<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openCache();
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = db.transaction(CACHE_STORE, mode);
      const request = run(tx.objectStore(CACHE_STORE));
      let value: T;
      request.onsuccess = () => {
        value = request.result;
      };
      // Resolve on commit, not on the request's success: a write is durable only then.
      tx.oncomplete = () => resolve(value);
      tx.onerror = () => reject(tx.error ?? request.error);
      tx.onabort = () => reject(tx.error ?? new Error('content cache transaction aborted'));
    });
  } finally {
    db.close();
  }
}

interface StoredCatalog extends Omit<Catalog, 'items'> {
  itemsJson: string;
}

function looksLikeCatalog(value: unknown): value is Catalog {
  if (value === null || typeof value !== 'object') return false;
  const c = value as Partial<Catalog>;
  return (
    Array.isArray(c.items) &&
    Array.isArray(c.categories) &&
    typeof c.sourceHash === 'string' &&
    typeof c.syncedAt === 'number' &&
    (c.via === 'm3u' || c.via === 'xtream')
  );
}

/** The cached catalog of a playlist, or undefined when none is cached or it cannot be read. */
export async function readCatalog(playlistId: PlaylistId): Promise<Catalog | undefined> {
  try {
    const value = await withStore<unknown>('readonly', (store) => store.get(playlistId));
    return unpack(value);
  } catch {
    return undefined;
  }
}

function unpack(value: unknown): Catalog | undefined {
  if (value === null || typeof value !== 'object') return undefined;
  const record = value as Partial<StoredCatalog> & { items?: unknown };
  if (typeof record.itemsJson === 'string') {
    const { itemsJson, ...rest } = record;
    const catalog = { ...rest, items: JSON.parse(itemsJson) as unknown };
    return looksLikeCatalog(catalog) ? catalog : undefined;
  }
  return looksLikeCatalog(value) ? value : undefined;
}

/** Stores a catalog under its playlist id, replacing the older one. Failures are ignored. */
export async function storeCatalog(catalog: Catalog): Promise<void> {
  if (!looksLikeCatalog(catalog)) return;
  try {
    const { items, ...rest } = catalog;
    const record: StoredCatalog = { ...rest, itemsJson: JSON.stringify(items) };
    await withStore('readwrite', (store) => store.put(record));
  } catch {
    // A catalog whose write failed is simply loaded again on the next start.
  }
}

/** Removes every playlist's catalog; answers whether it did. Never raises. */
export async function clearCatalogs(): Promise<boolean> {
  try {
    await withStore('readwrite', (store) => store.clear());
    return true;
  } catch {
    // Nothing to keep consistent: a failed clear leaves the old records in place.
    return false;
  }
}
