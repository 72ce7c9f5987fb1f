// The desktop host's catalogs, as the controller uses them: a load that leaves
// the catalog in the host, the host's cache of catalogs (open at start, clear),
// and the view that asks the host for what it shows. Only when the page runs in
// the desktop shell and the host holds catalogs (its switch is on unless set to
// 0); otherwise the page loads and stores catalogs itself.

import { invoke, subscribe } from '../host/bridge';
import {
  catalogClear,
  catalogHostEnabled,
  catalogLoad,
  catalogOpen,
  type CatalogLoadAnswer,
  type CatalogLoadArgs,
  type CatalogOpenAnswer,
  type CatalogProgress,
  type GuideFacts,
} from '../host/commands';
import { inDesktopShell } from '../host/shell';
import { clearCatalogs } from '../content/cache';
import { readStored, writeStored } from '../content/storage';
import { normaliseSource, xtreamSourceOfM3u, type PlaylistId, type PlaylistSource } from '../content/catalog';
import { HostCatalogView, type CatalogInvoke } from '../content/hostView';
import type { CatalogView } from '../content/view';

export interface HostCatalogs {
  /** Whether the host loads sources of this kind; the page loads the others itself. */
  supports(source: PlaylistSource): boolean;
  /**
   * Loads in the host as the page's loader would (see `loadThroughHost`);
   * `liveFormat` is the preferred live extension of an Xtream account, `onProgress`
   * gets the entries counted so far.
   */
  load(
    playlistId: PlaylistId,
    source: PlaylistSource,
    liveFormat: string,
    onProgress: (entries: number) => void,
  ): Promise<CatalogLoadAnswer>;
  /** Holds the playlist's cached catalog in the host (a load's, else its cache file's); none when there is none. */
  open(playlistId: PlaylistId): Promise<CatalogOpenAnswer>;
  /** Forgets every catalog the host holds and deletes its cache files. */
  clear(): Promise<void>;
  /** The view of the catalog the host holds for the playlist. */
  /** The view of the catalog the host holds for the playlist; `facts` are its load's or its cache file's answer. */
  view(playlistId: PlaylistId, via: 'm3u' | 'xtream', facts?: GuideFacts): CatalogView;
}

/** Failure details of an Xtream attempt that stand for a get.php address too, without trying its file. */
const XTREAM_DETAILS_THAT_STAND = new Set(['xtream_auth', 'xtream_expired', 'too_large', 'empty_playlist']);
const DETAIL_MAX = 48;

/**
 * The page's loading order with one host load per attempt: an Xtream source is
 * loaded as it is; a get.php M3U address is tried as its Xtream account first,
 * whose result stands when it loaded, refused the login, was too large or was
 * empty, and otherwise the file is loaded, a failure of both reported as
 * "xt.<code>:m3u.<code>". A rejected load (a newer one started) rejects.
 */
export async function loadThroughHost(
  load: (source: CatalogLoadArgs['source']) => Promise<CatalogLoadAnswer>,
  source: PlaylistSource,
): Promise<CatalogLoadAnswer> {
  if (source.type === 'xtream') return load(normaliseSource(source));
  const derived = xtreamSourceOfM3u(source);
  let xtreamCode: string | undefined;
  if (derived) {
    const tried = await load(normaliseSource(derived));
    if (tried.state === 'ok' || XTREAM_DETAILS_THAT_STAND.has(tried.detail ?? '')) return tried;
    xtreamCode = tried.detail ?? 'error';
  }
  const answer = await load({ type: 'm3u', m3uUrl: source.m3uUrl });
  if (answer.state === 'ok' || xtreamCode === undefined) return answer;
  return { ...answer, detail: `xt.${xtreamCode}:m3u.${answer.detail ?? 'error'}`.slice(0, DETAIL_MAX) };
}

const hostInvoke: CatalogInvoke = <T>(command: string, args: Record<string, unknown>) => invoke<T>(command, args);

/** The kinds of source the host loads. */
const HOST_SOURCE_TYPES: ReadonlySet<PlaylistSource['type']> = new Set(['m3u', 'xtream']);

const desktopHostCatalogs: HostCatalogs = {
  supports: (source) => HOST_SOURCE_TYPES.has(source.type),
  async load(playlistId, source, liveFormat, onProgress) {
    const stop = await subscribe<CatalogProgress>('catalog_progress', (envelope) => {
      if (envelope.payload.playlistId === playlistId) onProgress(envelope.payload.entries);
    }).catch(() => undefined);
    try {
      return await loadThroughHost((attempt) => catalogLoad({ playlistId, source: attempt, liveFormat }), source);
    } finally {
      stop?.();
    }
  },
  open: (playlistId) => catalogOpen(playlistId),
  async clear() {
    await catalogClear();
  },
  view: (playlistId, via, facts) =>
    new HostCatalogView(hostInvoke, playlistId, via, { guideUrls: facts?.guideUrls ?? [], archiveDays: facts?.archiveDays ?? 0 }),
};

/** Set once the page's own stored catalogs were removed for the host's. */
export const PAGE_CATALOGS_RETIRED_KEY = 'vld.cache.pageCatalogsRetired';

/**
 * On the first start with the host's catalogs, the catalogs an earlier version
 * stored in the page are deleted: the host's cache replaces them and nothing
 * reads them any more. Done once; a failed clear is tried again next start.
 * Nothing waits for it: deleting a large store takes hundreds of ms that would
 * otherwise delay the first load.
 */
export async function retirePageCatalogs(clear: () => Promise<boolean> = clearCatalogs): Promise<void> {
  if (readStored<unknown>(PAGE_CATALOGS_RETIRED_KEY, false) === true) return;
  if (await clear()) writeStored(PAGE_CATALOGS_RETIRED_KEY, true);
}

let asked: Promise<HostCatalogs | undefined> | undefined;

/** The host's catalogs when the switch is on; asked once per page. */
export function hostCatalogsIfEnabled(): Promise<HostCatalogs | undefined> {
  if (!inDesktopShell()) return Promise.resolve(undefined);
  asked ??= catalogHostEnabled().then(
    async (on) => {
      if (on !== true) return undefined;
      void retirePageCatalogs().catch(() => undefined);
      return desktopHostCatalogs;
    },
    () => undefined,
  );
  return asked;
}
