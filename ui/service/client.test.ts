import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { PlaylistServiceClient } from './client';
import { NetworkError, ServiceError } from './errors';
import { IDENTITY_KEY, newIdentity } from './identity';
import { DeviceKeyProtector, HostKeyProtector, PAGE_TAG, PageKeyProtector, type HostInvoke, type KeyProtector } from './secret';
import { failure, installMemoryStorage, okData, scriptedFetch, TEST_BASE, type MemoryStorage, type Script } from '../testing/service';
import type { NavigatorLike } from './platform';

const windows: NavigatorLike = {
  userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)',
  userAgentData: { platform: 'Windows', getHighEntropyValues: async () => ({ platformVersion: '15.0.0' }) },
};

let storage: MemoryStorage;
let protector: KeyProtector;

beforeEach(() => {
  storage = installMemoryStorage();
  // One page protection key per test run is enough; every test starts with empty local storage.
  protector = new PageKeyProtector();
});

function client(script: Script, nav: NavigatorLike = windows) {
  const { fetch, calls } = scriptedFetch(script);
  const c = new PlaylistServiceClient({ baseUrl: TEST_BASE, fetch, protector, navigator: nav, warn: () => {} });
  return { c, calls };
}

/** A service that accepts registration and authentication and answers status. */
const service: Script = (req) => {
  if (req.path === '/device/register') return okData({ accessToken: 'reg-token' }, 201);
  if (req.path === '/device/auth') return okData({ accessToken: 'auth-token' });
  if (req.path === '/device/status') return okData({ deviceCode: 'x', contentRefreshHours: 24 });
  return failure(404, 'NOT_FOUND');
};

function storedRecord(): { code: string; key: string; registered: boolean } {
  return JSON.parse(storage.getItem(IDENTITY_KEY)!);
}

describe('device identity', () => {
  it('makes codes from the alphabet by byte mod 32 and 43-character keys', () => {
    const bytes = [0, 31, 32, 255, 8, 18];
    const id = newIdentity((n) => (n === 6 ? Uint8Array.from(bytes) : new Uint8Array(n).fill(0xfb)));
    expect(id.code).toBe('VLD-0Z0Z8J');
    expect(id.key).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(id.key.startsWith('-_')).toBe(true);
    expect(id.registered).toBe(false);
  });

  it('stores a new identity with a protected key before the first request, then registers', async () => {
    let storedAtFirstRequest: string | null = null;
    const { c, calls } = client((req, all) => {
      if (all.length === 1) storedAtFirstRequest = storage.getItem(IDENTITY_KEY);
      return service(req, all);
    });
    await c.status();
    expect(calls.map((r) => r.path)).toEqual(['/device/register', '/device/status']);
    const sentKey = (calls[0].json as { deviceKey: string }).deviceKey;
    expect(sentKey).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(storedAtFirstRequest).not.toBeNull();
    expect(storedAtFirstRequest).not.toContain(sentKey);
    const stored = storedRecord();
    expect(stored).toMatchObject({ code: c.identity.code, registered: true });
    expect(stored.key.startsWith('wc:')).toBe(true);
    expect(JSON.stringify(stored)).not.toContain(sentKey);
    expect(calls[1].headers.Authorization).toBe('Bearer reg-token');
  });

  it('continues with the stored identity on the next start and signs in with /device/auth', async () => {
    const first = client(service);
    await first.c.status();
    const key = (first.calls[0].json as { deviceKey: string }).deviceKey;
    const second = client(service);
    expect(second.c.identity.code).toBe(first.c.identity.code);
    await second.c.status();
    expect(second.calls[0].path).toBe('/device/auth');
    expect(second.calls[0].json).toEqual({ deviceCode: first.c.identity.code, deviceKey: key });
  });

  const goodKey = 'A'.repeat(43);
  it.each([
    ['a 42-character key', { code: 'VLD-ABC123', key: 'A'.repeat(42), registered: true }],
    ['a code with a letter outside the alphabet', { code: 'VLD-ABCI23', key: goodKey, registered: true }],
    ['a seven-character code', { code: 'VLD-ABC1234', key: goodKey, registered: true }],
    ['a protected key that cannot be opened', { code: 'VLD-ABC123', key: 'wc:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', registered: true }],
    ['an unknown protection tag', { code: 'VLD-ABC123', key: 'zz:abc', registered: true }],
  ])('replaces a stored identity with %s and registers the new one', async (_name, record) => {
    storage.setItem(IDENTITY_KEY, JSON.stringify(record));
    const { c, calls } = client(service);
    await c.status();
    expect(calls[0].path).toBe('/device/register');
    const body = calls[0].json as { deviceCode: string; deviceKey: string };
    expect(body.deviceKey).not.toBe(record.key);
    expect(body.deviceKey).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(storedRecord()).toMatchObject({ code: body.deviceCode, registered: true });
  });

  it('replaces an unparsable record', async () => {
    storage.setItem(IDENTITY_KEY, '{not json');
    const { c, calls } = client(service);
    await c.status();
    expect(calls[0].path).toBe('/device/register');
    expect(storedRecord().code).toBe(c.identity.code);
  });

  it('accepts a key stored in the clear and stores it again protected', async () => {
    storage.setItem(IDENTITY_KEY, JSON.stringify({ code: 'VLD-ABC123', key: goodKey, registered: true }));
    const { c, calls } = client(service);
    await c.status();
    expect(calls[0]).toMatchObject({ path: '/device/auth', json: { deviceCode: 'VLD-ABC123', deviceKey: goodKey } });
    const stored = storedRecord();
    expect(stored.code).toBe('VLD-ABC123');
    expect(stored.key).not.toContain(goodKey);
    expect(await protector.unprotect(stored.key)).toBe(goodKey);
  });
});

