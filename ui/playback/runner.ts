// The stream runner: plays one stream address on one media element through
// one of three paths (HLS engine, MPEG-TS/FLV engine, the element itself),
// switches path at most once when the first cannot handle the stream, and
// reconnects live streams with back-off. It shows nothing: it reports to its
// owner through `StreamCallbacks`. Everything runs on the page's one thread;
// the destroyed flag is the only guard needed against late events and timers.
//
// No stream may stay silently dead or hammer its server: a codec the web view
// refuses ends in `codec_unsupported` at once (the owner hands the item to the
// external player), fatal media errors are recovered a bounded number of
// times, every engine start must show a first frame within a time limit, the
// element's own error event is heard on every path, and the requests made for
// one stream are capped per minute.

import { translate } from '../i18n';
import {
  chooseEngine,
  codecFromAppendError,
  isAudioCodecPlayable,
  isVideoCodecPlayable,
  urlPathKey,
  videoCodecFromAppendError,
  type EngineKind,
} from './codecs';
import type { EngineDrivers, HlsError, HlsInstance, MpegtsError, MpegtsInstance, TrackList } from './drivers';

export interface StreamCallbacks {
  /** The stream failed for good (localised text); nothing further follows. */
  onError(message: string): void;
  /** A reconnection attempt has just been scheduled. */
  onReconnecting?(): void;
  /** The element fired "playing". */
  onPlaying?(): void;
  /** The stream's audio cannot be decoded here (lower-case codec); at most once per engine instance. */
  onAudioUnsupported?(codec: string): void;
  /** The renditions offered or selected changed; read them with `StreamHandle.tracks`. */
  onTracks?(): void;
}

export interface StreamHandle {
  /** Stops everything; no callback fires afterwards. Safe to call twice. */
  destroy(): void;
  /** The audio and subtitle renditions of the current engine; null where it exposes none. */
  tracks?(): TrackList | null;
  selectAudio?(id: number): void;
  /** -1 turns the subtitles off. */
  selectSubtitle?(id: number): void;
}

/** Time limits of one runner; the owner reads them from the user's settings. */
export interface RunnerLimits {
  /** An engine start of a live channel that shows no frame within this many ms has failed. */
  firstFrameLiveMs: number;
  /** The same for movies and episodes, which may open slower (probing servers, large heads). */
  firstFrameVodMs: number;
}

export const DEFAULT_LIMITS: Readonly<RunnerLimits> = Object.freeze({ firstFrameLiveMs: 12_000, firstFrameVodMs: 20_000 });

/**
 * Fatal media errors one engine instance may recover from within
 * `RECOVERY_WINDOW_MS` (first a plain recovery, then one with the audio codec
 * swapped); the next one is a failure of that engine.
 */
export const MAX_MEDIA_RECOVERIES = 2;
export const RECOVERY_WINDOW_MS = 30_000;

/**
 * Most requests the engines may make for one stream within any 60 seconds:
 * playlists, keys and segments for HLS, one per start for the other paths.
 * Live HLS with 1-second segments needs about 120; a runner past the ceiling
 * stops its engine and counts it as failed, so a looping engine cannot get a
 * user's account blocked.
 */
export const REQUEST_CEILING_PER_MINUTE = 180;
const MINUTE_MS = 60_000;

/** Most reconnections between two "playing" events. */
export const MAX_RECONNECTS = 5;

/** Back-off before reconnection number `count` (1-based): 2, 4, 8, 16, 16 s. */
export function reconnectDelayMs(count: number): number {
  return 1000 * 2 ** Math.min(count, 4);
}

export const HLS_OPTIONS = Object.freeze({
  enableWorker: true,
  backBufferLength: 30,
  maxBufferLength: 30,
  fragLoadingMaxRetry: 4,
  manifestLoadingMaxRetry: 2,
});

// hls.js detail for a playlist that cannot be read as HLS: try the stream as MPEG-TS.
const HLS_SWITCH_DETAILS = new Set(['manifestParsingError']);
// hls.js details that mean the web view refused the stream's codecs (declared
// in the playlist, or found in the first segment). No other in-window engine
// can do better, so they end in codec_unsupported at once.
const HLS_CODEC_DETAILS = new Set(['manifestIncompatibleCodecsError', 'bufferAddCodecError', 'bufferIncompatibleCodecsError']);

