import { describe, expect, it, vi } from 'vitest';
import type { ExternalCallbacks, ExternalSession } from '../../host/external';
import type { PlaybackReport } from '../../host/commands';
import { LocalPlayback, type StartSession } from './playback';

vi.mock('../../host/external', () => ({ startExternalSession: vi.fn() }));

function fakeSession() {
  return { stop: vi.fn(), key: vi.fn((k: string) => k === 'SPACE' || k === ' '), load: vi.fn(), osd: vi.fn() } satisfies ExternalSession;
}

function report(p: Partial<PlaybackReport>): PlaybackReport {
  return { session: 1, index: 0, pos: 0, duration: 0, audio: null, exitCode: null, ...p };
}

// A start function whose answer the test releases by hand.
function controllableStart() {
  const calls: { items: unknown[]; callbacks: ExternalCallbacks; answer: (s: ExternalSession | null) => void }[] = [];
  const start = ((items: unknown[], _start: number, callbacks: ExternalCallbacks) =>
    new Promise<ExternalSession | null>((resolve) => calls.push({ items, callbacks, answer: resolve }))) as unknown as StartSession;
  return { start, calls };
}

const files = [
  { path: '/v/a.mkv', name: 'a.mkv' },
  { path: '/v/b.mkv', name: 'b.mkv' },
];

describe('local playback', () => {
  it('plays a queue, follows progress, and reports exit code 2 before 1 s as an unsupported format', async () => {
    const { start, calls } = controllableStart();
    const p = new LocalPlayback(start);
    const playing = p.play(files);
    expect(p.getState()).toMatchObject({ nowPlaying: 'a.mkv', error: null });
    expect(calls[0].items).toEqual([
      { url: '/v/a.mkv', title: 'a.mkv' },
      { url: '/v/b.mkv', title: 'b.mkv' },
    ]);
    const s = fakeSession();
    calls[0].answer(s);
    await playing;
    expect(p.getState().active).toBe(true);
    calls[0].callbacks.onProgress(report({ index: 1 }));
    expect(p.getState().nowPlaying).toBe('b.mkv');
    calls[0].callbacks.onProgress(report({ index: -1 }));
    expect(p.getState().nowPlaying).toBe('a.mkv');
    calls[0].callbacks.onEnded(report({ exitCode: 2, pos: 0.5 }));
    expect(p.getState()).toEqual({ nowPlaying: null, error: 'codec_unsupported', active: false });
  });

  it('an exit code 2 after a second of playback is not an error', async () => {
    const { start, calls } = controllableStart();
    const p = new LocalPlayback(start);
    const playing = p.play(files);
    calls[0].answer(fakeSession());
    await playing;
    calls[0].callbacks.onEnded(report({ exitCode: 2, pos: 1 }));
    expect(p.getState().error).toBeNull();
  });

  it('no session means the player could not start', async () => {
    const { start, calls } = controllableStart();
    const p = new LocalPlayback(start);
    const playing = p.play(files);
    calls[0].answer(null);
    await playing;
    expect(p.getState()).toEqual({ nowPlaying: null, error: 'pc_files_unavailable', active: false });
  });

  it('a newer start fences off the older one: its late session is stopped and its callbacks ignored', async () => {
    const { start, calls } = controllableStart();
    const p = new LocalPlayback(start);
    const first = p.play(files);
    const second = p.play([{ path: '/v/c.mkv', name: 'c.mkv' }]);
    const late = fakeSession();
    calls[0].answer(late);
    await first;
    expect(late.stop).toHaveBeenCalled();
    calls[0].callbacks.onEnded(report({ exitCode: 2 }));
    expect(p.getState()).toMatchObject({ nowPlaying: 'c.mkv', error: null });
    const current = fakeSession();
    calls[1].answer(current);
    await second;
    expect(p.getState().active).toBe(true);
  });

  it('keys: Escape and Backspace close, others go to mpv; nothing is handled without a session', async () => {
    const { start, calls } = controllableStart();
    const p = new LocalPlayback(start);
    expect(p.handleKey('Escape')).toBe(false);
    const playing = p.play(files);
    const s = fakeSession();
    calls[0].answer(s);
    await playing;
    expect(p.handleKey(' ')).toBe(true);
    expect(p.handleKey('x')).toBe(false);
    expect(s.key).toHaveBeenCalledWith('x');
    expect(p.handleKey('Escape')).toBe(true);
    expect(s.stop).toHaveBeenCalledTimes(1);
    expect(p.getState()).toEqual({ nowPlaying: null, error: null, active: false });
    expect(p.handleKey('Backspace')).toBe(false);
  });

  it('leaving stops the session and makes a pending start harmless', async () => {
    const { start, calls } = controllableStart();
    const p = new LocalPlayback(start);
    const playing = p.play(files);
    p.leave();
    const s = fakeSession();
    calls[0].answer(s);
    await playing;
    expect(s.stop).toHaveBeenCalled();
    expect(p.getState().active).toBe(false);
  });

  it('an empty queue does nothing', async () => {
    const { start, calls } = controllableStart();
    await new LocalPlayback(start).play([]);
    expect(calls).toHaveLength(0);
  });
});
