// @vitest-environment happy-dom
// The hand-over to the external player: the start decision, the hand-over
// with its pauses and late-answer guards, the session's reports, zapping and
// live reconnection inside the external player, and the no-sound watchdog.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadRecents, loadResumePoint } from '../../content/storage';
import type { PlaybackReport } from '../../host/external';
import { translate } from '../../i18n';
import type { MediaProbe } from '../probe';
import { PLAYBACK_SETTINGS_KEY } from '../settings';
import { channel, episode, Harness, movie, settle, type HarnessOptions } from './testkit';
import { withRetryHint } from './session';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

const MKV_AC3: MediaProbe = { container: 'mkv', video: ['h264'], audio: ['ac3'] };
const MKV_AAC: MediaProbe = { container: 'mkv', video: ['h264'], audio: ['aac'] };
const MP4_SILENT: MediaProbe = { container: 'mp4', video: ['h264'], audio: [] };

async function open(opts: HarnessOptions) {
  const h = new Harness(opts);
  h.controller.start();
  await settle();
  return h;
}

function report(r: Partial<PlaybackReport>): PlaybackReport {
  return { session: 1, index: 0, pos: 0, duration: 0, audio: null, exitCode: null, ...r };
}

describe('start decision for movies and episodes', () => {
  it('a Matroska movie with AC-3: "Loading…", a 400 ms pause, then the external player from the resume position', async () => {
    const film = movie('Film');
    const h = await open({ queue: [film], startPos: 754, available: true, probe: MKV_AC3 });
    expect(h.probes.map((p) => p.url)).toEqual([film.url]);
    expect(h.state.status).toBe(translate('loading'));
    await vi.advanceTimersByTimeAsync(399);
    expect(h.starts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.starts).toHaveLength(1);
    expect(h.lastStart).toMatchObject({ items: [{ url: film.url, title: 'Film' }], start: 754, options: { live: false } });
    expect(h.runs).toHaveLength(0);
    expect(h.state).toMatchObject({ external: true, status: null });
    expect(h.diag).toMatchObject({ item: 'Film', engine: 'advanced (mpv)', reason: 'ac3', video: ['h264'], audio: ['ac3'] });
  });

  it('hands the remembered audio and subtitle languages to the external player', async () => {
    localStorage.setItem(PLAYBACK_SETTINGS_KEY, JSON.stringify({ audioLang: 'de', subtitleLang: 'off' }));
    try {
      const h = await open({ queue: [movie('Film')], available: true, probe: MKV_AC3 });
      await vi.advanceTimersByTimeAsync(400);
      expect(h.lastStart.options).toMatchObject({ live: false, audioLang: 'de', subtitleLang: 'off' });
    } finally {
      localStorage.removeItem(PLAYBACK_SETTINGS_KEY);
    }
  });

  it('an episode hands over the rest of the season, leaving out entries without an address', async () => {
    const queue = [episode(1), episode(2), { ...episode(3), url: undefined }, episode(4)];
    const h = await open({ queue, index: 1, available: true, probe: { container: 'avi', video: [], audio: [] } });
    await vi.advanceTimersByTimeAsync(400);
    expect(h.lastStart.items.map((i) => i.title)).toEqual(['Episode 2', 'Episode 4']);
    expect(h.lastStart.start).toBe(0);
    expect(h.diag.reason).toBe('avi');
  });

  it.each([
    { name: 'no external player', available: false, probe: MKV_AC3, probed: false },
    { name: 'no probe result', available: true, probe: null, probed: true },
    { name: 'a playable file', available: true, probe: MKV_AAC, probed: true },
  ])('$name: plays in the window with the start position', async ({ available, probe, probed }) => {
    const h = await open({ queue: [movie('Film')], startPos: 60, available, probe });
    await vi.advanceTimersByTimeAsync(400);
    expect(h.probes.length > 0).toBe(probed);
    expect(h.starts).toHaveLength(0);
    expect(h.runs).toHaveLength(1);
    // The in-window start shows "Loading…" until its first frame.
    expect(h.state.status).toBe(translate('loading'));
    h.media.loaded(3000);
    expect(h.media.currentTime).toBe(60);
    expect(h.diag.engine).toBe('built-in');
  });

  it('a live channel is never probed', async () => {
    const h = await open({ queue: [channel('A')], available: true, probe: MKV_AC3 });
    expect(h.probes).toHaveLength(0);
    expect(h.runs).toHaveLength(1);
  });
});

