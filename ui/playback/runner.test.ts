import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseEngine, codecFromAppendError, decodedAudioBytes, isAudioCodecPlayable } from './codecs';
import type { EngineDrivers, HlsError, HlsOptions, MpegtsError, MpegtsMediaInfo, MpegtsOptions, MpegtsSource, TrackList } from './drivers';
import { REQUEST_CEILING_PER_MINUTE, runStreamWith, type RunnerLimits, type StreamCallbacks } from './runner';
import { loadPlaybackSettings, updatePlaybackSettings } from './settings';

// ---- scripted fakes -------------------------------------------------------

class FakeMedia extends EventTarget {
  src = '';
  readyState = 0;
  error: { code: number } | null = null;
  plays = 0;
  loads = 0;
  play() {
    this.plays += 1;
    return Promise.reject(new Error('autoplay refused'));
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  load() {
    this.loads += 1;
  }
  fire(type: string) {
    this.dispatchEvent(new Event(type));
  }
  fail(code: number) {
    this.error = { code };
    this.fire('error');
  }
}

class FakeHls {
  errorListener: (e: HlsError) => void = () => {};
  parsedListener: () => void = () => {};
  source = '';
  attached: unknown = null;
  recoveries = 0;
  swaps = 0;
  /** "recover" and "swap" calls in order. */
  repairs: string[] = [];
  destroyed = false;
  requestListener: () => void = () => {};
  tracksListener: () => void = () => {};
  trackList: TrackList = { audio: [], subtitles: [], audioSelected: -1, subtitleSelected: -1 };
  constructor(readonly options: HlsOptions) {}
  onRequest(l: () => void) {
    this.requestListener = l;
  }
  onTracks(l: () => void) {
    this.tracksListener = l;
  }
  tracks() {
    return this.trackList;
  }
  selectAudio(id: number) {
    this.trackList = { ...this.trackList, audioSelected: id };
  }
  selectSubtitle(id: number) {
    this.trackList = { ...this.trackList, subtitleSelected: id };
  }
  swapAudioCodec() {
    this.swaps += 1;
    this.repairs.push('swap');
  }
  onError(l: (e: HlsError) => void) {
    this.errorListener = l;
  }
  onManifestParsed(l: () => void) {
    this.parsedListener = l;
  }
  loadSource(url: string) {
    this.source = url;
  }
  attachMedia(m: unknown) {
    this.attached = m;
  }
  recoverMediaError() {
    this.recoveries += 1;
    this.repairs.push('recover');
  }
  destroy() {
    this.destroyed = true;
  }
  error(e: Partial<HlsError>) {
    this.errorListener({ fatal: true, media: false, details: 'levelLoadError', ...e });
  }
}

class FakeMpegts {
  errorListener: (e: MpegtsError) => void = () => {};
  infoListener: (i: MpegtsMediaInfo) => void = () => {};
  calls: string[] = [];
  constructor(
    readonly source: MpegtsSource,
    readonly options: MpegtsOptions,
  ) {}
  onError(l: (e: MpegtsError) => void) {
    this.errorListener = l;
  }
  onMediaInfo(l: (i: MpegtsMediaInfo) => void) {
    this.infoListener = l;
  }
  attachMediaElement() {
    this.calls.push('attach');
  }
  load() {
    this.calls.push('load');
  }
  play() {
    this.calls.push('play');
  }
  pause() {
    this.calls.push('pause');
    throw new Error('pause failed');
  }
  unload() {
    this.calls.push('unload');
  }
  detachMediaElement() {
    this.calls.push('detach');
  }
  destroy() {
    this.calls.push('destroy');
  }
  error(e: Partial<MpegtsError>) {
    this.errorListener({ media: false, details: 'NetworkException', ...e });
  }
}

interface Rig {
  media: FakeMedia;
  hls: FakeHls[];
  ts: FakeMpegts[];
  /** Engine kinds started, in order ("native" when the element got the source). */
  starts: string[];
  events: string[];
  callbacks: StreamCallbacks;
  drivers: EngineDrivers;
  run(url: string, live: boolean): ReturnType<typeof runStreamWith>;
}

// The reconnection and fall-back tables below run for minutes of fake time
// without a frame; their first-frame limit is out of the way. The watchdog's
// own table sets the real limits.
const PATIENT: RunnerLimits = { firstFrameLiveMs: 3_600_000, firstFrameVodMs: 3_600_000 };

function rig(support = { hls: true, mpegts: true }, limits: RunnerLimits = PATIENT): Rig {
  const media = new FakeMedia();
  const r: Rig = {
    media,
    hls: [],
    ts: [],
    starts: [],
    events: [],
    callbacks: {
      onError: (m) => r.events.push(`error:${m}`),
      onReconnecting: () => r.events.push('reconnecting'),
      onPlaying: () => r.events.push('playing'),
      onAudioUnsupported: (c) => r.events.push(`audio:${c}`),
    },
    drivers: {
      hls: {
        supported: () => support.hls,
        create: (o) => {
          const h = new FakeHls(o);
          r.hls.push(h);
          r.starts.push('hls');
          return h;
        },
      },
      mpegts: {
        supported: () => support.mpegts,
        create: (s, o) => {
          const t = new FakeMpegts(s, o);
          r.ts.push(t);
          r.starts.push('mpegts');
          return t;
        },
      },
    },
    run: (url, live) => runStreamWith(r.drivers, media as unknown as HTMLMediaElement, url, live, r.callbacks, limits),
  };
  // Record native starts: the runner sets the element's source.
  let src = '';
  Object.defineProperty(media, 'src', {
    get: () => src,
    set: (v: string) => {
      src = v;
      if (v) r.starts.push('native');
    },
  });
  return r;
}

const last = <T>(list: T[]) => list[list.length - 1];

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// ---- pure helpers ---------------------------------------------------------

describe('chooseEngine', () => {
  it.each([
    ['http://h/live/a/b/1.M3U8?token=x', true, 'hls'],
    ['http://h/list.m3u', false, 'hls'],
    ['http://h/live/a/b/1.ts', true, 'mpegts'],
    ['http://h/x.FLV?a=b.mp4', false, 'mpegts'],
    ['http://h/movie/a/b/1.mkv', false, 'native'],
    ['http://h/radio.aac', true, 'native'],
    ['http://h/play/12345', true, 'mpegts'],
    ['http://h/play/12345', false, 'native'],
    ['http://h/movie/a/b/1.avi', false, 'native'],
    ['http://h/movie/a/b/1.avi', true, 'mpegts'],
    // The query is cut, a fragment is not: the path no longer ends in .m3u8.
    ['http://h/s.m3u8#frag', true, 'mpegts'],
  ] as const)('%s live=%s → %s', (url, live, kind) => {
    expect(chooseEngine(url, live)).toBe(kind);
  });
});

describe('isAudioCodecPlayable', () => {
  it.each([
    ['', true, []],
    ['  ', true, []],
    [' MP3 ', true, ['audio/mpeg']],
    ['mp4a.40.2', true, ['audio/mp4; codecs="mp4a.40.2"']],
    ['AC-3', false, ['audio/mp4; codecs="ac-3"']],
  ] as const)('%j → %s', (codec, playable, asked) => {
    const types: string[] = [];
    const query = { isTypeSupported: (t: string) => (types.push(t), !t.includes('ac-3')) };
    expect(isAudioCodecPlayable(codec, query)).toBe(playable);
    expect(types).toEqual(asked);
  });

  it('answers false without Media Source Extensions or when the query throws', () => {
    expect(isAudioCodecPlayable('mp4a.40.2', undefined)).toBe(false);
    expect(
      isAudioCodecPlayable('mp4a.40.2', {
        isTypeSupported: () => {
          throw new Error('x');
        },
      }),
    ).toBe(false);
  });
});

describe('codecFromAppendError', () => {
  it.each([
    ["Failed to execute 'addSourceBuffer' on 'MediaSource': The type provided ('audio/mp4;codecs=\"ec-3\"') is unsupported.", 'ec-3'],
    ['ADDSOURCEBUFFER failed\nfor AUDIO/MP4; CODECS=AC-3 here', 'ac-3'],
    ['addSourceBuffer audio/x_y-1;  codecs="mp4a.40.2"', 'mp4a.40.2'],
    ['The type audio/mp4;codecs="ec-3" is unsupported', null],
    ['addSourceBuffer video/mp4;codecs="hvc1"', null],
    ['addSourceBuffer audio/mp4 codecs="ac-3"', null],
    ['', null],
    [undefined, null],
  ])('%j → %s', (text, codec) => {
    expect(codecFromAppendError(text)).toBe(codec);
  });
});

describe('decodedAudioBytes', () => {
  it('reads the counter where the element has it', () => {
    expect(decodedAudioBytes({ webkitAudioDecodedByteCount: 4096 })).toBe(4096);
    expect(decodedAudioBytes({})).toBeNull();
  });
});

// ---- the runner -------------------------------------------------------------

describe('runStream engine start', () => {
  it('gives each engine its options and starts HLS playback after the manifest', () => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    const h = r.hls[0];
    expect(h.options).toEqual({
      enableWorker: true,
      backBufferLength: 30,
      maxBufferLength: 30,
      fragLoadingMaxRetry: 4,
      manifestLoadingMaxRetry: 2,
    });
    expect([h.source, h.attached]).toEqual(['http://h/live/1.m3u8', r.media]);
    expect(r.media.plays).toBe(0);
    h.parsedListener();
    expect(r.media.plays).toBe(1);

    const m = rig();
    m.run('http://h/movie/1.FLV?x=1', false);
    expect(m.ts[0].source).toEqual({ type: 'flv', isLive: false, url: 'http://h/movie/1.FLV?x=1' });
    expect(m.ts[0].options).toEqual({ enableWorker: true, liveBufferLatencyChasing: false, lazyLoad: true, autoCleanupSourceBuffer: true });
    const l = rig();
    l.run('http://h/live/1.ts', true);
    expect(l.ts[0].source.type).toBe('mpegts');
    expect(l.ts[0].options.lazyLoad).toBe(false);
  });

  it('starts MPEG-TS playback only once the element can play', () => {
    const r = rig();
    r.run('http://h/live/1.ts', true);
    expect(r.ts[0].calls).toEqual(['attach', 'load']);
    expect(r.media.plays).toBe(0);
    r.media.fire('canplay');
    r.media.fire('canplay');
    expect(r.media.plays).toBe(1);

    const ready = rig();
    ready.media.readyState = 4;
    ready.run('http://h/live/1.ts', true);
    expect(ready.media.plays).toBe(1);
  });

  it('falls to the native path with the same URL when an engine cannot run', () => {
    const r = rig({ hls: false, mpegts: false });
    r.run('http://h/live/1.m3u8', true);
    expect(r.starts).toEqual(['native']);
    expect(r.media.src).toBe('http://h/live/1.m3u8');
    expect(r.media.plays).toBe(1);
  });
});