/** mpegts.js detail for an HTTP answer outside the accepted statuses. */
const MPEGTS_HTTP_STATUS = 'HttpStatusCodeInvalid';
// mpegts.js details for bytes that are no MPEG-TS or FLV at all (a web page,
// an error text): no engine and no reconnection will make a stream of them.
const MPEGTS_NOT_A_STREAM = new Set(['FormatUnsupported', 'FormatError']);
// mpegts.js detail for a stream whose codec its demuxer or the view refuses.
const MPEGTS_CODEC_REFUSED = 'CodecUnsupported';

// HTMLMediaElement error codes (MediaError), fixed by the HTML standard.
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;
// readyState values: the stream's duration and dimensions are known; it can
// play without waiting for more data.
const HAVE_METADATA = 1;
const HAVE_FUTURE_DATA = 3;

interface Running {
  /** Releases the engine and every listener it added; failures are swallowed. */
  teardown(): void;
  tracks?(): TrackList | null;
  selectAudio?(id: number): void;
  selectSubtitle?(id: number): void;
}

/** Where a path turns when the media it received cannot be shown (the once-only fall-back). */
const MEDIA_FALLBACK: Readonly<Record<EngineKind, EngineKind | null>> = { hls: null, mpegts: 'hls', native: 'mpegts' };

/** The element's own tracks, where the web view exposes them (audioTracks is not in every build). */
interface ElementTrackLists {
  audioTracks?: ArrayLike<{ enabled: boolean; language: string; label: string }> & EventTarget;
  textTracks?: ArrayLike<{ mode: string; language: string; label: string; kind: string }> & EventTarget;
}

const ignoreRefusal = (result: unknown) => {
  if (result && typeof (result as Promise<unknown>).catch === 'function') (result as Promise<unknown>).catch(() => {});
};

function playElement(media: HTMLMediaElement): void {
  try {
    ignoreRefusal(media.play());
  } catch {
    // A refused play (autoplay policy) is not a stream failure.
  }
}

/**
 * Starts playing `url` on `media` at once with the given engines. `live` allows
 * reconnection and the native-to-MPEG-TS switch and makes the MPEG-TS engine
 * buffer eagerly. The caller owns the element and must destroy the handle
 * before starting another runner on it.
 */