describe('registration and sign-in', () => {
  it('after three taken codes stores the fourth one generated', async () => {
    const { c, calls } = client((req, all) => {
      if (req.path === '/device/register') {
        return all.filter((r) => r.path === '/device/register').length <= 3
          ? failure(409, 'DEVICE_CODE_TAKEN')
          : okData({ accessToken: 't4' });
      }
      return service(req, all);
    });
    expect(await c.ensureToken()).toBe('t4');
    const codes = calls.map((r) => (r.json as { deviceCode: string }).deviceCode);
    expect(new Set(codes).size).toBe(4);
    expect(storedRecord()).toMatchObject({ code: codes[3], registered: true });
    expect(c.identity.code).toBe(codes[3]);
  });

  it('gives up after five taken codes', async () => {
    const { c, calls } = client(() => failure(409, 'DEVICE_CODE_TAKEN'));
    const failed = await c.ensureToken().catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(ServiceError);
    expect(failed).toMatchObject({ status: 409, code: 'DEVICE_CODE_TAKEN', message: 'Could not obtain a unique Device ID' });
    expect(calls).toHaveLength(5);
    expect(storedRecord().registered).toBe(false);
  });

  it('passes other registration failures on at once', async () => {
    const { c, calls } = client(() => failure(400, 'VALIDATION_FAILED'));
    await expect(c.ensureToken()).rejects.toMatchObject({ code: 'VALIDATION_FAILED', status: 400 });
    expect(calls).toHaveLength(1);
  });

  it('registers the same code and key again when the credentials are refused', async () => {
    storage.setItem(IDENTITY_KEY, JSON.stringify({ code: 'VLD-ABC123', key: 'B'.repeat(43), registered: true }));
    const { c, calls } = client((req, all) =>
      req.path === '/device/auth' ? failure(401, 'INVALID_DEVICE_CREDENTIALS') : service(req, all),
    );
    await c.status();
    expect(calls.map((r) => r.path)).toEqual(['/device/auth', '/device/register', '/device/status']);
    expect(calls[1].json).toMatchObject({ deviceCode: 'VLD-ABC123', deviceKey: 'B'.repeat(43) });
    expect(calls[2].headers.Authorization).toBe('Bearer reg-token');
    expect(storedRecord()).toMatchObject({ code: 'VLD-ABC123', registered: true });
  });

  it('sends the registration body with the Windows values', async () => {
    const { c, calls } = client(service);
    await c.ensureToken();
    expect(calls[0].json).toEqual({
      deviceCode: c.identity.code,
      deviceKey: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/),
      deviceType: 'pc',
      platform: 'windows',
      manufacturer: 'PC',
      model: 'Windows PC',
      osVersion: 'Windows 11 (15.0.0)',
      appVersionCode: 5,
      appVersionName: '1.0.4',
    });
  });

  it('reports the real platform elsewhere', async () => {
    const linux: NavigatorLike = {
      userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
      userAgentData: { platform: 'Linux', getHighEntropyValues: async () => ({ platformVersion: '6.1.0' }) },
    };
    const { c, calls } = client(service, linux);
    await c.ensureToken();
    expect(calls[0].json).toMatchObject({
      deviceType: 'pc',
      platform: 'linux',
      manufacturer: 'PC',
      model: 'Linux PC',
      osVersion: 'Linux (6.1.0)',
    });
  });
});

