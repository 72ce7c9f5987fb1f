// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A fake bridge: host events are delivered to the handlers that are
// subscribed at the moment, as the desktop shell's event bus does.
const fake = vi.hoisted(() => {
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  return {
    handlers,
    inShell: true,
    emit(event: string, payload: unknown) {
      for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload });
    },
    subscribed() {
      let n = 0;
      for (const set of handlers.values()) n += set.size;
      return n;
    },
  };
});

vi.mock('./shell', () => ({ inDesktopShell: () => fake.inShell }));
vi.mock('./bridge', () => ({
  loadBridgeModule: vi.fn(async () => ({})),
  subscribe: vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    const set = fake.handlers.get(event) ?? new Set();
    fake.handlers.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  }),
}));
vi.mock('./commands', () => ({
  mpvAvailable: vi.fn(),
  mpvPlay: vi.fn(),
  mpvLoad: vi.fn(async () => true),
  mpvKey: vi.fn(async () => true),
  mpvOsd: vi.fn(async () => true),
  mpvStop: vi.fn(async () => null),
}));

import * as bridge from './bridge';
import * as commands from './commands';

type External = typeof import('./external');
const report = (session: number, extra: Partial<Record<string, unknown>> = {}) => ({
  session,
  index: 0,
  pos: 0,
  duration: 0,
  audio: null,
  exitCode: null,
  ...extra,
});
const items = [{ url: 'https://h/a.mkv', title: 'A' }];

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('external player', () => {
  let ext: External;
  let warn: ReturnType<typeof vi.spyOn>;

  beforeEach(async () => {
    vi.resetModules();
    vi.clearAllMocks();
    fake.handlers.clear();
    fake.inShell = true;
    vi.mocked(commands.mpvAvailable).mockResolvedValue(true);
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    ext = await import('./external'); // a fresh page-wide availability cache
  });
  afterEach(() => warn.mockRestore());

  describe('availability', () => {
    it('is false outside the shell without asking the host', async () => {
      fake.inShell = false;
      expect(await ext.isExternalPlayerAvailable()).toBe(false);
      expect(await ext.startExternalSession(items, 0, { onProgress() {}, onEnded() {} })).toBeNull();
      expect(commands.mpvAvailable).not.toHaveBeenCalled();
    });

    it('keeps a false answer and shares one pending check', async () => {
      const answer = deferred<boolean>();
      vi.mocked(commands.mpvAvailable).mockReturnValueOnce(answer.promise);
      const a = ext.isExternalPlayerAvailable();
      const b = ext.isExternalPlayerAvailable();
      answer.resolve(false);
      expect(await Promise.all([a, b])).toEqual([false, false]);
      expect(await ext.isExternalPlayerAvailable()).toBe(false);
      expect(commands.mpvAvailable).toHaveBeenCalledTimes(1);
    });

    it('does not keep a failed check', async () => {
      vi.mocked(commands.mpvAvailable).mockRejectedValueOnce(new Error('timed out after 3000 ms'));
      expect(await ext.isExternalPlayerAvailable()).toBe(false);
      vi.mocked(commands.mpvAvailable).mockImplementationOnce(() => {
        throw new Error('module failed to load');
      });
      expect(await ext.isExternalPlayerAvailable()).toBe(false);
      expect(await ext.isExternalPlayerAvailable()).toBe(true);
      expect(await ext.isExternalPlayerAvailable()).toBe(true);
      expect(commands.mpvAvailable).toHaveBeenCalledTimes(3);
    });
  });

  it('maps page keys to mpv key names', () => {
    const table: Array<[string, string | null]> = [
      [' ', 'SPACE'],
      ['ArrowLeft', 'LEFT'],
      ['ArrowRight', 'RIGHT'],
      ['ArrowUp', 'UP'],
      ['ArrowDown', 'DOWN'],
      ['PageUp', 'PGUP'],
      ['PageDown', 'PGDWN'],
      ['Enter', 'ENTER'],
      ['m', 'm'],
      ['M', 'm'],
      ['9', '9'],
      ['0', '0'],
      ['#', '#'],
      ['j', 'j'],
      ['J', 'J'],
      ['v', 'v'],
      ['i', 'i'],
      ['n', 'n'],
      ['p', 'p'],
      ['k', 'SPACE'],
      ['K', 'SPACE'],
      ['Escape', null],
      ['F', null],
      ['f', null],
      ['1', null],
      ['q', null],
      ['toString', null],
      ['', null],
    ];
    for (const [key, name] of table) expect(ext.mpvKeyName(key), key).toBe(name);
  });

  it('answers none for an empty queue or a missing player', async () => {
    const cb = { onProgress: vi.fn(), onEnded: vi.fn() };
    expect(await ext.startExternalSession([], 0, cb)).toBeNull();
    vi.mocked(commands.mpvAvailable).mockResolvedValueOnce(false);
    expect(await ext.startExternalSession(items, 0, cb)).toBeNull();
    expect(commands.mpvPlay).not.toHaveBeenCalled();
    expect(bridge.subscribe).not.toHaveBeenCalled();
  });

  it('buffers reports until the host answers: drops the previous session, delivers its own', async () => {
    const play = deferred<number>();
    vi.mocked(commands.mpvPlay).mockReturnValueOnce(play.promise);
    const log: string[] = [];
    const starting = ext.startExternalSession(
      items,
      95.7,
      {
        onProgress: (r) => log.push(`progress ${r.session} ${r.pos}`),
        onEnded: (r) => log.push(`ended ${r.session}`),
        onZap: (d) => log.push(`zap ${d}`),
        onFile: (k) => log.push(`file ${k}`),
      },
      { live: true, audioLang: 'de', subtitleLang: 'off' },
    );
    await vi.waitFor(() => expect(commands.mpvPlay).toHaveBeenCalled());
    expect(commands.mpvPlay).toHaveBeenCalledWith({
      items,
      start: 95.7,
      userAgent: navigator.userAgent,
      live: true,
      audioLang: 'de',
      subtitleLang: 'off',
    });
    fake.emit('mpv-ended', report(4)); // the stop of the previous session
    fake.emit('mpv-progress', report(5, { pos: 1.5 }));
    fake.emit('mpv-file', { session: 5, kind: 'loaded' });
    expect(log).toEqual([]);
    play.resolve(5);
    const session = await starting;
    log.push('resolved');
    expect(session).not.toBeNull();
    expect(log).toEqual(['progress 5 1.5', 'file loaded', 'resolved']);

    fake.emit('mpv-zap', { session: 5, delta: -1 });
    fake.emit('mpv-progress', report(6, { pos: 9 })); // another session's
    fake.emit('mpv-ended', report(5, { exitCode: 2 }));
    fake.emit('mpv-progress', report(5, { pos: 3 })); // late: after the end
    expect(log.slice(3)).toEqual(['zap -1', 'ended 5']);
    expect(fake.subscribed()).toBe(0);
  });

  it('forwards keys, loads and messages; is inert after the end', async () => {
    vi.mocked(commands.mpvPlay).mockResolvedValueOnce(1);
    const onEnded = vi.fn();
    const s = (await ext.startExternalSession(items, 0, { onProgress() {}, onEnded }))!;
    expect(commands.mpvPlay).toHaveBeenCalledWith(expect.objectContaining({ live: false }));
    expect(s.key('k')).toBe(true);
    expect(commands.mpvKey).toHaveBeenCalledWith('SPACE');
    expect(s.key('Escape')).toBe(false);
    expect(s.key('F')).toBe(false);
    expect(commands.mpvKey).toHaveBeenCalledTimes(1);
    s.load('https://h/b.m3u8', 'B');
    s.osd('Reconnecting');
    expect(commands.mpvLoad).toHaveBeenCalledWith('https://h/b.m3u8', 'B');
    expect(commands.mpvOsd).toHaveBeenCalledWith('Reconnecting');

    // Failures of the fire-and-forget commands never reach the caller.
    vi.mocked(commands.mpvStop).mockRejectedValueOnce(new Error('bridge gone'));
    expect(() => s.stop()).not.toThrow();
    expect(commands.mpvStop).toHaveBeenCalledTimes(1);
    vi.mocked(commands.mpvOsd).mockImplementationOnce(() => {
      throw new Error('refused at once');
    });
    expect(() => s.osd('again')).not.toThrow();

    fake.emit('mpv-ended', report(1));
    expect(onEnded).toHaveBeenCalledTimes(1);
    vi.clearAllMocks();
    expect(s.key('k')).toBe(false);
    s.stop();
    s.load('https://h/c', 'C');
    s.osd('x');
    expect(commands.mpvKey).not.toHaveBeenCalled();
    expect(commands.mpvStop).not.toHaveBeenCalled();
    expect(commands.mpvLoad).not.toHaveBeenCalled();
    expect(commands.mpvOsd).not.toHaveBeenCalled();
    fake.emit('mpv-ended', report(1));
    expect(onEnded).not.toHaveBeenCalled();
  });

  it('warns and answers none when the host refuses or times out', async () => {
    for (const failure of [new Error('unsupported URL'), new Error('timed out after 8000 ms')]) {
      vi.mocked(commands.mpvPlay).mockRejectedValueOnce(failure);
      expect(await ext.startExternalSession(items, 0, { onProgress() {}, onEnded() {} })).toBeNull();
      expect(warn).toHaveBeenLastCalledWith('advanced player did not start', failure);
      expect(fake.subscribed()).toBe(0);
    }
  });

  it('rejects when subscribing fails, leaving no subscription behind', async () => {
    vi.mocked(bridge.subscribe)
      .mockImplementationOnce(async (event, handler) => {
        const set = fake.handlers.get(event) ?? new Set();
        fake.handlers.set(event, set);
        set.add(handler as never);
        return () => set.delete(handler as never);
      })
      .mockRejectedValueOnce(new Error('event module failed'));
    await expect(ext.startExternalSession(items, 0, { onProgress() {}, onEnded() {} })).rejects.toThrow('event module failed');
    expect(fake.subscribed()).toBe(0);
    expect(commands.mpvPlay).not.toHaveBeenCalled();
  });
});