describe('runStream reconnection', () => {
  it('a live stream failing six times without playing: five reconnections at 2, 4, 8, 16, 16 s, then one error', () => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    for (let failure = 0; failure < 6; failure++) {
      last(r.hls).error({ details: 'manifestLoadError', responseCode: 404 });
      vi.advanceTimersByTime(60_000);
    }
    expect(r.events).toEqual([...Array(5).fill('reconnecting'), 'error:This stream is not available right now.']);
    expect(r.hls).toHaveLength(6);
    expect(r.hls.slice(0, 5).every((h) => h.destroyed)).toBe(true);
    expect(last(r.hls).destroyed).toBe(false);
  });

  it('waits exactly 2, 4, 8, 16 and 16 seconds', () => {
    const r = rig();
    r.run('http://h/live/1.ts', true);
    for (const seconds of [2, 4, 8, 16, 16]) {
      const before = r.ts.length;
      last(r.ts).error({ details: 'NetworkTimeout' });
      vi.advanceTimersByTime(seconds * 1000 - 1);
      expect(r.ts.length).toBe(before);
      vi.advanceTimersByTime(1);
      expect(r.ts.length).toBe(before + 1);
    }
    last(r.ts).error({ details: 'NetworkTimeout' });
    expect(last(r.events)).toBe('error:Playback failed: NetworkTimeout');
  });

  it('"playing" gives a recovered stream its full five attempts again', () => {
    const r = rig();
    r.run('http://h/live/1.ts', true);
    for (let i = 0; i < 4; i++) {
      last(r.ts).error({ details: 'HttpStatusCodeInvalid' });
      vi.advanceTimersByTime(16_000);
    }
    r.media.fire('playing');
    const t0 = Date.now();
    last(r.ts).error({ details: 'HttpStatusCodeInvalid' });
    vi.advanceTimersByTime(2000);
    expect(Date.now() - t0).toBe(2000);
    expect(r.ts).toHaveLength(6);
    for (let i = 0; i < 4; i++) {
      last(r.ts).error({ details: 'HttpStatusCodeInvalid' });
      vi.advanceTimersByTime(16_000);
    }
    last(r.ts).error({ details: 'HttpStatusCodeInvalid' });
    expect(r.events.filter((e) => e === 'reconnecting')).toHaveLength(9);
    expect(r.events.slice(4, 5)).toEqual(['playing']);
    expect(last(r.events)).toBe('error:This stream is not available right now.');
  });

  it.each([
    ['native network error', 'http://h/movie/1.mp4', (r: Rig) => r.media.fail(2), 'This stream is not available right now.'],
    [
      'HLS without HTTP code',
      'http://h/movie/1.m3u8',
      (r: Rig) => r.hls[0].error({ details: 'fragParsingError' }),
      'Playback failed: fragParsingError',
    ],
    [
      'MPEG-TS HTTP status',
      'http://h/movie/1.ts',
      (r: Rig) => r.ts[0].error({ details: 'HttpStatusCodeInvalid' }),
      'This stream is not available right now.',
    ],
  ])('a movie never reconnects (%s)', (_name, url, failIt, message) => {
    const r = rig();
    r.run(url, false);
    failIt(r);
    vi.advanceTimersByTime(60_000);
    expect(r.events).toEqual([`error:${message}`]);
    expect(r.starts).toHaveLength(1);
  });

  it('after the final error the runner stays inert', () => {
    const r = rig();
    r.run('http://h/movie/1.mp4', false);
    r.media.fail(2);
    r.media.fail(4);
    expect(r.events).toEqual(['error:This stream is not available right now.']);
  });
});