export function runStreamWith(
  drivers: EngineDrivers,
  media: HTMLMediaElement,
  url: string,
  live: boolean,
  callbacks: StreamCallbacks,
  limits: RunnerLimits = DEFAULT_LIMITS,
): StreamHandle {
  let destroyed = false;
  let current: Running | null = null;
  let retries = 0;
  let fallbackUsed = false;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let currentKind: EngineKind | null = null;
  // The element has shown a frame ("playing") at least once in this runner.
  let everPlayed = false;
  // The first-frame watchdog; cleared by "playing" and by the final error.
  let frameTimer: ReturnType<typeof setTimeout> | null = null;
  // Start times of the requests of the last minute, oldest first.
  const requests: number[] = [];
  // Set by the final error: the runner stays inert until destroyed.
  let failed = false;

  const clearFrameTimer = () => {
    if (frameTimer !== null) clearTimeout(frameTimer);
    frameTimer = null;
  };
  const fail = (message: string) => {
    failed = true;
    clearFrameTimer();
    if (!destroyed) callbacks.onError(message);
  };
  /** Whether events of `running` may still act: it is current and the runner is live. */
  const acts = (running: Running) => !destroyed && !failed && current === running;

  const onPlaying = () => {
    if (destroyed) return;
    retries = 0;
    everPlayed = true;
    clearFrameTimer();
    callbacks.onPlaying?.();
  };
  media.addEventListener('playing', onPlaying);

  /** Schedules a restart of `kind`; false when no attempt is left (the caller reports). */
  const reconnect = (kind: EngineKind): boolean => {
    if (destroyed || !live || retries >= MAX_RECONNECTS) return false;
    retries += 1;
    if (!everPlayed) armFrameWatchdog();
    callbacks.onReconnecting?.();
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      start(kind);
    }, reconnectDelayMs(retries));
    return true;
  };

  const stopCurrent = () => {
    const running = current;
    current = null;
    currentKind = null;
    running?.teardown();
  };

  /**
   * The path `kind` received media it cannot show (a decode failure, exhausted
   * recovery, no frame although the stream was understood): the once-only
   * fall-back when that path has one, else (with `mayReconnect`) reconnection,
   * else codec_unsupported, which the owner answers with the external player.
   */
  const mediaFailure = (kind: EngineKind, mayReconnect: boolean) => {
    const alt = kind === 'native' && !live ? null : MEDIA_FALLBACK[kind];
    if (alt !== null && !fallbackUsed) {
      fallbackUsed = true;
      start(alt);
      return;
    }
    if (mayReconnect && reconnect(kind)) return;
    fail(translate('codec_unsupported'));
  };

  /**
   * Counts one request of `running`; past the ceiling the engine is stopped
   * and, unless a reconnection (which waits out its back-off) is left, the
   * stream fails. Answers whether the request may go ahead.
   */
  const countRequest = (running: Running, kind: EngineKind): boolean => {
    const now = Date.now();
    while (requests.length > 0 && now - requests[0] >= MINUTE_MS) requests.shift();
    requests.push(now);
    if (requests.length <= REQUEST_CEILING_PER_MINUTE) return true;
    if (!acts(running)) return false;
    stopCurrent();
    if (!reconnect(kind)) fail(translate('stream_unavailable'));
    return false;
  };

  /**
   * Arms the first-frame watchdog unless it is already running. Until the
   * stream has shown a frame, the limit counts from the runner's start across
   * fall-backs and reconnections, so a stream that never plays cannot keep the
   * user waiting longer than the limit; when it passes during a back-off, or
   * when nothing playable arrived at all (a silent server, a web page instead
   * of a stream), the stream is unavailable: another engine would ask the same
   * address the same way. A stream the element understood (metadata known) but
   * never showed is a media failure of the current engine (fall-back, then
   * codec_unsupported); a fall-back started here gets a limit of its own.
   * After a first frame, each reconnection start has its own limit, and one
   * that delivers nothing in time uses up a reconnection attempt.
   */
  const armFrameWatchdog = () => {
    if (frameTimer !== null) return;
    const limit = live ? limits.firstFrameLiveMs : limits.firstFrameVodMs;
    frameTimer = setTimeout(() => {
      frameTimer = null;
      if (destroyed || failed) return;
      if (reconnectTimer !== null) {
        clearTimeout(reconnectTimer);
        reconnectTimer = null;
        fail(translate('stream_unavailable'));
        return;
      }
      if (currentKind !== null && media.readyState >= HAVE_METADATA) mediaFailure(currentKind, false);
      else if (!(everPlayed && currentKind !== null && reconnect(currentKind))) fail(translate('stream_unavailable'));
    }, limit);
  };

  const start = (kind: EngineKind) => {
    stopCurrent();
    if (destroyed) return;
    if (everPlayed) clearFrameTimer();
    armFrameWatchdog();
    if (kind === 'hls' && drivers.hls.supported()) startHls();
    else if (kind === 'mpegts' && drivers.mpegts.supported()) startMpegts();
    else startNative();
  };

  /**
   * Listens to the element's own error event for an engine path: a decode or
   * source failure goes to `onMedia`, any other (network, aborted) to
   * reconnection, then stream_unavailable. Returns the listener's removal.
   */
  const listenToElement = (running: Running, kind: EngineKind, onMedia: () => void): (() => void) => {
    const onError = () => {
      if (!acts(running)) return;
      const code = media.error?.code ?? 0;
      if (code === MEDIA_ERR_SRC_NOT_SUPPORTED || code === MEDIA_ERR_DECODE) {
        onMedia();
        return;
      }
      if (reconnect(kind)) return;
      fail(translate('stream_unavailable'));
    };
    media.addEventListener('error', onError);
    return () => media.removeEventListener('error', onError);
  };

  // Each path makes itself current before it wires the engine, so an event
  // that the engine fires synchronously is already recognised as its own.

  const startHls = () => {
    const hls: HlsInstance = drivers.hls.create({ ...HLS_OPTIONS });
    let unlisten = () => {};
    const running: Running = {
      teardown() {
        unlisten();
        try {
          hls.destroy();
        } catch {
          // Teardown failures leave nothing the runner can act on.
        }
      },
      tracks: () => hls.tracks(),
      selectAudio: (id) => hls.selectAudio(id),
      selectSubtitle: (id) => hls.selectSubtitle(id),
    };
    current = running;
    currentKind = 'hls';
    const mine = () => acts(running);
    // Times of this instance's recoveries; only those within the window count.
    const recoveries: number[] = [];
    const recoverOrFail = () => {
      const now = Date.now();
      while (recoveries.length > 0 && now - recoveries[0] >= RECOVERY_WINDOW_MS) recoveries.shift();
      if (recoveries.length >= MAX_MEDIA_RECOVERIES) {
        mediaFailure('hls', true);
        return;
      }
      if (recoveries.length === 1) hls.swapAudioCodec();
      recoveries.push(now);
      hls.recoverMediaError();
    };
    hls.onRequest(() => {
      countRequest(running, 'hls');
    });
    hls.onTracks(() => {
      if (mine()) callbacks.onTracks?.();
    });
    hls.onError((error: HlsError) => {
      if (!mine() || !error.fatal) return;
      if (HLS_CODEC_DETAILS.has(error.details)) {
        fail(translate('codec_unsupported'));
        return;
      }
      if (error.media) {
        recoverOrFail();
        return;
      }
      if (HLS_SWITCH_DETAILS.has(error.details) && !fallbackUsed) {
        fallbackUsed = true;
        start('mpegts');
        return;
      }
      if (reconnect('hls')) return;
      fail(error.responseCode !== undefined ? translate('stream_unavailable') : translate('player_error', error.details));
    });
    hls.onManifestParsed(() => {
      if (mine()) playElement(media);
    });
    unlisten = listenToElement(running, 'hls', recoverOrFail);
    hls.loadSource(url);
    if (current === running) hls.attachMedia(media);
  };

  const startMpegts = () => {
    const type = urlPathKey(url).endsWith('.flv') ? 'flv' : 'mpegts';
    const player: MpegtsInstance = drivers.mpegts.create(
      { type, isLive: live, url },
      { enableWorker: true, liveBufferLatencyChasing: false, lazyLoad: !live, autoCleanupSourceBuffer: true },
    );
    let reportedCodec: string | null = null;
    // Playback starts once the element can play: calling play() straight after
    // load() can leave mpegts.js stalled at the start.
    const onCanPlay = () => {
      media.removeEventListener('canplay', onCanPlay);
      if (mine()) playElement(media);
    };
    let unlisten = () => {};
    const running: Running = {
      teardown() {
        unlisten();
        media.removeEventListener('canplay', onCanPlay);
        for (const step of [() => player.pause(), () => player.unload(), () => player.detachMediaElement(), () => player.destroy()]) {
          try {
            step();
          } catch {
            // Each step is attempted; a half-torn engine is still released.
          }
        }
      },
    };
    current = running;
    currentKind = 'mpegts';
    const mine = () => acts(running);
    const report = (codec: string) => {
      if (reportedCodec !== null) return;
      reportedCodec = codec;
      if (!destroyed) callbacks.onAudioUnsupported?.(codec);
    };
    // The demuxer names the video codec before any buffer is made: a refused
    // one (HEVC in most web views) is known here, before a frame is awaited.
    player.onMediaInfo((info) => {
      if (!mine()) return;
      if (info.hasVideo !== false && info.videoCodec && !isVideoCodecPlayable(info.videoCodec)) {
        fail(translate('codec_unsupported'));
        return;
      }
      if (info.hasAudio && info.audioCodec && !isAudioCodecPlayable(info.audioCodec)) report(info.audioCodec.toLowerCase());
    });
    const onMediaError = () => {
      if (reportedCodec !== null) return;
      mediaFailure('mpegts', true);
    };
    player.onError((error: MpegtsError) => {
      if (!mine()) return;
      if (error.media) {
        if (MPEGTS_NOT_A_STREAM.has(error.details)) {
          fail(translate('stream_unavailable'));
          return;
        }
        if (error.details === MPEGTS_CODEC_REFUSED || videoCodecFromAppendError(error.message) !== null) {
          fail(translate('codec_unsupported'));
          return;
        }
        const codec = codecFromAppendError(error.message);
        if (codec !== null) {
          report(codec);
          return;
        }
        onMediaError();
        return;
      }
      if (reconnect('mpegts')) return;
      if (error.details === MPEGTS_HTTP_STATUS) fail(translate('stream_unavailable'));
      else fail(translate('player_error', error.details));
    });
    unlisten = listenToElement(running, 'mpegts', onMediaError);
    if (!countRequest(running, 'mpegts')) return;
    player.attachMediaElement(media);
    if (current === running) player.load();
    if (current !== running) return;
    if (media.readyState >= HAVE_FUTURE_DATA) playElement(media);
    else media.addEventListener('canplay', onCanPlay);
  };

  const startNative = () => {
    let unlisten = () => {};
    const lists = media as unknown as ElementTrackLists;
    const onTrackChange = () => {
      if (acts(running)) callbacks.onTracks?.();
    };
    const running: Running = {
      teardown() {
        unlisten();
        lists.audioTracks?.removeEventListener?.('change', onTrackChange);
        lists.audioTracks?.removeEventListener?.('addtrack', onTrackChange);
        lists.textTracks?.removeEventListener?.('addtrack', onTrackChange);
        try {
          media.removeAttribute('src');
          media.load();
        } catch {
          // The element keeps no stream once its source is gone.
        }
      },
      tracks: () => elementTracks(lists),
      selectAudio(id) {
        const list = lists.audioTracks;
        if (!list) return;
        for (let i = 0; i < list.length; i++) list[i].enabled = i === id;
        callbacks.onTracks?.();
      },
      selectSubtitle(id) {
        const list = lists.textTracks;
        if (!list) return;
        for (let i = 0; i < list.length; i++) list[i].mode = i === id ? 'showing' : 'disabled';
        callbacks.onTracks?.();
      },
    };
    current = running;
    currentKind = 'native';
    unlisten = listenToElement(running, 'native', () => mediaFailure('native', false));
    lists.audioTracks?.addEventListener?.('change', onTrackChange);
    lists.audioTracks?.addEventListener?.('addtrack', onTrackChange);
    lists.textTracks?.addEventListener?.('addtrack', onTrackChange);
    if (!countRequest(running, 'native')) return;
    media.src = url;
    playElement(media);
  };

  start(chooseEngine(url, live));

  return {
    destroy() {
      if (destroyed) return;
      destroyed = true;
      if (reconnectTimer !== null) clearTimeout(reconnectTimer);
      reconnectTimer = null;
      media.removeEventListener('playing', onPlaying);
      clearFrameTimer();
      stopCurrent();
    },
    tracks: () => (destroyed || !current?.tracks ? null : current.tracks()),
    selectAudio(id) {
      if (!destroyed) current?.selectAudio?.(id);
    },
    selectSubtitle(id) {
      if (!destroyed) current?.selectSubtitle?.(id);
    },
  };
}

/** The element's own renditions as a track list; null when it exposes neither kind. */
function elementTracks(lists: ElementTrackLists): TrackList | null {
  const audio = lists.audioTracks;
  const text = lists.textTracks;
  if (!audio && !text) return null;
  const result: TrackList = { audio: [], subtitles: [], audioSelected: -1, subtitleSelected: -1 };
  for (let i = 0; audio && i < audio.length; i++) {
    result.audio.push({ id: i, lang: audio[i].language, name: audio[i].label });
    if (audio[i].enabled) result.audioSelected = i;
  }
  for (let i = 0; text && i < text.length; i++) {
    if (text[i].kind !== 'subtitles' && text[i].kind !== 'captions') continue;
    result.subtitles.push({ id: i, lang: text[i].language, name: text[i].label });
    if (text[i].mode === 'showing') result.subtitleSelected = i;
  }
  return result;
}
