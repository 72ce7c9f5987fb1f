import { afterEach, describe, expect, it, vi } from 'vitest';
import { GUARD_MESSAGE, addressesPseudoHost, inDesktopShell, installTransportGuard, withTimeout } from './shell';

function fakeScope(inShell: boolean) {
  const seen: unknown[] = [];
  const scope = {
    qt: inShell ? { webChannelTransport: {} } : undefined,
    fetch: ((input: unknown) => {
      seen.push(input);
      return Promise.resolve(new Response('passed'));
    }) as typeof fetch,
  };
  return { scope, seen };
}

describe('bridge transport guard', () => {
  it.each([
    ['http://ipc.localhost/', true],
    ['https://ipc.localhost/cmd/mpv_play', true],
    ['HTTP://IPC.LOCALHOST/x', true],
    ['hTTpS://Ipc.LocalHost/', true],
    ['http://ipc.localhost.evil.example/', false],
    ['http://ipc.localhostx/', false],
    ['http://ipc.localhost', false],
    ['ftp://ipc.localhost/', false],
    ['http://example.com/?u=http://ipc.localhost/', false],
  ])('%s intercepted: %s', async (url, intercepted) => {
    const { scope, seen } = fakeScope(true);
    expect(installTransportGuard(scope)).toBe(true);
    expect(addressesPseudoHost(url)).toBe(intercepted);
    const result = scope.fetch(url);
    if (intercepted) {
      await expect(result).rejects.toThrow(new TypeError(GUARD_MESSAGE));
      await expect(result).rejects.toBeInstanceOf(TypeError);
      expect(seen).toEqual([]);
    } else {
      await expect((await result).text()).resolves.toBe('passed');
      expect(seen).toEqual([url]);
    }
  });

  it('recognises URL objects and request objects', async () => {
    const { scope, seen } = fakeScope(true);
    installTransportGuard(scope);
    await expect(scope.fetch(new URL('https://ipc.localhost/a'))).rejects.toThrow(GUARD_MESSAGE);
    await expect(scope.fetch(new Request('http://IPC.localhost/b'))).rejects.toThrow(GUARD_MESSAGE);
    const other = new Request('http://127.0.0.1:9/c');
    await scope.fetch(other, { method: 'GET' });
    expect(seen).toEqual([other]);
  });

  it('is not installed outside the desktop shell', () => {
    const { scope } = fakeScope(false);
    const original = scope.fetch;
    expect(inDesktopShell(scope)).toBe(false);
    expect(installTransportGuard(scope)).toBe(false);
    expect(scope.fetch).toBe(original);
  });
});

describe('withTimeout', () => {
  afterEach(() => vi.useRealTimers());

  it('fails with the exact message and ignores the late resolution', async () => {
    vi.useFakeTimers();
    let resolveLate!: (v: string) => void;
    const slow = new Promise<string>((r) => (resolveLate = r));
    const limited = withTimeout(slow, 8000);
    const outcome = limited.then(
      (v) => ({ ok: true as const, v }),
      (e: Error) => ({ ok: false as const, e }),
    );
    await vi.advanceTimersByTimeAsync(7999);
    resolveLate('late');
    await vi.advanceTimersByTimeAsync(1);
    // Resolved at 7999 ms: the value wins.
    expect(await outcome).toEqual({ ok: true, v: 'late' });

    const never = new Promise<string>(() => {});
    const timedOut = withTimeout(never, 8000).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(8000);
    const err = await timedOut;
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe('timed out after 8000 ms');
  });

  it('after the limit, a late resolution changes nothing', async () => {
    vi.useFakeTimers();
    let resolveLate!: (v: number) => void;
    const settled: string[] = [];
    withTimeout(new Promise<number>((r) => (resolveLate = r)), 50).then(
      () => settled.push('resolved'),
      (e: Error) => settled.push(e.message),
    );
    await vi.advanceTimersByTimeAsync(50);
    resolveLate(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(settled).toEqual(['timed out after 50 ms']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['an error', new RangeError('bad'), RangeError, 'bad'],
    ['a text', 'no items', Error, 'no items'],
    ['a number', 42, Error, '42'],
  ])('passes on a failure with %s as an error', async (_label, reason, type, message) => {
    const err = await withTimeout(Promise.reject(reason), 1000).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(type);
    expect((err as Error).message).toBe(message);
  });

  it('clears its timer when the promise settles first', async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve('v'), 3000)).resolves.toBe('v');
    expect(vi.getTimerCount()).toBe(0);
  });
});