describe('runStream fallback', () => {
  it('HLS that is really MPEG-TS switches once; a later media error never switches back', () => {
    const live = rig();
    live.run('http://h/live/1.m3u8', true);
    live.hls[0].error({ details: 'manifestParsingError' });
    expect(live.starts).toEqual(['hls', 'mpegts']);
    expect(live.hls[0].destroyed).toBe(true);
    live.ts[0].error({ media: true, details: 'MediaMSEError', message: 'decode' });
    expect(live.events).toEqual(['reconnecting']);
    vi.advanceTimersByTime(2000);
    expect(live.starts).toEqual(['hls', 'mpegts', 'mpegts']);

    const movie = rig();
    movie.run('http://h/movie/1.m3u8', false);
    movie.hls[0].error({ details: 'manifestParsingError' });
    movie.ts[0].error({ media: true, details: 'MediaMSEError' });
    expect(movie.starts).toEqual(['hls', 'mpegts']);
    expect(movie.events).toEqual(['error:This device cannot play this video format.']);
  });

  it('MPEG-TS media error switches to HLS once; an unparsable manifest then reconnects as HLS', () => {
    const r = rig();
    r.run('http://h/live/1.ts', true);
    r.ts[0].error({ media: true, details: 'MediaFormatError', message: 'bad packet' });
    expect(r.starts).toEqual(['mpegts', 'hls']);
    expect(r.ts[0].calls).toEqual(['attach', 'load', 'pause', 'unload', 'detach', 'destroy']);
    r.hls[0].error({ details: 'manifestParsingError' });
    vi.advanceTimersByTime(2000);
    expect(r.starts).toEqual(['mpegts', 'hls', 'hls']);
  });

  it.each([
    [3, 'decode'],
    [4, 'source not supported'],
  ])('native error %i (%s): a live stream moves to MPEG-TS, a movie fails at once', (code) => {
    const live = rig();
    live.run('http://h/live/1.mp4', true);
    live.media.fail(code);
    expect(live.starts).toEqual(['native', 'mpegts']);
    expect(live.media.src).toBe('');
    expect(live.media.loads).toBe(1);
    // The element's later network error belongs to the MPEG-TS path now: it reconnects as MPEG-TS.
    live.media.fail(2);
    expect(live.events).toEqual(['reconnecting']);
    vi.advanceTimersByTime(2000);
    expect(live.starts).toEqual(['native', 'mpegts', 'mpegts']);

    const movie = rig();
    movie.run('http://h/movie/1.mp4', false);
    movie.media.fail(code);
    expect(movie.events).toEqual(['error:This device cannot play this video format.']);
  });

  it('a live native stream after its fallback gets codec_unsupported at once', () => {
    const r = rig({ hls: true, mpegts: false });
    r.run('http://h/live/1.mp4', true);
    r.media.fail(3);
    expect(r.starts).toEqual(['native', 'native']);
    r.media.fail(3);
    expect(r.events).toEqual(['error:This device cannot play this video format.']);
  });
});