describe('late answers', () => {
  // The user steps to the next episode at each stage of the first one's hand-over.
  it.each(['probing', 'pausing', 'starting the session'])('an item left while %s does nothing more', async (stage) => {
    const h = await open({ queue: [episode(1), episode(2)], available: true, probe: MKV_AC3, manualProbe: true, manualSessions: true });
    const first = h.probes[0];
    if (stage !== 'probing') {
      first.answer.resolve(MKV_AC3);
      await settle();
    }
    if (stage === 'starting the session') await vi.advanceTimersByTimeAsync(400);
    expect(h.starts).toHaveLength(stage === 'starting the session' ? 1 : 0);

    h.controller.step(1);
    await settle();
    if (stage === 'probing') first.answer.resolve(MKV_AC3);
    if (stage === 'starting the session') h.starts[0].answer(h.starts[0].session);
    await vi.advanceTimersByTimeAsync(1000);

    // Nothing of episode 1 started; a session that answered late was stopped.
    expect(h.runs).toHaveLength(0);
    expect(h.starts.filter((s) => s.items[0].title === 'Episode 1')).toHaveLength(stage === 'starting the session' ? 1 : 0);
    if (stage === 'starting the session') expect(h.starts[0].session.stopped).toBe(1);
    expect(h.state.playIndex).toBe(1);
    expect(h.state.status).toBe(translate('loading')); // episode 2's own probe is pending
  });

  it('the item left while the window runner is paused for the hand-over starts no session', async () => {
    const h = await open({ queue: [channel('A'), channel('B')], available: true });
    h.runner.callbacks.onAudioUnsupported?.('ac-3');
    await settle();
    expect(h.runs[0].destroyed).toBe(true);
    h.controller.step(1);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.starts).toHaveLength(0);
    expect(h.state.external).toBe(false);
  });

  it('a failed session start plays in the window and never tries again for this item start', async () => {
    const h = await open({ queue: [movie('Film')], startPos: 754, available: true, probe: MKV_AC3, manualSessions: true });
    await vi.advanceTimersByTimeAsync(400);
    h.lastStart.answer(null);
    await settle();
    expect(h.state.external).toBe(false);
    expect(h.diag.engine).toBe('built-in (advanced player unavailable)');
    expect(h.runs).toHaveLength(1);
    h.media.loaded(3000);
    expect(h.media.currentTime).toBe(754);

    h.runner.callbacks.onError(translate('codec_unsupported'));
    await settle();
    expect(h.starts).toHaveLength(1);
    expect(h.state.status).toBe(withRetryHint(translate('codec_unsupported')));
  });

  it('a session start that rejects counts as no session', async () => {
    const h = new Harness({ queue: [channel('A')], available: true });
    h.deps.startExternalSession = vi.fn(() => Promise.reject(new Error('subscribe failed')));
    h.controller.start();
    h.runner.callbacks.onAudioUnsupported?.('ac-3');
    await vi.advanceTimersByTimeAsync(400);
    expect(h.runs).toHaveLength(2);
    expect(h.runner.destroyed).toBe(false);
    expect(h.diag.engine).toBe('built-in (advanced player unavailable)');
  });
});

