// What the device tells the service about itself: the platform fields of the
// registration body and the operating system version text. Windows values are
// fixed; other systems report themselves the same way from what the web engine
// knows.

import { withTimeout } from '../host/shell';

export type PlatformKind = 'windows' | 'linux' | 'macos';

export interface PlatformFields {
  deviceType: 'pc';
  platform: string;
  manufacturer: string;
  model: string;
}

/** The parts of `navigator` read here (User-Agent Client Hints where the engine has them). */
export interface NavigatorLike {
  userAgent?: string;
  userAgentData?: {
    platform?: string;
    getHighEntropyValues?: (hints: string[]) => Promise<Record<string, unknown>>;
  };
}

export const APP_VERSION_CODE = 5;
export const APP_VERSION_NAME = '1.0.4';

/** How long the engine may take to answer the "platformVersion" hint before it counts as unavailable. */
const LIMIT_PLATFORM_VERSION_MS = 2000;

export function currentNavigator(): NavigatorLike | undefined {
  return typeof navigator === 'undefined' ? undefined : (navigator as unknown as NavigatorLike);
}

/** The system the page runs on; Windows unless the engine says otherwise. */
export function platformKind(nav: NavigatorLike | undefined = currentNavigator()): PlatformKind {
  const hinted = nav?.userAgentData?.platform?.toLowerCase() ?? '';
  const ua = nav?.userAgent ?? '';
  if (hinted === 'windows' || /Windows/.test(ua)) return 'windows';
  if (hinted === 'macos' || /Macintosh|Mac OS X/.test(ua)) return 'macos';
  if (hinted === 'linux' || hinted === 'chrome os' || hinted === 'chromeos' || /Linux|X11|CrOS/.test(ua)) return 'linux';
  return 'windows';
}

export function platformFields(kind: PlatformKind): PlatformFields {
  switch (kind) {
    case 'windows':
      return { deviceType: 'pc', platform: 'windows', manufacturer: 'PC', model: 'Windows PC' };
    case 'linux':
      return { deviceType: 'pc', platform: 'linux', manufacturer: 'PC', model: 'Linux PC' };
    case 'macos':
      return { deviceType: 'pc', platform: 'macos', manufacturer: 'Apple', model: 'Mac' };
  }
}

async function platformVersion(nav: NavigatorLike | undefined): Promise<string | undefined> {
  const query = nav?.userAgentData?.getHighEntropyValues;
  if (typeof query !== 'function') return undefined;
  try {
    const values = await withTimeout(Promise.resolve(query.call(nav!.userAgentData, ['platformVersion'])), LIMIT_PLATFORM_VERSION_MS);
    const v = values?.platformVersion;
    return typeof v === 'string' && v.length > 0 ? v : undefined;
  } catch {
    return undefined;
  }
}

const MAX_OS_TEXT = 32;

/**
 * Windows: "Windows 11 (v)" when the major number of the engine's
 * platformVersion v is 13 or more, else "Windows 10 (v)", cut to 32 characters;
 * "Windows" when the value is unavailable. Other systems: "<name> (v)" cut the
 * same way, or the bare name.
 */
export async function osVersionText(
  nav: NavigatorLike | undefined = currentNavigator(),
  kind: PlatformKind = platformKind(nav),
): Promise<string> {
  const name = kind === 'windows' ? 'Windows' : kind === 'macos' ? 'macOS' : 'Linux';
  const v = await platformVersion(nav);
  if (v === undefined) return name;
  if (kind === 'windows') {
    const major = Number.parseInt(v.split('.')[0] ?? '', 10);
    return `Windows ${major >= 13 ? 11 : 10} (${v})`.slice(0, MAX_OS_TEXT);
  }
  return `${name} (${v})`.slice(0, MAX_OS_TEXT);
}