describe('runStream audio codecs', () => {
  const withMse = (supported: (t: string) => boolean) => {
    vi.stubGlobal('MediaSource', { isTypeSupported: supported });
  };
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('reports an undecodable MPEG-TS audio codec once and keeps the picture going', () => {
    withMse((t) => !t.includes('ac-3'));
    const r = rig();
    r.run('http://h/live/1.ts', true);
    r.ts[0].infoListener({ hasAudio: true, audioCodec: 'AC-3' });
    r.ts[0].infoListener({ hasAudio: true, audioCodec: 'ac-3' });
    r.ts[0].error({ media: true, details: 'MediaMSEError', message: 'addSourceBuffer failed: audio/mp4;codecs="ac-3"' });
    r.ts[0].error({ media: true, details: 'MediaMSEError', message: 'another media error' });
    vi.advanceTimersByTime(60_000);
    expect(r.events).toEqual(['audio:ac-3']);
    expect(r.starts).toEqual(['mpegts']);
  });

  it('takes the codec from a refused source buffer when media information named none', () => {
    withMse(() => true);
    const r = rig();
    r.run('http://h/live/1.ts', true);
    r.ts[0].infoListener({ hasAudio: true, audioCodec: 'mp4a.40.2' });
    r.ts[0].infoListener({ hasAudio: false, audioCodec: 'ac-3' });
    r.ts[0].error({
      media: true,
      details: 'MediaMSEError',
      message: "Failed to execute 'addSourceBuffer' on 'MediaSource': audio/mp4; codecs=\"EC-3\"",
    });
    expect(r.events).toEqual(['audio:ec-3']);
  });
});