describe('reasons found while playing in the window', () => {
  it('codec_unsupported hands over from the start position with its reason', async () => {
    const h = await open({ queue: [movie('Film')], startPos: 30, available: true, probe: null });
    await vi.advanceTimersByTimeAsync(400);
    h.runner.callbacks.onError(translate('codec_unsupported'));
    await settle();
    expect(h.runner.destroyed).toBe(true);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.lastStart.start).toBe(30);
    expect(h.diag.reason).toBe('not playable in the built-in player');
    expect(h.state.status).toBeNull();
  });

  it('codec_unsupported without an external player shows the message with the retry hint', async () => {
    const h = await open({ queue: [movie('Film')] });
    h.runner.callbacks.onError(translate('codec_unsupported'));
    await settle();
    expect(h.state.status).toBe(withRetryHint(translate('codec_unsupported')));
  });

  it.each([
    { kind: 'live', start: 0 },
    { kind: 'movie', start: 125 },
  ])('sound the window cannot decode hands a $kind item over from $start s', async ({ kind, start }) => {
    const queue = kind === 'live' ? [channel('A'), channel('B')] : [movie('Film')];
    const h = await open({ queue, available: true, probe: null });
    await vi.advanceTimersByTimeAsync(400);
    h.media.at(125);
    h.runner.callbacks.onAudioUnsupported?.('ac-3');
    await vi.advanceTimersByTimeAsync(400);
    expect(h.lastStart).toMatchObject({ start, options: { live: kind === 'live' } });
    expect(h.lastStart.items).toHaveLength(1);
    expect(h.diag.reason).toBe('sound not decodable here (ac-3)');
    h.runner.callbacks.onAudioUnsupported?.('ac-3');
    await vi.advanceTimersByTimeAsync(400);
    expect(h.starts).toHaveLength(1);
  });

  it('without an external player undecodable sound changes nothing', async () => {
    const h = await open({ queue: [channel('A')] });
    h.runner.callbacks.onAudioUnsupported?.('ac-3');
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.runner.destroyed).toBe(false);
    expect(h.state.status).toBe(translate('loading'));
  });
});

describe('no-sound watchdog', () => {
  async function playing(opts: Partial<HarnessOptions> = {}) {
    const h = await open({ queue: [channel('A')], available: true, ...opts });
    await vi.advanceTimersByTimeAsync(400);
    h.media.audioBytes = 0;
    h.media.playing();
    return h;
  }

  it('hands over when past 2 s nothing was decoded', async () => {
    const h = await playing();
    h.media.at(3);
    await vi.advanceTimersByTimeAsync(5000);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.lastStart).toMatchObject({ start: 0, options: { live: true } });
    expect(h.diag.reason).toBe('no sound decoded');
  });

  it('a position stuck below 2 s gets four checks, 20 s in all, and is never handed over', async () => {
    const h = await playing();
    h.media.at(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(5000);
    h.media.at(10);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.starts).toHaveLength(0);
  });

  it.each([
    { name: 'sound decoded', setup: (h: Harness) => void (h.media.audioBytes = 4096) },
    { name: 'no counter', setup: (h: Harness) => void (h.media.audioBytes = null) },
    { name: 'paused', setup: (h: Harness) => void (h.media.paused = true) },
    { name: 'no external player', setup: (h: Harness) => void (h.available = false) },
  ])('$name: no hand-over', async ({ setup }) => {
    const h = await playing();
    h.media.at(3);
    setup(h);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.starts).toHaveLength(0);
  });

  it.each([
    { probe: MP4_SILENT, watched: false },
    { probe: { container: 'unknown', video: [], audio: [] } as MediaProbe, watched: true },
    { probe: MKV_AAC, watched: true },
  ])('a probed $probe.container file with audio $probe.audio is watched: $watched', async ({ probe, watched }) => {
    const h = await playing({ queue: [movie('Film')], probe });
    h.media.at(3);
    await vi.advanceTimersByTimeAsync(5400);
    expect(h.starts).toHaveLength(watched ? 1 : 0);
    if (watched) expect(h.lastStart.start).toBe(3);
  });
});

