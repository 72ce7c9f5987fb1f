// Where the playlist service is: inside the desktop shell the host names it (its
// embedded service, or the configured external one), else the build setting; in
// a plain browser (development, tests) the page's "service" query parameter,
// else the build setting. The address includes the "/v1" prefix.

import { invoke as hostInvoke } from '../host/bridge';
import { inDesktopShell, withTimeout } from '../host/shell';

export const LIMIT_SERVICE_ADDRESS_MS = 3000;

/** An http or https address without user information, with trailing "/" removed; else undefined. */
export function acceptServiceAddress(text: unknown): string | undefined {
  if (typeof text !== 'string' || text.trim() === '') return undefined;
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return undefined;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return undefined;
  if (url.username !== '' || url.password !== '') return undefined;
  return url.href.replace(/\/+$/, '');
}

export interface AddressSources {
  inShell: boolean;
  /** The host's answer to `service_base_url`. */
  fromHost: () => Promise<unknown>;
  /** The build setting (`VITE_SERVICE_URL`). */
  buildSetting: string | undefined;
  /** The page's query string, for example "?service=http://127.0.0.1:8470/v1". */
  query: string;
}

function defaultSources(): AddressSources {
  return {
    inShell: inDesktopShell(),
    fromHost: () => withTimeout(hostInvoke<unknown>('service_base_url', {}), LIMIT_SERVICE_ADDRESS_MS),
    buildSetting: import.meta.env.VITE_SERVICE_URL as string | undefined,
    query: typeof location === 'undefined' ? '' : location.search,
  };
}

/**
 * Resolves the service address, or fails with "no playlist service address"
 * when there is none. The query parameter is never read inside the shell, so a
 * crafted link cannot send the device's credentials elsewhere there.
 */
export async function resolveServiceAddress(sources: AddressSources = defaultSources()): Promise<string> {
  if (sources.inShell) {
    try {
      const fromHost = acceptServiceAddress(await sources.fromHost());
      if (fromHost) return fromHost;
    } catch {
      // The host has no service to offer; the build setting is the remaining choice.
    }
  } else {
    const fromQuery = acceptServiceAddress(new URLSearchParams(sources.query).get('service'));
    if (fromQuery) return fromQuery;
  }
  const built = acceptServiceAddress(sources.buildSetting);
  if (built) return built;
  throw new Error('no playlist service address');
}
