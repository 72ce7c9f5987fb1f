// Client of the playlist service: device credentials, the bearer token, and
// the device and playlist operations. One instance lives as long as the user
// interface; all of it runs on the page's single thread.

import type { LoadState } from '../content/catalog';
import { resolveServiceAddress } from './address';
import { NetworkError, ServiceError } from './errors';
import { IdentityStore, cryptoRandomBytes, newIdentity, type RandomBytes } from './identity';
import {
  APP_VERSION_CODE,
  APP_VERSION_NAME,
  currentNavigator,
  osVersionText,
  platformFields,
  platformKind,
  type NavigatorLike,
} from './platform';
import { DeviceKeyProtector, type KeyProtector } from './secret';
import type { DeviceIdentity, DeviceStatus, NewPlaylist, PlaylistId, PlaylistRecord, PlaylistSource } from './types';

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export interface PlaylistServiceClientOptions {
  /** The service address including "/v1"; resolved from the host or the page when not given. */
  baseUrl?: string | Promise<string>;
  fetch?: typeof fetch;
  protector?: KeyProtector;
  random?: RandomBytes;
  navigator?: NavigatorLike;
  /** Longest wait for one answer before it counts as no answer (`NetworkError` "timeout"). */
  requestLimitMs?: number;
  warn?: (message: string) => void;
}

export const REGISTER_ATTEMPTS = 5;
/** Time allowed for one service answer, milliseconds. */
export const LIMIT_SERVICE_REQUEST_MS = 30_000;

const DETAIL_PATTERN = /^[a-z0-9_.:-]{1,48}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function badResponse(status = 200): ServiceError {
  return new ServiceError(status, 'BAD_RESPONSE', `Unexpected server response (${status})`);
}

function isPlaylistId(value: unknown): value is PlaylistId {
  return (typeof value === 'string' && value.length > 0) || (typeof value === 'number' && Number.isFinite(value));
}

function asSource(data: unknown): PlaylistSource {
  if (isRecord(data)) {
    if (data.type === 'm3u' && typeof data.m3uUrl === 'string') return { type: 'm3u', m3uUrl: data.m3uUrl };
    if (
      data.type === 'xtream' &&
      typeof data.serverUrl === 'string' &&
      typeof data.username === 'string' &&
      typeof data.password === 'string'
    ) {
      return { type: 'xtream', serverUrl: data.serverUrl, username: data.username, password: data.password };
    }
  }
  throw badResponse();
}

function asPlaylistRecord(value: unknown): value is PlaylistRecord {
  return isRecord(value) && isPlaylistId(value.id);
}

export class PlaylistServiceClient {
  private current: DeviceIdentity;
  private token: string | null = null;
  private inFlight: Promise<string> | null = null;
  private readonly store: IdentityStore;
  private readonly address: Promise<string>;
  private readonly fetchFn: typeof fetch;
  private readonly random: RandomBytes;
  private readonly nav: NavigatorLike | undefined;
  private readonly limitMs: number;
  /** Settles when the stored identity has been read (and, when new, stored). */
  readonly ready: Promise<void>;

  constructor(options: PlaylistServiceClientOptions = {}) {
    this.random = options.random ?? cryptoRandomBytes;
    this.fetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.nav = options.navigator ?? currentNavigator();
    this.limitMs = options.requestLimitMs ?? LIMIT_SERVICE_REQUEST_MS;
    this.store = new IdentityStore(options.protector ?? new DeviceKeyProtector(), this.random, options.warn);
    const base = options.baseUrl ?? resolveServiceAddress();
    this.address = Promise.resolve(base).then((address) => address.replace(/\/+$/, ''));
    this.address.catch(() => undefined);
    // The code is known at once: the stored one, or the new identity that replaces a
    // missing record. Opening a stored key takes the protector, so it comes later.
    const storedCode = this.store.storedCode();
    const fresh = storedCode === undefined ? newIdentity(this.random) : undefined;
    this.current = fresh ?? { code: storedCode!, key: '', registered: false };
    this.ready = this.store.load(fresh).then((identity) => {
      this.current = identity;
    });
  }