describe('reports of the external session', () => {
  async function handedSeason() {
    const queue = [episode(1), episode(2), episode(3)];
    const h = await open({ queue, available: true, probe: MKV_AC3 });
    await vi.advanceTimersByTimeAsync(400);
    return { h, queue, cb: h.lastStart.callbacks };
  }

  it('progress stores the resume point of the reported entry past 5 s and the codec for the panel', async () => {
    const { h, queue, cb } = await handedSeason();
    cb.onProgress(report({ index: 0, pos: 5, duration: 1500 }));
    expect(loadResumePoint(7, 'episode', queue[0].id)).toBeUndefined();
    cb.onProgress(report({ index: 1, pos: 61, duration: 1500, audio: 'ac3' }));
    expect(loadResumePoint(7, 'episode', queue[1].id)).toMatchObject({ pos: 61, dur: 1500 });
    expect(h.diag.mpvAudio).toBe('ac3');
    cb.onProgress(report({ index: 9, pos: 70, duration: 1500 }));
    expect(loadResumePoint(7, 'episode', queue[0].id)?.pos).toBe(70);
    expect(loadRecents(7, 'series')).toEqual([]);
  });

  it('the end stores resume and recents and closes the player', async () => {
    const { h, queue, cb } = await handedSeason();
    cb.onEnded(report({ index: 2, pos: 900, duration: 1500, exitCode: 0 }));
    expect(loadResumePoint(7, 'episode', queue[2].id)?.pos).toBe(900);
    expect(loadRecents(7, 'series')).toEqual(['show']);
    expect(h.closes).toBe(1);
  });

  it('reports arriving after the player closed still store resume points, and close nothing', async () => {
    const { h, queue, cb } = await handedSeason();
    h.key('Escape');
    expect(h.lastStart.session.stopped).toBe(1);
    h.controller.dispose();
    cb.onProgress(report({ index: 0, pos: 300, duration: 1500 }));
    cb.onEnded(report({ index: 0, pos: 310, duration: 1500, exitCode: 0 }));
    expect(loadResumePoint(7, 'episode', queue[0].id)?.pos).toBe(310);
    expect(loadRecents(7, 'series')).toEqual(['show']);
    expect(h.closes).toBe(1);
  });

  it.each([
    { exitCode: 2, pos: 0.5, retry: true },
    { exitCode: 2, pos: 1, retry: false },
    { exitCode: 0, pos: 0, retry: false },
    { exitCode: null, pos: 0, retry: false },
  ])('ended with exit code $exitCode at $pos s: retry hint $retry', async ({ exitCode, pos, retry }) => {
    const { h, cb } = await handedSeason();
    cb.onEnded(report({ pos, exitCode }));
    expect(h.closes).toBe(retry ? 0 : 1);
    if (!retry) return;
    expect(h.state).toMatchObject({ external: false, status: withRetryHint(translate('stream_unavailable')) });
    h.key('Enter');
    await vi.advanceTimersByTimeAsync(400);
    expect(h.probes).toHaveLength(2);
    expect(h.starts).toHaveLength(2);
  });

  it('an end reported before the start call answered leaves no active session behind', async () => {
    const h = await open({ queue: [movie('Film')], available: true, probe: MKV_AC3, manualSessions: true });
    await vi.advanceTimersByTimeAsync(400);
    h.lastStart.callbacks.onEnded(report({ pos: 40, exitCode: 0 }));
    h.lastStart.answer(h.lastStart.session);
    await settle();
    expect(h.closes).toBe(1);
    h.controller.dispose();
    expect(h.lastStart.session.stopped).toBe(0);
  });

  it('a live channel whose external player ends closes the player, whatever the exit code', async () => {
    const h = await open({ queue: [channel('A')], available: true });
    h.runner.callbacks.onAudioUnsupported?.('ac-3');
    await vi.advanceTimersByTimeAsync(400);
    h.lastStart.callbacks.onEnded(report({ pos: 0, exitCode: 2 }));
    expect(h.closes).toBe(1);
  });

  it('keys go to the session: Escape and F stay ours; forwarded keys are suppressed only when sent', async () => {
    const { h } = await handedSeason();
    const session = h.lastStart.session;
    expect(h.key('k')).toBe(true);
    expect(h.key('ArrowUp')).toBe(true);
    expect(h.key('x')).toBe(false);
    // Tab walks the player's own controls and never reaches the session.
    expect(h.key('Tab')).toBe(false);
    expect(session.keys).toEqual(['k', 'ArrowUp', 'x']);
    expect(h.key('F')).toBe(true);
    await settle();
    expect(h.windowFull).toBe(true);
    expect(session.keys).toHaveLength(3);
    expect(h.state.idle).toBe(false); // keys do not show controls while external; the view shows the idle look
    h.key('Backspace');
    expect(session.stopped).toBe(1);
    expect(h.closes).toBe(1);
  });
});