describe('runStream destroy', () => {
  it('during a back-off wait: no restart and no callback afterwards', () => {
    const r = rig();
    const handle = r.run('http://h/live/1.m3u8', true);
    const first = r.hls[0];
    first.error({ details: 'levelLoadError', responseCode: 503 });
    handle.destroy();
    vi.advanceTimersByTime(120_000);
    first.error({ details: 'levelLoadError', responseCode: 503 });
    r.media.fire('playing');
    expect(r.hls).toHaveLength(1);
    expect(first.destroyed).toBe(true);
    expect(r.events).toEqual(['reconnecting']);
    handle.destroy();
  });

  it('silences audio reports, errors and playing of a running engine', () => {
    vi.stubGlobal('MediaSource', { isTypeSupported: () => false });
    const r = rig();
    const handle = r.run('http://h/live/1.ts', true);
    const ts = r.ts[0];
    handle.destroy();
    ts.infoListener({ hasAudio: true, audioCodec: 'ac-3' });
    ts.error({ media: true, details: 'MediaMSEError' });
    r.media.fire('canplay');
    r.media.fire('playing');
    expect(r.events).toEqual([]);
    expect(r.media.plays).toBe(0);
    expect(ts.calls.slice(-4)).toEqual(['pause', 'unload', 'detach', 'destroy']);
    vi.unstubAllGlobals();
  });
});