describe('token', () => {
  it('shares one authentication between simultaneous calls', async () => {
    const { c, calls } = client(service);
    await Promise.all([c.status(), c.status(), c.ensureToken()]);
    expect(calls.filter((r) => r.path === '/device/register')).toHaveLength(1);
    expect(calls.filter((r) => r.path === '/device/status')).toHaveLength(2);
  });

  it('lets the next call try again after a failed authentication', async () => {
    let down = true;
    const { c } = client((req, all) => (down ? new TypeError('Failed to fetch') : service(req, all)));
    await expect(c.ensureToken()).rejects.toBeInstanceOf(NetworkError);
    down = false;
    await expect(c.ensureToken()).resolves.toBe('reg-token');
  });

  it.each(['TOKEN_EXPIRED', 'UNAUTHENTICATED'])('renews the token once on 401 %s and repeats the request', async (code) => {
    let tokens = 0;
    const { c, calls } = client((req, all) => {
      if (req.path === '/device/register' || req.path === '/device/auth') return okData({ accessToken: `t${++tokens}` });
      if (req.path === '/device/playlists') {
        return req.headers.Authorization === 'Bearer t1' ? failure(401, code) : okData({ playlists: [{ id: 'p1', name: 'One' }] });
      }
      return service(req, all);
    });
    await expect(c.playlists()).resolves.toEqual([{ id: 'p1', name: 'One' }]);
    expect(calls.map((r) => `${r.path} ${r.headers.Authorization ?? ''}`.trim())).toEqual([
      '/device/register',
      '/device/playlists Bearer t1',
      '/device/auth',
      '/device/playlists Bearer t2',
    ]);
  });

  it('lets simultaneous rejected calls share one renewal', async () => {
    let tokens = 0;
    const { c, calls } = client((req, all) => {
      if (req.path === '/device/register' || req.path === '/device/auth') return okData({ accessToken: `t${++tokens}` });
      if (req.path === '/device/playlists')
        return req.headers.Authorization === 'Bearer t1' ? failure(401, 'TOKEN_EXPIRED') : okData({ playlists: [] });
      return service(req, all);
    });
    await c.ensureToken();
    await Promise.all([c.playlists(), c.playlists(), c.playlists()]);
    expect(calls.filter((r) => r.path === '/device/auth')).toHaveLength(1);
    expect(calls.filter((r) => r.headers.Authorization === 'Bearer t2')).toHaveLength(3);
  });

  it('fails at once on 401 with another code, and passes a second rejection on', async () => {
    const other = client((req, all) => (req.path === '/device/playlists' ? failure(401, 'FORBIDDEN') : service(req, all)));
    await expect(other.c.playlists()).rejects.toMatchObject({ status: 401, code: 'FORBIDDEN' });
    expect(other.calls.filter((r) => r.path === '/device/playlists')).toHaveLength(1);

    const always = client((req, all) => (req.path === '/device/playlists' ? failure(401, 'TOKEN_EXPIRED') : service(req, all)));
    await expect(always.c.playlists()).rejects.toMatchObject({ status: 401, code: 'TOKEN_EXPIRED' });
    expect(always.calls.filter((r) => r.path === '/device/playlists')).toHaveLength(2);
  });
});

