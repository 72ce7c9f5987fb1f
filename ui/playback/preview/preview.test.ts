// The preview pane's logic with fake timers, a scripted stream runner and a
// media element stand-in: run order, the sound note, the silence check, and the
// debounced now/next request.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatalogItem, XtreamSource } from '../../content/catalog';
import type { EpgListing } from '../../content/epg';
import type { StreamCallbacks } from '../runner';
import { LivePreviewModel, progressPercent, type PreviewDeps } from './preview';

class FakeMedia extends EventTarget {
  volume = 1;
  muted = false;
  currentTime = 0;
  paused = false;
  audioBytes: number | null = 0;
}

interface Run {
  url: string;
  live: boolean;
  callbacks: StreamCallbacks;
}

const channel = (id: string, extra: Partial<CatalogItem> = {}): CatalogItem => ({
  id,
  kind: 'live',
  name: `Channel ${id}`,
  url: `http://p/live/u/p/${id}.m3u8`,
  ...extra,
});
const XTREAM: XtreamSource = { type: 'xtream', serverUrl: 'http://p', username: 'u', password: 'p' };
const listing = (title: string, startMs: number, endMs: number): EpgListing => ({ title, startMs, endMs });

function setup(
  opts: {
    external?: boolean;
    epg?: (id: string) => Promise<EpgListing[]>;
    full?: (playlistId: string | number, c: CatalogItem) => Promise<EpgListing[] | null>;
  } = {},
) {
  const log: string[] = [];
  const runs: Run[] = [];
  const guideAsked: string[] = [];
  const deps: PreviewDeps = {
    runStream(media, url, live, callbacks) {
      log.push(`start ${url}`);
      runs.push({ url, live, callbacks });
      return { destroy: () => log.push(`destroy ${url}`) };
    },
    decodedAudioBytes: (media) => (media as unknown as FakeMedia).audioBytes,
    isExternalPlayerAvailable: () => Promise.resolve(opts.external ?? true),
    loadPreferences: () => ({ volume: 0.4, muted: true }),
    shortEpg(source, id) {
      guideAsked.push(`${source.username}:${id}`);
      return opts.epg
        ? opts.epg(id)
        : Promise.resolve([listing(`now on ${id}`, 0, 1), listing(`next on ${id}`, 1, 2), listing('later', 2, 3)]);
    },
    translate: (key) => `<${key}>`,
  };
  const full = opts.full;
  if (full)
    deps.fullGuide = (playlistId, c) => {
      guideAsked.push(`full ${playlistId}:${c.id}`);
      return full(playlistId, c);
    };
  const model = new LivePreviewModel(deps);
  const media = new FakeMedia();
  const element = media as unknown as HTMLMediaElement;
  const play = (c: CatalogItem | null, stopped = false) => model.play(element, c, stopped);
  return { model, media, element, play, log, runs, guideAsked, view: () => model.getView() };
}