describe('runStream refused codecs', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });
  const CODEC = 'error:This device cannot play this video format.';

  it.each([
    ['manifestIncompatibleCodecsError', true],
    ['bufferAddCodecError', true],
    ['bufferIncompatibleCodecsError', false],
  ])('HLS %s (media=%s) ends in codec_unsupported at once: no recovery, fall-back or reconnection', (details, media) => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    r.hls[0].error({ details, media, message: 'Failed to execute \'addSourceBuffer\': video/mp4;codecs="hvc1.1.6.L93.B0"' });
    vi.advanceTimersByTime(60_000);
    expect(r.events).toEqual([CODEC]);
    expect(r.starts).toEqual(['hls']);
    expect(r.hls[0].recoveries).toBe(0);
  });

  it('MPEG-TS media information with a video codec the view refuses ends in codec_unsupported before any buffer', () => {
    const asked: string[] = [];
    vi.stubGlobal('MediaSource', { isTypeSupported: (t: string) => (asked.push(t), !t.includes('hvc1')) });
    const r = rig();
    r.run('http://h/live/1.ts', true);
    r.ts[0].infoListener({ hasAudio: true, audioCodec: 'mp4a.40.2', hasVideo: true, videoCodec: 'avc1.64001f' });
    expect(r.events).toEqual([]);
    r.ts[0].infoListener({ hasAudio: true, audioCodec: 'mp4a.40.2', hasVideo: true, videoCodec: 'hvc1.1.6.L93.B0' });
    // Inert after the final error: a later media error neither switches nor reconnects.
    r.ts[0].error({ media: true, details: 'MediaMSEError' });
    vi.advanceTimersByTime(60_000);
    expect(r.events).toEqual([CODEC]);
    expect(r.starts).toEqual(['mpegts']);
    expect(asked).toContain('video/mp4; codecs="hvc1.1.6.L93.B0"');
  });

  it.each([
    ['FormatUnsupported', 'error:This stream is not available right now.'],
    ['FormatError', 'error:This stream is not available right now.'],
    ['CodecUnsupported', CODEC],
  ])('MPEG-TS media error %s after the fall-back is final at once: no reconnection', (details, message) => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    r.hls[0].error({ details: 'manifestParsingError' });
    r.ts[0].error({ media: true, details, message: 'Non MPEG-TS/FLV, Unsupported media type!' });
    vi.advanceTimersByTime(60_000);
    expect(r.events).toEqual([message]);
    expect(r.starts).toEqual(['hls', 'mpegts']);
  });

  it('an MPEG-TS refusal to add a video source buffer is codec_unsupported, not a switch to HLS', () => {
    vi.stubGlobal('MediaSource', { isTypeSupported: () => true });
    const r = rig();
    r.run('http://h/live/1.ts', true);
    r.ts[0].error({
      media: true,
      details: 'MediaMSEError',
      message:
        "Failed to execute 'addSourceBuffer' on 'MediaSource': The type provided ('video/mp4;codecs=\"hvc1.1.6.L93.B0\"') is unsupported.",
    });
    expect(r.events).toEqual([CODEC]);
    expect(r.starts).toEqual(['mpegts']);
  });
});

describe('runStream media recovery budget', () => {
  // Times (s since start) of fatal HLS media errors → the engine's repairs, then
  // what the runner did. Two recoveries within 30 s are allowed (plain, then
  // with the audio codec swapped); the third is a failure of the engine.
  it.each([
    ['one error', [0], ['recover'], []],
    ['two errors', [0, 5], ['recover', 'swap', 'recover'], []],
    ['three within the window: live reconnects', [0, 5, 10], ['recover', 'swap', 'recover'], ['reconnecting']],
    ['the first has left the window', [0, 5, 31], ['recover', 'swap', 'recover', 'swap', 'recover'], []],
    ['spread out', [0, 31, 62, 93], ['recover', 'recover', 'recover', 'recover'], []],
  ])('%s', (_name, times, repairs, events) => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    let now = 0;
    for (const t of times) {
      vi.advanceTimersByTime((t - now) * 1000);
      now = t;
      r.hls[0].error({ media: true, details: 'bufferStalledError' });
    }
    expect(r.hls[0].repairs).toEqual(repairs);
    expect(r.events).toEqual(events);
  });

  it('a live HEVC-like storm costs at most 3 engine errors per start and ends in codec_unsupported after the reconnections', () => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    for (let attempt = 0; attempt < 6; attempt++) {
      for (let i = 0; i < 3; i++) last(r.hls).error({ media: true, details: 'fragParsingError' });
      vi.advanceTimersByTime(16_000);
    }
    expect(r.hls).toHaveLength(6);
    expect(r.hls.every((h) => h.recoveries === 2)).toBe(true);
    expect(r.events).toEqual([...Array(5).fill('reconnecting'), 'error:This device cannot play this video format.']);
  });

  it('a movie whose recovery is exhausted gets codec_unsupported at once', () => {
    const r = rig();
    r.run('http://h/movie/1.m3u8', false);
    for (let i = 0; i < 3; i++) r.hls[0].error({ media: true, details: 'bufferAppendError' });
    expect(r.events).toEqual(['error:This device cannot play this video format.']);
  });

  it("the element's own decode error on the HLS path draws on the same budget", () => {
    const r = rig();
    r.run('http://h/movie/1.m3u8', false);
    r.media.fail(3);
    r.hls[0].error({ media: true, details: 'bufferAppendError' });
    expect(r.hls[0].repairs).toEqual(['recover', 'swap', 'recover']);
    r.media.fail(3);
    expect(r.events).toEqual(['error:This device cannot play this video format.']);
  });
});