describe('requests and answers', () => {
  it.each([
    ['200 with an empty body', { status: 200, text: '' }, undefined],
    ['204', { status: 204 }, undefined],
    ['200 with white space only', { status: 200, text: ' \n' }, undefined],
  ])('%s gives no data', async (_name, answer, expected) => {
    const { c } = client(() => answer);
    await expect(c.raw('GET', '/x')).resolves.toBe(expected);
  });

  it.each([
    ['500 with an empty body', { status: 500, text: '' }, { status: 500, code: 'HTTP_500', message: 'HTTP 500' }],
    [
      '200 that is not JSON',
      { status: 200, text: '<html>' },
      { status: 200, code: 'BAD_RESPONSE', message: 'Unexpected server response (200)' },
    ],
    [
      '502 that is not JSON',
      { status: 502, text: 'Bad Gateway' },
      { status: 502, code: 'BAD_RESPONSE', message: 'Unexpected server response (502)' },
    ],
    [
      'a failure envelope',
      failure(403, 'PIN_INVALID', { attemptsRemaining: 2 }),
      { status: 403, code: 'PIN_INVALID', message: 'PIN_INVALID message', attemptsRemaining: 2 },
    ],
    [
      'ok false with status 200',
      { status: 200, json: { ok: false, error: { code: 'X' } } },
      { status: 200, code: 'X', message: 'HTTP 200' },
    ],
    ['ok true with status 400', { status: 400, json: { ok: true, data: 1 } }, { status: 400, code: 'HTTP_400', message: 'HTTP 400' }],
    ['JSON without an envelope', { status: 404, json: [1, 2] }, { status: 404, code: 'HTTP_404', message: 'HTTP 404' }],
    [
      'a lock with its retry time',
      failure(423, 'PIN_LOCKED', { retryAfterSeconds: 61 }),
      { code: 'PIN_LOCKED', retryAfterSeconds: 61, extra: { code: 'PIN_LOCKED', message: 'PIN_LOCKED message', retryAfterSeconds: 61 } },
    ],
  ])('%s raises ServiceError', async (_name, answer, expected) => {
    const { c } = client(() => answer);
    const failed = await c.raw('GET', '/x').catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(ServiceError);
    expect(failed).toMatchObject(expected);
  });

  it('ignores attempt and retry fields that are not numbers', async () => {
    const { c } = client(() => failure(403, 'PIN_INVALID', { attemptsRemaining: '2' }));
    const failed = (await c.raw('GET', '/x').catch((e: unknown) => e)) as ServiceError;
    expect(failed.attemptsRemaining).toBeUndefined();
    expect(failed.extra.attemptsRemaining).toBe('2');
  });

  it('raises NetworkError with the platform message when there is no answer', async () => {
    const { c } = client(() => new TypeError('Failed to fetch'));
    const failed = await c.raw('GET', '/x').catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(NetworkError);
    expect((failed as Error).message).toBe('Failed to fetch');
    const { c: silent } = client(() => new TypeError(''));
    await expect(silent.raw('GET', '/x')).rejects.toMatchObject({ name: 'NetworkError', message: 'network' });
  });

  it('raises NetworkError "timeout" when the answer does not come within the limit', async () => {
    const { fetch } = scriptedFetch(
      (req) =>
        new Promise((_resolve, reject) =>
          req.init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        ),
    );
    const c = new PlaylistServiceClient({ baseUrl: TEST_BASE, fetch, protector, navigator: windows, requestLimitMs: 50 });
    await expect(c.raw('GET', '/x')).rejects.toMatchObject({ name: 'NetworkError', message: 'timeout' });
  });

  it('joins paths to a base address given with a trailing slash', async () => {
    const { fetch, calls } = scriptedFetch(() => okData(null));
    const c = new PlaylistServiceClient({ baseUrl: `${TEST_BASE}/`, fetch, protector, navigator: windows });
    await c.raw('GET', '/device/status');
    expect(calls[0].path).toBe('/device/status');
  });

  it('sets headers and bodies by method and bypasses the HTTP cache', async () => {
    const { c, calls } = client(() => okData(null));
    await c.raw('GET', '/a', undefined, 'tok');
    await c.raw('POST', '/b');
    await c.raw('PATCH', '/c', { x: 1 });
    await c.raw('DELETE', '/d', { y: 2 });
    expect(calls[0].headers).toEqual({ Accept: 'application/json', Authorization: 'Bearer tok' });
    expect(calls[0].body).toBeUndefined();
    expect(calls[1].headers).toEqual({ Accept: 'application/json', 'Content-Type': 'application/json' });
    expect(calls[1].body).toBe('{}');
    expect(calls[2].body).toBe('{"x":1}');
    expect(calls[3].body).toBeUndefined();
    expect(calls[3].headers['Content-Type']).toBe('application/json');
    expect(calls.every((r) => r.init.cache === 'no-store')).toBe(true);
  });

  it('sends the PIN only when one is given and encodes the playlist id in the path', async () => {
    const { c, calls } = client((req, all) =>
      req.path.endsWith('/source') ? okData({ type: 'm3u', m3uUrl: 'http://p/list.m3u', extra: 1 }) : service(req, all),
    );
    await expect(c.source('a/b', '1234')).resolves.toEqual({ type: 'm3u', m3uUrl: 'http://p/list.m3u' });
    await c.source(7);
    const sources = calls.filter((r) => r.path.endsWith('/source'));
    expect(sources.map((r) => [r.path, r.body])).toEqual([
      ['/device/playlists/a%2Fb/source', '{"pin":"1234"}'],
      ['/device/playlists/7/source', '{}'],
    ]);
  });

  it('rejects a source answer without its fields as BAD_RESPONSE', async () => {
    const { c } = client((req, all) =>
      req.path.endsWith('/source') ? okData({ type: 'xtream', serverUrl: 'http://x' }) : service(req, all),
    );
    await expect(c.source('p')).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
  });
});