/** Lets promise callbacks run without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('playback runs', () => {
  it("destroys the previous channel's runner before starting the next, and ignores its late callbacks", () => {
    const t = setup();
    t.play(channel('1'));
    t.play(channel('2'));
    expect(t.log).toEqual(['start http://p/live/u/p/1.m3u8', 'destroy http://p/live/u/p/1.m3u8', 'start http://p/live/u/p/2.m3u8']);
    expect(t.runs.map((r) => r.live)).toEqual([true, true]);
    t.runs[0].callbacks.onError('<old failure>');
    t.runs[0].callbacks.onPlaying?.();
    expect(t.view()).toMatchObject({ error: null, busy: true });
  });

  it('plays nothing while stopped or without a channel, and the selected channel again once cleared', () => {
    const t = setup();
    t.play(null);
    t.play(channel('1'), true);
    expect(t.log).toEqual([]);
    t.play(channel('1'), false);
    t.play(channel('1'), true);
    t.play(channel('1'), false);
    expect(t.log).toEqual(['start http://p/live/u/p/1.m3u8', 'destroy http://p/live/u/p/1.m3u8', 'start http://p/live/u/p/1.m3u8']);
    t.model.dispose();
    expect(t.log.at(-1)).toBe('destroy http://p/live/u/p/1.m3u8');
  });

  it("applies the stored volume and mute, and follows the runner's callbacks", () => {
    const t = setup();
    t.play(channel('1'));
    expect([t.media.volume, t.media.muted]).toEqual([0.4, true]);
    expect(t.view()).toMatchObject({ busy: true, error: null });
    const cb = t.runs[0].callbacks;
    cb.onPlaying?.();
    expect(t.view()).toMatchObject({ busy: false, error: null });
    cb.onReconnecting?.();
    expect(t.view()).toMatchObject({ busy: true, error: null });
    cb.onError('<stream_unavailable>');
    expect(t.view()).toMatchObject({ busy: false, error: '<stream_unavailable>' });
    // The final error stays while the player opens, and goes when it closes again.
    t.play(channel('1'), true);
    expect(t.view().error).toBe('<stream_unavailable>');
    t.play(channel('1'), false);
    expect(t.view()).toMatchObject({ busy: true, error: null });
  });

  it('drops the spinner with its run: opening the player, clearing the channel or disposing while loading', () => {
    for (const stop of [
      (t: ReturnType<typeof setup>) => t.play(channel('1'), true),
      (t: ReturnType<typeof setup>) => t.play(null),
      (t: ReturnType<typeof setup>) => t.model.dispose(),
    ]) {
      const t = setup();
      t.play(channel('1'));
      t.runs[0].callbacks.onReconnecting?.();
      expect(t.view().busy).toBe(true);
      stop(t);
      expect(t.log.at(-1)).toBe('destroy http://p/live/u/p/1.m3u8');
      expect(t.view()).toMatchObject({ busy: false, error: null });
    }
  });

  it('shows "stream unavailable" for a channel without address and starts nothing', () => {
    const t = setup();
    t.play(channel('1', { url: undefined }));
    expect(t.log).toEqual([]);
    expect(t.view().error).toBe('<stream_unavailable>');
    t.play(channel('2'));
    expect(t.view()).toMatchObject({ error: null, busy: true });
  });
});

describe('sound that plays only in full screen', () => {
  it.each([
    { external: true, note: true },
    { external: false, note: false },
  ])('undecodable audio with the external player available=$external: note $note', async ({ external, note }) => {
    const t = setup({ external });
    t.play(channel('1', { url: 'http://p/live/u/p/1.ts' }));
    t.runs[0].callbacks.onAudioUnsupported?.('ac-3');
    await settle();
    expect(t.view().soundNote).toBe(note);
    // A new selection clears the note.
    t.play(channel('2'));
    expect(t.view().soundNote).toBe(false);
  });

  it('does not show the note when the selection changed while the host was asked', async () => {
    const t = setup();
    t.play(channel('1'));
    t.runs[0].callbacks.onAudioUnsupported?.('ac-3');
    t.play(channel('2'));
    await settle();
    expect(t.view().soundNote).toBe(false);
  });

  it.each([
    { what: 'silent, 2 s in, playing', bytes: 0, time: 2, paused: false, note: true },
    { what: 'silent but under 2 s', bytes: 0, time: 1.9, paused: false, note: false },
    { what: 'silent but paused', bytes: 0, time: 5, paused: true, note: false },
    { what: 'sound decoded', bytes: 4096, time: 5, paused: false, note: false },
    { what: 'no counter in this web view', bytes: null, time: 5, paused: false, note: false },
  ])('checks the decoded sound 6 s after the first "playing": $what', async ({ bytes, time, paused, note }) => {
    const t = setup();
    t.play(channel('1'));
    t.media.dispatchEvent(new Event('playing'));
    Object.assign(t.media, { audioBytes: bytes, currentTime: time, paused });
    await vi.advanceTimersByTimeAsync(5999);
    expect(t.view().soundNote).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.view().soundNote).toBe(note);
  });

  it('measures from the first "playing" only, and not for a channel left before the 6 s', async () => {
    const t = setup();
    t.play(channel('1'));
    t.media.dispatchEvent(new Event('playing'));
    await vi.advanceTimersByTimeAsync(4000);
    // A later "playing" (after a reconnection) does not restart the wait.
    t.media.dispatchEvent(new Event('playing'));
    Object.assign(t.media, { audioBytes: 0, currentTime: 4 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.view().soundNote).toBe(true);

    t.play(channel('2'));
    t.media.dispatchEvent(new Event('playing'));
    await vi.advanceTimersByTimeAsync(3000);
    t.play(channel('3'));
    await vi.advanceTimersByTimeAsync(10000);
    expect(t.view().soundNote).toBe(false);
  });
});

describe('now and next', () => {
  it('asks nothing for an M3U playlist or without a channel', async () => {
    const t = setup();
    t.model.guide(channel('1'), undefined);
    t.model.guide(null, XTREAM);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.guideAsked).toEqual([]);
    expect(t.view().listings).toEqual([]);
  });

  it('asks only for the channel that stayed selected for 300 ms, and shows two entries', async () => {
    const t = setup();
    for (const id of ['1', '2', '3']) {
      t.model.guide(channel(id), XTREAM);
      await vi.advanceTimersByTimeAsync(299);
    }
    expect(t.guideAsked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.guideAsked).toEqual(['u:3']);
    expect(t.view().listings.map((l) => l.title)).toEqual(['now on 3', 'next on 3']);
    // The next selection empties the list at once.
    t.model.guide(channel('4'), XTREAM);
    expect(t.view().listings).toEqual([]);
  });

  it('ignores a late answer for a channel no longer selected, and a failure leaves the list empty', async () => {
    const pending = new Map<string, (l: EpgListing[]) => void>();
    const t = setup({
      epg: (id) => (id === 'bad' ? Promise.reject(new Error('timeout')) : new Promise((resolve) => pending.set(id, resolve))),
    });
    t.model.guide(channel('1'), XTREAM);
    await vi.advanceTimersByTimeAsync(300);
    t.model.guide(channel('bad'), XTREAM);
    pending.get('1')!([listing('stale', 0, 1)]);
    await vi.advanceTimersByTimeAsync(300);
    expect(t.guideAsked).toEqual(['u:1', 'u:bad']);
    expect(t.view().listings).toEqual([]);
  });
});

describe('now and next from the full guide', () => {
  const FULL = (title: string) => Promise.resolve([listing(`${title} now`, 0, 1), listing(`${title} next`, 1, 2), listing('later', 2, 3)]);

  it.each([
    {
      what: 'Xtream with a full guide: the full guide only',
      source: XTREAM,
      full: () => FULL('full'),
      asked: ['full 7:1'],
      shown: ['full now', 'full next'],
    },
    {
      what: 'Xtream, channel not in it: the short guide',
      source: XTREAM,
      full: () => Promise.resolve(null),
      asked: ['full 7:1', 'u:1'],
      shown: ['now on 1', 'next on 1'],
    },
    {
      what: 'Xtream, host failure: the short guide',
      source: XTREAM,
      full: () => Promise.reject(new Error('x')),
      asked: ['full 7:1', 'u:1'],
      shown: ['now on 1', 'next on 1'],
    },
    { what: 'M3U with a full guide', source: undefined, full: () => FULL('m3u'), asked: ['full 7:1'], shown: ['m3u now', 'm3u next'] },
    { what: 'M3U without one: nothing', source: undefined, full: () => Promise.resolve(null), asked: ['full 7:1'], shown: [] },
  ])('$what', async ({ source, full, asked, shown }) => {
    const t = setup({ full });
    t.model.guide(channel('1'), source, 7);
    await vi.advanceTimersByTimeAsync(300);
    expect(t.guideAsked).toEqual(asked);
    expect(t.view().listings.map((l) => l.title)).toEqual(shown);
  });

  it('ignores a late full-guide answer for a channel no longer selected', async () => {
    const pending: ((l: EpgListing[] | null) => void)[] = [];
    const t = setup({ full: () => new Promise((resolve) => pending.push(resolve)) });
    t.model.guide(channel('1'), XTREAM, 7);
    await vi.advanceTimersByTimeAsync(300);
    t.model.guide(channel('2'), undefined, null);
    pending[0](null);
    await settle();
    expect(t.guideAsked).toEqual(['full 7:1']);
    expect(t.view().listings).toEqual([]);
  });
});

describe('progress of the current programme', () => {
  it.each([
    { what: 'half way', start: 1000, end: 3000, now: 2000, pct: 50 },
    { what: 'not started', start: 5000, end: 9000, now: 2000, pct: 0 },
    { what: 'over', start: 0, end: 1000, now: 2000, pct: 100 },
    { what: 'zero length, at its start', start: 2000, end: 2000, now: 2000, pct: 0 },
  ])('$what → $pct %', ({ start, end, now, pct }) => {
    expect(progressPercent(listing('x', start, end), now)).toBe(pct);
  });
});
