// Where a playlist's programme guide comes from and how long the host keeps
// it: the user's own address for the playlist (stored here, on this device),
// the M3U file's url-tvg list, the Xtream account's xmltv.php; the catalog's
// refresh interval and its catch-up window.

import type { Catalog, PlaylistId, XtreamSource } from './catalog';
import { readStored, writeStored } from './storage';

/** What a catalog says about its guide. */
export interface CatalogGuideFacts {
  /** The M3U file's own guide addresses, in order; empty when none. */
  guideUrls: readonly string[];
  /** The largest `archiveDays` of its channels; 0 when none keeps past programmes. */
  archiveDays: number;
}

/** Longest address the user may store, in characters. */
export const MAX_GUIDE_ADDRESS = 2048;

export function guideFactsOf(catalog: Pick<Catalog, 'guideUrls' | 'items'>): CatalogGuideFacts {
  let archiveDays = 0;
  for (const item of catalog.items) {
    const days = item.archiveDays;
    if (days !== undefined && days > archiveDays) archiveDays = days;
  }
  return { guideUrls: catalog.guideUrls ?? [], archiveDays };
}

/** What `guide_start` is asked, in the bridge's shape. */
export interface GuideStartRequest {
  playlistId: string;
  guideUrl?: string;
  tvgUrl?: string;
  xtream?: { server: string; username: string; password: string };
  maxAge: number;
  keepPast: number;
  force?: boolean;
}

const DAY_SECONDS = 86_400;

/**
 * The guide request of a shown catalog. All sources are handed over and the
 * host takes the first kind present: the user's address, then the url-tvg
 * list, then the account. `maxAge` is the catalog's refresh interval and
 * `keepPast` its catch-up window, both in whole seconds.
 */
export function guideStartRequest(
  playlistId: PlaylistId,
  facts: CatalogGuideFacts | undefined,
  xtream: XtreamSource | undefined,
  userAddress: string | undefined,
  refreshHours: number,
): GuideStartRequest {
  const request: GuideStartRequest = {
    playlistId: String(playlistId),
    maxAge: Math.max(0, Math.round(refreshHours * 3600)),
    keepPast: Math.max(0, facts?.archiveDays ?? 0) * DAY_SECONDS,
  };
  if (userAddress !== undefined && userAddress !== '') request.guideUrl = userAddress;
  if (facts && facts.guideUrls.length > 0) request.tvgUrl = facts.guideUrls.join(',');
  if (xtream) request.xtream = { server: xtream.serverUrl, username: xtream.username, password: xtream.password };
  return request;
}

/** Whether a request names any source at all (else the host has nothing to fetch). */
export function hasGuideSource(request: GuideStartRequest): boolean {
  return request.guideUrl !== undefined || request.tvgUrl !== undefined || request.xtream !== undefined;
}

export type GuideAddressCheck = { ok: true; address: string | undefined } | { ok: false; reason: 'scheme' | 'invalid' | 'too_long' };

/**
 * Checks what the user typed as a guide address: blank clears it (the
 * playlist's own sources apply again); otherwise an absolute http or https
 * address with a host, of at most `MAX_GUIDE_ADDRESS`
 * characters. The address is kept as typed (trimmed).
 */
export function checkGuideAddress(text: string): GuideAddressCheck {
  const address = text.trim();
  if (address === '') return { ok: true, address: undefined };
  if (address.length > MAX_GUIDE_ADDRESS) return { ok: false, reason: 'too_long' };
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return { ok: false, reason: 'invalid' };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return { ok: false, reason: 'scheme' };
  if (url.hostname === '' || /\s/.test(address)) return { ok: false, reason: 'invalid' };
  return { ok: true, address };
}

export const guideAddressKey = (playlistId: PlaylistId) => `vld.guideUrl.${playlistId}`;

/** The user's guide address for a playlist, if one is stored and still passes the check. */
export function loadGuideAddress(playlistId: PlaylistId): string | undefined {
  const stored = readStored<unknown>(guideAddressKey(playlistId), null);
  if (typeof stored !== 'string') return undefined;
  const check = checkGuideAddress(stored);
  return check.ok ? check.address : undefined;
}

/** Stores (or, with undefined, forgets) the user's guide address for a playlist. */
export function saveGuideAddress(playlistId: PlaylistId, address: string | undefined): void {
  writeStored(guideAddressKey(playlistId), address ?? null);
}