  /** The device identity without its key (the key never leaves this object except towards the service). */
  get identity(): Readonly<Omit<DeviceIdentity, 'key'>> {
    return { code: this.current.code, registered: this.current.registered };
  }

  private async setIdentity(identity: DeviceIdentity): Promise<void> {
    this.current = identity;
    await this.store.save(identity);
  }

  /**
   * One request. No answer (or none within the time limit) raises `NetworkError`;
   * an empty body is no data for 2xx and `ServiceError` "HTTP_<status>" otherwise;
   * a body that is not JSON raises "BAD_RESPONSE"; a failure envelope raises its code.
   */
  async raw(method: HttpMethod, path: string, body?: unknown, token?: string): Promise<unknown> {
    let base: string;
    try {
      base = await this.address;
    } catch (failure) {
      throw new NetworkError(failure instanceof Error ? failure.message : undefined);
    }
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (body !== undefined || method === 'POST' || method === 'PUT' || method === 'PATCH') headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    const withBody = method !== 'GET' && method !== 'DELETE';
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), this.limitMs);
    let status: number;
    let text: string;
    try {
      let response: Response;
      try {
        response = await this.fetchFn(base + path, {
          method,
          headers,
          body: withBody ? JSON.stringify(body ?? {}) : undefined,
          cache: 'no-store',
          credentials: 'omit',
          signal: abort.signal,
        });
      } catch (failure) {
        throw new NetworkError(abort.signal.aborted ? 'timeout' : failure instanceof Error ? failure.message : undefined);
      }
      status = response.status;
      try {
        text = await response.text();
      } catch {
        // The head arrived but the body broke off: an answer, but not a usable one.
        throw badResponse(status);
      }
    } finally {
      clearTimeout(timer);
    }
    const ok = status >= 200 && status <= 299;
    if (status === 204 || text.trim() === '') {
      if (ok) return undefined;
      throw new ServiceError(status, `HTTP_${status}`, `HTTP ${status}`);
    }
    let envelope: unknown;
    try {
      envelope = JSON.parse(text);
    } catch {
      throw badResponse(status);
    }
    const record = isRecord(envelope) ? envelope : {};
    if (record.ok === true && ok) return record.data;
    const error = isRecord(record.error) ? record.error : {};
    const code = typeof error.code === 'string' && error.code !== '' ? error.code : `HTTP_${status}`;
    const message = typeof error.message === 'string' && error.message !== '' ? error.message : `HTTP ${status}`;
    throw new ServiceError(status, code, message, error);
  }

  private async registrationBody(): Promise<Record<string, unknown>> {
    const kind = platformKind(this.nav);
    return {
      deviceCode: this.current.code,
      deviceKey: this.current.key,
      ...platformFields(kind),
      osVersion: await osVersionText(this.nav, kind),
      appVersionCode: APP_VERSION_CODE,
      appVersionName: APP_VERSION_NAME,
    };
  }

  private static accessToken(data: unknown): string {
    if (isRecord(data) && typeof data.accessToken === 'string' && data.accessToken !== '') return data.accessToken;
    throw badResponse();
  }

  /** Registers the identity; a taken code is replaced by a new identity, five attempts in all. */
  async register(): Promise<string> {
    await this.ready;
    for (let attempt = 1; attempt <= REGISTER_ATTEMPTS; attempt++) {
      try {
        const data = await this.raw('POST', '/device/register', await this.registrationBody());
        const token = PlaylistServiceClient.accessToken(data);
        await this.setIdentity({ ...this.current, registered: true });
        return token;
      } catch (failure) {
        if (!(failure instanceof ServiceError && failure.code === 'DEVICE_CODE_TAKEN')) throw failure;
        await this.setIdentity(newIdentity(this.random));
      }
    }
    throw new ServiceError(409, 'DEVICE_CODE_TAKEN', 'Could not obtain a unique Device ID');
  }

  /** Signs in; an unregistered identity registers, and rejected credentials register again with the same code and key. */
  async authenticate(): Promise<string> {
    await this.ready;
    if (!this.current.registered) return this.register();
    try {
      const data = await this.raw('POST', '/device/auth', { deviceCode: this.current.code, deviceKey: this.current.key });
      return PlaylistServiceClient.accessToken(data);
    } catch (failure) {
      if (!(failure instanceof ServiceError && failure.code === 'INVALID_DEVICE_CREDENTIALS')) throw failure;
      await this.setIdentity({ ...this.current, registered: false });
      return this.register();
    }
  }

  /** The cached token, or one from a single shared authentication. */
  ensureToken(forceRefresh = false): Promise<string> {
    if (this.token !== null && !forceRefresh) return Promise.resolve(this.token);
    if (!this.inFlight) {
      let run: Promise<string> | null = null;
      run = (async () => {
        try {
          const token = await this.authenticate();
          this.token = token;
          return token;
        } finally {
          if (this.inFlight === run) this.inFlight = null;
        }
      })();
      this.inFlight = run;
    }
    return this.inFlight;
  }

  /** A request with the token; a rejected token is renewed once and the request repeated once. */
  async authed(method: HttpMethod, path: string, body?: unknown): Promise<unknown> {
    const token = await this.ensureToken();
    try {
      return await this.raw(method, path, body, token);
    } catch (failure) {
      if (!(
        failure instanceof ServiceError &&
        failure.status === 401 &&
        (failure.code === 'TOKEN_EXPIRED' || failure.code === 'UNAUTHENTICATED')
      )) {
        throw failure;
      }
      if (this.token === token) this.token = null;
      const renewed = await this.ensureToken(true);
      return this.raw(method, path, body, renewed);
    }
  }

  async status(): Promise<DeviceStatus> {
    const data = await this.authed('GET', '/device/status');
    if (!isRecord(data)) throw badResponse();
    return data as DeviceStatus;
  }

  /** The device's playlists; records without a usable id are left out. */
  async playlists(): Promise<PlaylistRecord[]> {
    const data = await this.authed('GET', '/device/playlists');
    if (!isRecord(data) || !Array.isArray(data.playlists)) throw badResponse();
    return data.playlists.filter(asPlaylistRecord);
  }

  async source(id: PlaylistId, pin?: string): Promise<PlaylistSource> {
    const body = pin !== undefined && pin !== '' ? { pin } : {};
    return asSource(await this.authed('POST', `/device/playlists/${encodeURIComponent(String(id))}/source`, body));
  }

  async createPlaylist(newPlaylist: NewPlaylist): Promise<PlaylistRecord> {
    const data = await this.authed('POST', '/device/playlists', newPlaylist);
    if (!asPlaylistRecord(data)) throw badResponse();
    return data;
  }

  /** Sends the software version; every failure is swallowed. */
  async updateInfo(): Promise<void> {
    try {
      await this.authed('PATCH', '/device/info', {
        appVersionCode: APP_VERSION_CODE,
        appVersionName: APP_VERSION_NAME,
        osVersion: await osVersionText(this.nav),
      });
    } catch {
      // Informational only.
    }
  }

  /** Reports how loading a playlist went; a detail outside [a-z0-9_.:-]{1,48} is left out. Every failure is swallowed. */
  async reportValidation(id: PlaylistId, state: LoadState, providerExpiresAt?: string | null, detail?: string | null): Promise<void> {
    const body: Record<string, unknown> = { state };
    if (typeof providerExpiresAt === 'string' && providerExpiresAt !== '') body.providerExpiresAt = providerExpiresAt;
    if (typeof detail === 'string' && DETAIL_PATTERN.test(detail)) body.detail = detail;
    try {
      await this.authed('POST', `/device/playlists/${encodeURIComponent(String(id))}/validation`, body);
    } catch {
      // Reports are best effort.
    }
  }

  osVersionText(): Promise<string> {
    return osVersionText(this.nav);
  }
}