describe('runStream first-frame watchdog', () => {
  const LIMITS: RunnerLimits = { firstFrameLiveMs: 12_000, firstFrameVodMs: 20_000 };
  const UNAVAILABLE = 'error:This stream is not available right now.';
  const CODEC = 'error:This device cannot play this video format.';
  // url, live, element readyState when the limit passes → engines started and events.
  it.each([
    ['live HLS, nothing arrived', 'http://h/live/1.m3u8', true, 0, 12_000, ['hls'], [UNAVAILABLE]],
    ['live MPEG-TS, nothing arrived', 'http://h/live/1.ts', true, 0, 12_000, ['mpegts'], [UNAVAILABLE]],
    ['movie, nothing arrived', 'http://h/movie/1.mp4', false, 0, 20_000, ['native'], [UNAVAILABLE]],
    ['live HLS understood but no frame', 'http://h/live/1.m3u8', true, 1, 12_000, ['hls'], [CODEC]],
    ['live MPEG-TS understood but no frame: falls back first', 'http://h/live/1.ts', true, 1, 12_000, ['mpegts', 'hls'], []],
    ['movie understood but no frame', 'http://h/movie/1.mp4', false, 1, 20_000, ['native'], [CODEC]],
  ])('%s', (_name, url, live, readyState, limit, starts, events) => {
    const r = rig(undefined, LIMITS);
    r.run(url, live);
    r.media.readyState = readyState;
    vi.advanceTimersByTime(limit - 1);
    expect(r.events).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(r.starts).toEqual(starts);
    expect(r.events).toEqual(events);
  });

  // The limits the user chose on the settings screen, stored and read back as
  // the player does for each stream, are the ones the watchdog counts.
  it.each([
    ['a live channel, 6 s chosen', { firstFrameLiveMs: 6000 }, 'http://h/live/1.m3u8', true, 6000],
    ['a live channel, 60 s chosen', { firstFrameLiveMs: 60_000 }, 'http://h/live/1.ts', true, 60_000],
    ['a movie, 30 s chosen', { firstFrameVodMs: 30_000 }, 'http://h/movie/1.mp4', false, 30_000],
    ['a movie, nothing chosen', {}, 'http://h/movie/1.mp4', false, 20_000],
  ])('%s: the stored limit is the one that fails the stream', (_name, chosen, url, live, limit) => {
    const stored = new Map<string, string>();
    const storage = { getItem: (k: string) => stored.get(k) ?? null, setItem: (k: string, v: string) => void stored.set(k, v) };
    updatePlaybackSettings(chosen, storage);
    const { firstFrameLiveMs, firstFrameVodMs } = loadPlaybackSettings(storage);
    const r = rig(undefined, { firstFrameLiveMs, firstFrameVodMs });
    r.run(url, live);
    vi.advanceTimersByTime(limit - 1);
    expect(r.events).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(r.events).toEqual([UNAVAILABLE]);
  });

  it('the fall-back engine gets its own limit, then the stream fails', () => {
    const r = rig(undefined, LIMITS);
    r.run('http://h/live/1.ts', true);
    r.media.readyState = 1;
    vi.advanceTimersByTime(12_000);
    vi.advanceTimersByTime(11_999);
    expect(r.events).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(r.events).toEqual([CODEC]);
  });

  it('"playing" disarms it; after it each reconnection start has its own limit, which uses up an attempt; destroy silences it', () => {
    const r = rig(undefined, LIMITS);
    r.run('http://h/live/1.m3u8', true);
    r.media.fire('playing');
    vi.advanceTimersByTime(60_000);
    expect(r.events).toEqual(['playing']);
    r.hls[0].error({ details: 'levelLoadError', responseCode: 404 });
    // The reconnection starts a fresh engine 2 s later, which has 12 s to show a frame.
    vi.advanceTimersByTime(2000 + 11_999);
    expect(r.hls).toHaveLength(2);
    expect(r.events).toEqual(['playing', 'reconnecting']);
    vi.advanceTimersByTime(1);
    expect(r.events).toEqual(['playing', 'reconnecting', 'reconnecting']);
    // Attempts 2 to 5 time out the same way (4, 8, 16, 16 s back-off, 12 s each), then the message.
    vi.advanceTimersByTime(4000 + 12_000 + 8000 + 12_000 + 16_000 + 12_000 + 16_000 + 12_000);
    expect(r.events).toEqual(['playing', ...Array(5).fill('reconnecting'), UNAVAILABLE]);
    expect(r.hls).toHaveLength(6);

    const d = rig(undefined, LIMITS);
    d.run('http://h/live/1.ts', true).destroy();
    vi.advanceTimersByTime(60_000);
    expect(d.events).toEqual([]);
  });

  it('a stream that fails before any frame gets one limit across its reconnections; the pending one is cancelled', () => {
    const r = rig(undefined, LIMITS);
    r.run('http://h/live/1.ts', true);
    // A web page where the stream should be: each engine start ends early (0, 2 and 6 s).
    for (const wait of [2000, 4000]) {
      last(r.ts).error({ details: 'UnrecoverableEarlyEof' });
      vi.advanceTimersByTime(wait);
    }
    last(r.ts).error({ details: 'UnrecoverableEarlyEof' });
    vi.advanceTimersByTime(6000 - 1);
    expect(r.events).toEqual(['reconnecting', 'reconnecting', 'reconnecting']);
    vi.advanceTimersByTime(1);
    expect(r.events).toEqual(['reconnecting', 'reconnecting', 'reconnecting', UNAVAILABLE]);
    vi.advanceTimersByTime(60_000);
    expect(r.ts).toHaveLength(3);
  });
});