describe('reports', () => {
  it.each([
    ['xt.http_404:m3u.timeout', 'xt.http_404:m3u.timeout'],
    ['a'.repeat(48), 'a'.repeat(48)],
    ['a'.repeat(49), undefined],
    ['Http_404', undefined],
    ['', undefined],
    ['bad detail', undefined],
    [null, undefined],
  ])('sends detail %j as %j', async (detail, sent) => {
    const { c, calls } = client((req, all) => (req.path.endsWith('/validation') ? okData({ id: 1 }, 201) : service(req, all)));
    await c.reportValidation('p1', 'invalid', '2030-01-01T00:00:00.000Z', detail);
    const report = calls.find((r) => r.path === '/device/playlists/p1/validation')!;
    const expected: Record<string, unknown> = { state: 'invalid', providerExpiresAt: '2030-01-01T00:00:00.000Z' };
    if (sent !== undefined) expected.detail = sent;
    expect(report.json).toEqual(expected);
  });

  it('leaves out an empty expiry and swallows every failure of reports and device information', async () => {
    const { c, calls } = client((req, all) => (req.path === '/device/register' ? service(req, all) : failure(500, 'INTERNAL')));
    await expect(c.reportValidation('p1', 'ok', '')).resolves.toBeUndefined();
    await expect(c.updateInfo()).resolves.toBeUndefined();
    expect(calls.find((r) => r.path.endsWith('/validation'))!.json).toEqual({ state: 'ok' });
    expect(calls.find((r) => r.path === '/device/info')).toMatchObject({
      method: 'PATCH',
      json: { appVersionCode: 5, appVersionName: '1.0.4', osVersion: 'Windows 11 (15.0.0)' },
    });
    const { c: offline } = client(() => new TypeError('Failed to fetch'));
    await expect(offline.reportValidation('p1', 'ok')).resolves.toBeUndefined();
    await expect(offline.updateInfo()).resolves.toBeUndefined();
  });
});