describe('live channels in the external player', () => {
  async function handedLive(count = 3) {
    const queue = Array.from({ length: count }, (_, i) => channel(`C${i}`, i === 2 ? null : undefined));
    const h = await open({ queue, available: true });
    h.runner.callbacks.onAudioUnsupported?.('ac-3');
    await vi.advanceTimersByTimeAsync(400);
    return { h, queue, session: h.lastStart.session, cb: h.lastStart.callbacks };
  }

  it('zaps inside the session: no new session, the title follows, recents grow, a channel without address gets a message', async () => {
    const { h, queue, session, cb } = await handedLive();
    expect(h.state.status).toBeNull();
    expect(h.key('ArrowDown')).toBe(true);
    expect(session.loads).toEqual([{ url: queue[1].url, title: 'C1' }]);
    cb.onZap?.(1);
    expect(session.osds).toEqual([translate('stream_unavailable')]);
    cb.onZap?.(1);
    h.controller.step(-1);
    expect(h.state).toMatchObject({ displayIndex: 2, playIndex: 0 });
    expect(h.starts).toHaveLength(1);
    expect(h.runs).toHaveLength(1);
    expect(loadRecents(7, 'live').slice(0, 3)).toEqual([queue[2].id, queue[0].id, queue[1].id]);
    expect(h.controller.displayItem()?.name).toBe('C2');
  });

  it('reloads an ended stream after 1, 2, 4, 8 and 8 s, then gives up with a message', async () => {
    const { h, queue, session, cb } = await handedLive();
    const delays: number[] = [];
    for (let i = 0; i < 5; i += 1) {
      cb.onFile?.('eof');
      expect(session.osds.at(-1)).toBe(translate('player_reconnecting'));
      const before = session.loads.length;
      let waited = 0;
      while (session.loads.length === before && waited < 20_000) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      delays.push(waited);
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000, 8000]);
    expect(session.loads.every((l) => l.url === queue[0].url)).toBe(true);
    cb.onFile?.('eof');
    expect(session.osds.at(-1)).toBe(translate('stream_unavailable'));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(session.loads).toHaveLength(5);
    expect(h.starts).toHaveLength(1);
  });

  it('a stream loaded for more than 30 s starts its count afresh; "error" is not retried', async () => {
    const { session, cb } = await handedLive();
    for (let i = 0; i < 3; i += 1) {
      cb.onFile?.('eof');
      await vi.advanceTimersByTimeAsync(8000);
    }
    cb.onFile?.('loaded');
    await vi.advanceTimersByTimeAsync(31_000);
    cb.onFile?.('eof');
    await vi.advanceTimersByTimeAsync(999);
    expect(session.loads).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(session.loads).toHaveLength(4);

    cb.onFile?.('error');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(session.loads).toHaveLength(4);
    expect(session.osds.at(-1)).toBe(translate('stream_unavailable'));
  });

  it('a zap during a pending reload cancels it; reports after the item was left are ignored', async () => {
    const { h, queue, session, cb } = await handedLive();
    cb.onFile?.('eof');
    h.key('ArrowDown');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(session.loads).toEqual([{ url: queue[1].url, title: 'C1' }]);

    h.controller.dispose();
    expect(session.stopped).toBe(1);
    cb.onZap?.(1);
    cb.onFile?.('eof');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(session.loads).toHaveLength(1);
    expect(session.osds.filter((t) => t === translate('player_reconnecting'))).toHaveLength(1);
  });
});
