// The desktop host's catalogs, as the controller uses them: a load that leaves
// the catalog in the host, and the view that asks the host for what it shows.
// Only when the page runs in the desktop shell and the host was started with
// its catalog switch on; otherwise the page loads catalogs itself.

import { invoke, subscribe } from '../host/bridge';
import { catalogHostEnabled, catalogLoad, type CatalogLoadAnswer, type CatalogLoadArgs, type CatalogProgress } from '../host/commands';
import { inDesktopShell } from '../host/shell';
import { normaliseSource, xtreamSourceOfM3u, type PlaylistId, type PlaylistSource } from '../content/catalog';
import { HostCatalogView, type CatalogInvoke } from '../content/hostView';
import type { CatalogView } from '../content/view';

export interface HostCatalogs {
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
  /** The view of the catalog the host holds for the playlist. */
  view(playlistId: PlaylistId, via: 'm3u' | 'xtream'): CatalogView;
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

const desktopHostCatalogs: HostCatalogs = {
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
  view: (playlistId, via) => new HostCatalogView(hostInvoke, playlistId, via),
};

let asked: Promise<HostCatalogs | undefined> | undefined;

/** The host's catalogs when the switch is on; asked once per page. */
export function hostCatalogsIfEnabled(): Promise<HostCatalogs | undefined> {
  if (!inDesktopShell()) return Promise.resolve(undefined);
  asked ??= catalogHostEnabled().then(
    (on) => (on === true ? desktopHostCatalogs : undefined),
    () => undefined,
  );
  return asked;
}