describe('key protection', () => {
  const key = 'K'.repeat(43);

  it('uses the host when it can protect, and the page with one warning when it cannot', async () => {
    const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
      if (command === 'secret_protect') return `opaque(${String(args.value).length})`;
      return key;
    });
    const host = {
      protect: async (v: string) => `os:${await invoke('secret_protect', { value: v })}`,
      unprotect: async (t: string) => invoke('secret_unprotect', { protected: t.slice(3) }) as Promise<string>,
    };
    const warnings: string[] = [];
    const ok = new DeviceKeyProtector(host, new PageKeyProtector(), (m) => warnings.push(m));
    const sealed = await ok.protect(key);
    expect(sealed).toBe('os:opaque(43)');
    expect(await ok.unprotect(sealed)).toBe(key);
    expect(invoke).toHaveBeenLastCalledWith('secret_unprotect', { protected: 'opaque(43)' });

    const broken = {
      protect: () => Promise.reject(new Error('secret store unavailable')),
      unprotect: () => Promise.reject(new Error('secret store unavailable')),
    };
    const fallback = new DeviceKeyProtector(broken, new PageKeyProtector(), (m) => warnings.push(m));
    const first = await fallback.protect(key);
    const second = await fallback.protect(key);
    expect(first.startsWith('wc:')).toBe(true);
    expect(first).not.toBe(second);
    expect(await fallback.unprotect(first)).toBe(key);
    expect(warnings).toHaveLength(1);
    expect(warnings[0]).toContain('secret store unavailable');
    expect(warnings.join()).not.toContain(key);
  });

  it.each([
    ['secret store unavailable', true],
    ['timed out after 35000 ms', true],
    ['secret not found', false],
    ['invalid secret handle', false],
  ])('when the host answers %j on opening the key, keeps the stored record: %s', async (reason, kept) => {
    const record = JSON.stringify({ code: 'VLD-ABC123', key: 'os:keychain:' + '0'.repeat(32), registered: true });
    storage.setItem(IDENTITY_KEY, record);
    const invoke = async (command: string): Promise<never> => {
      throw new Error(command === 'secret_unprotect' ? reason : 'secret store unavailable');
    };
    const { fetch, calls } = scriptedFetch(service);
    const c = new PlaylistServiceClient({
      baseUrl: TEST_BASE,
      fetch,
      navigator: windows,
      protector: new DeviceKeyProtector(new HostKeyProtector(invoke as HostInvoke), new PageKeyProtector(), () => {}),
      warn: () => {},
    });
    await c.status();
    expect(calls[0].path).toBe('/device/register');
    expect(c.identity.code).not.toBe('VLD-ABC123');
    if (kept) expect(storage.getItem(IDENTITY_KEY)).toBe(record);
    else expect(storedRecord()).toMatchObject({ code: c.identity.code, registered: true, key: expect.stringMatching(/^wc:/) });
  });

  /** The host's commands over an in-memory OS store; `forgetFails` makes secret_forget answer as a locked store. */
  function osStore(forgetFails = false) {
    const entries = new Map<string, string>();
    const forgotten: { handle: string; storedThen: string }[] = [];
    let next = 0;
    const invoke = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
      const handle = String(args.protected);
      if (command === 'secret_protect') {
        const h = `keychain:${String(++next).padStart(32, '0')}`;
        entries.set(h, String(args.value));
        return h;
      }
      if (command === 'secret_unprotect') {
        if (!entries.has(handle)) throw new Error('secret not found');
        return entries.get(handle);
      }
      if (command === 'secret_forget') {
        if (forgetFails) throw new Error('secret store unavailable');
        forgotten.push({ handle, storedThen: storedRecord().key });
        entries.delete(handle);
        return null;
      }
      throw new Error(`unexpected ${command}`);
    };
    return { entries, forgotten, invoke: invoke as HostInvoke };
  }

  it('removes each replaced key from the OS store once the new identity is stored', async () => {
    const store = osStore();
    const warnings: string[] = [];
    const { fetch, calls } = scriptedFetch((req, all) =>
      req.path === '/device/register' && all.filter((r) => r.path === '/device/register').length <= 2
        ? failure(409, 'DEVICE_CODE_TAKEN')
        : service(req, all),
    );
    const c = new PlaylistServiceClient({
      baseUrl: TEST_BASE,
      fetch,
      navigator: windows,
      protector: new DeviceKeyProtector(new HostKeyProtector(store.invoke), new PageKeyProtector(), (m) => warnings.push(m)),
      warn: (m) => warnings.push(m),
    });
    await c.status();
    // Two taken codes: three keys protected, the first two forgotten, each after its successor was stored.
    expect(storedRecord()).toMatchObject({ code: c.identity.code, registered: true });
    expect([...store.entries.keys()].map((h) => `os:${h}`)).toEqual([storedRecord().key]);
    const registered = calls.filter((r) => r.path === '/device/register').at(-1)!.json as { deviceKey: string };
    expect(store.entries.get(storedRecord().key.slice(3))).toBe(registered.deviceKey);
    expect(store.forgotten.map((f) => f.handle)).toEqual([`keychain:${'1'.padStart(32, '0')}`, `keychain:${'2'.padStart(32, '0')}`]);
    for (const f of store.forgotten) expect(f.storedThen).not.toBe(`os:${f.handle}`);
    expect(warnings).toEqual([]);
  });

  it('keeps the new identity when the old key cannot be removed, and says so', async () => {
    const store = osStore(true);
    const warnings: string[] = [];
    const { fetch } = scriptedFetch((req, all) =>
      req.path === '/device/register' && all.length === 1 ? failure(409, 'DEVICE_CODE_TAKEN') : service(req, all),
    );
    const c = new PlaylistServiceClient({
      baseUrl: TEST_BASE,
      fetch,
      navigator: windows,
      protector: new DeviceKeyProtector(new HostKeyProtector(store.invoke), new PageKeyProtector(), () => {}),
      warn: (m) => warnings.push(m),
    });
    await c.status();
    expect(storedRecord()).toMatchObject({ code: c.identity.code, registered: true, key: `os:keychain:${'2'.padStart(32, '0')}` });
    expect(store.entries.size).toBe(2);
    expect(warnings).toEqual([expect.stringContaining('could not be removed from the secret store (secret store unavailable)')]);
  });

  it('protects and opens with the page key when the engine leaves the global CryptoKey out', async () => {
    // The desktop engine now and then starts a secure page without that global.
    const global = globalThis as { CryptoKey?: unknown };
    const saved = global.CryptoKey;
    delete global.CryptoKey;
    try {
      const sealed = await new PageKeyProtector().protect(key);
      // A new protector reads the stored key back from IndexedDB.
      expect(await new PageKeyProtector().unprotect(sealed)).toBe(key);
    } finally {
      global.CryptoKey = saved;
    }
  });

  it('refuses a host-protected key outside the shell and a tampered page text', async () => {
    const page = new PageKeyProtector();
    const outside = new DeviceKeyProtector(null, page, () => {});
    await expect(outside.unprotect('os:opaque')).rejects.toThrow();
    const sealed = await outside.protect(key);
    // A character inside the text: the last one may carry only padding bits,
    // and changing those leaves the decoded bytes as they were.
    const at = PAGE_TAG.length + 20;
    const other = sealed[at] === 'A' ? 'B' : 'A';
    await expect(outside.unprotect(sealed.slice(0, at) + other + sealed.slice(at + 1))).rejects.toThrow('cannot be opened');
  });
});