describe('runStream request ceiling', () => {
  it(`allows ${REQUEST_CEILING_PER_MINUTE} requests in a minute; the next stops the engine and reconnects after the back-off`, () => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    for (let i = 0; i < REQUEST_CEILING_PER_MINUTE; i++) r.hls[0].requestListener();
    expect(r.hls[0].destroyed).toBe(false);
    r.hls[0].requestListener();
    expect(r.hls[0].destroyed).toBe(true);
    expect(r.events).toEqual(['reconnecting']);
  });

  it('counts only the last 60 seconds, and a movie past the ceiling fails', () => {
    const r = rig();
    r.run('http://h/live/1.m3u8', true);
    for (let i = 0; i < 4 * REQUEST_CEILING_PER_MINUTE; i++) {
      r.hls[0].requestListener();
      vi.advanceTimersByTime(Math.ceil(60_000 / REQUEST_CEILING_PER_MINUTE));
    }
    expect(r.hls[0].destroyed).toBe(false);

    const movie = rig();
    movie.run('http://h/movie/1.m3u8', false);
    for (let i = 0; i <= REQUEST_CEILING_PER_MINUTE; i++) movie.hls[0].requestListener();
    expect(movie.events).toEqual(['error:This stream is not available right now.']);
  });
});

describe('runStream tracks', () => {
  it("exposes the HLS engine's renditions, forwards choices and reports changes", () => {
    const r = rig();
    const changes: number[] = [];
    r.callbacks.onTracks = () => changes.push(1);
    const handle = r.run('http://h/live/1.m3u8', true);
    r.hls[0].trackList = {
      audio: [
        { id: 0, lang: 'en', name: 'English' },
        { id: 1, lang: 'de', name: 'Deutsch' },
      ],
      subtitles: [{ id: 0, lang: 'en', name: 'English' }],
      audioSelected: 0,
      subtitleSelected: -1,
    };
    r.hls[0].tracksListener();
    expect(changes).toHaveLength(1);
    handle.selectAudio?.(1);
    handle.selectSubtitle?.(0);
    expect(handle.tracks?.()).toMatchObject({ audioSelected: 1, subtitleSelected: 0 });
    handle.destroy();
    expect(handle.tracks?.()).toBeNull();
  });
});
