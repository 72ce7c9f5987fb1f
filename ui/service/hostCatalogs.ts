// The desktop host's catalogs, as the controller uses them: a load that leaves
// the catalog in the host, and the view that asks the host for what it shows.
// Only when the page runs in the desktop shell and the host was started with
// its catalog switch on; otherwise the page loads catalogs itself.

import { invoke, subscribe } from '../host/bridge';
import { catalogHostEnabled, catalogLoad, type CatalogLoadAnswer, type CatalogProgress } from '../host/commands';
import { inDesktopShell } from '../host/shell';
import type { M3uSource, PlaylistId } from '../content/catalog';
import { HostCatalogView, type CatalogInvoke } from '../content/hostView';
import type { CatalogView } from '../content/view';

export interface HostCatalogs {
  /** Loads in the host; `onProgress` gets the entries counted so far. */
  load(playlistId: PlaylistId, source: M3uSource, onProgress: (entries: number) => void): Promise<CatalogLoadAnswer>;
  /** The view of the catalog the host holds for the playlist; `answer` is its load's answer. */
  view(playlistId: PlaylistId, via: 'm3u' | 'xtream', answer?: CatalogLoadAnswer): CatalogView;
}

const hostInvoke: CatalogInvoke = <T>(command: string, args: Record<string, unknown>) => invoke<T>(command, args);

const desktopHostCatalogs: HostCatalogs = {
  async load(playlistId, source, onProgress) {
    const stop = await subscribe<CatalogProgress>('catalog_progress', (envelope) => {
      if (envelope.payload.playlistId === playlistId) onProgress(envelope.payload.entries);
    }).catch(() => undefined);
    try {
      return await catalogLoad({ playlistId, source: { type: 'm3u', m3uUrl: source.m3uUrl } });
    } finally {
      stop?.();
    }
  },
  view: (playlistId, via, answer) =>
    new HostCatalogView(hostInvoke, playlistId, via, { guideUrls: answer?.guideUrls ?? [], archiveDays: answer?.archiveDays ?? 0 }),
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
