// The stream runner: plays one stream address on one media element through
// one of three paths (HLS engine, MPEG-TS/FLV engine, the element itself),
// switches path at most once when the first cannot handle the stream, and
// reconnects live streams with back-off. It shows nothing: it reports to its
// owner through `StreamCallbacks`. Everything runs on the page's one thread;
// the destroyed flag is the only guard needed against late events and timers.

import { translate } from '../i18n';
import { chooseEngine, codecFromAppendError, isAudioCodecPlayable, urlPathKey, type EngineKind } from './codecs';
import type { EngineDrivers, HlsError, HlsInstance, MpegtsError, MpegtsInstance } from './drivers';

export interface StreamCallbacks {
  /** The stream failed for good (localised text); nothing further follows. */
  onError(message: string): void;
  /** A reconnection attempt has just been scheduled. */
  onReconnecting?(): void;
  /** The element fired "playing". */
  onPlaying?(): void;
  /** The stream's audio cannot be decoded here (lower-case codec); at most once per engine instance. */
  onAudioUnsupported?(codec: string): void;
}

export interface StreamHandle {
  /** Stops everything; no callback fires afterwards. Safe to call twice. */
  destroy(): void;
}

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

// hls.js detail names for a playlist that cannot be read as HLS and for one
// whose declared codecs the page cannot play: "manifestParsingError" and
// "manifestIncompatibleCodecsError". Both mean "try the stream as MPEG-TS".
const HLS_SWITCH_DETAILS = new Set(['manifestParsingError', 'manifestIncompatibleCodecsError']);

/** mpegts.js detail for an HTTP answer outside the accepted statuses. */
const MPEGTS_HTTP_STATUS = 'HttpStatusCodeInvalid';

// HTMLMediaElement error codes (MediaError), fixed by the HTML standard.
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;
// readyState from which the element can play without waiting for more data.
const HAVE_FUTURE_DATA = 3;

interface Running {
  /** Releases the engine and every listener it added; failures are swallowed. */
  teardown(): void;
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
): StreamHandle {
  let destroyed = false;
  let current: Running | null = null;
  let retries = 0;
  let fallbackUsed = false;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  // Set by the final error: the runner stays inert until destroyed.
  let failed = false;

  const fail = (message: string) => {
    failed = true;
    if (!destroyed) callbacks.onError(message);
  };
  /** Whether events of `running` may still act: it is current and the runner is live. */
  const acts = (running: Running) => !destroyed && !failed && current === running;

  const onPlaying = () => {
    if (destroyed) return;
    retries = 0;
    callbacks.onPlaying?.();
  };
  media.addEventListener('playing', onPlaying);

  /** Schedules a restart of `kind`; false when no attempt is left (the caller reports). */
  const reconnect = (kind: EngineKind): boolean => {
    if (destroyed || !live || retries >= MAX_RECONNECTS) return false;
    retries += 1;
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
    running?.teardown();
  };

  const start = (kind: EngineKind) => {
    stopCurrent();
    if (destroyed) return;
    if (kind === 'hls' && drivers.hls.supported()) startHls();
    else if (kind === 'mpegts' && drivers.mpegts.supported()) startMpegts();
    else startNative();
  };

  // Each path makes itself current before it wires the engine, so an event
  // that the engine fires synchronously is already recognised as its own.

  const startHls = () => {
    const hls: HlsInstance = drivers.hls.create({ ...HLS_OPTIONS });
    const running: Running = {
      teardown() {
        try {
          hls.destroy();
        } catch {
          // Teardown failures leave nothing the runner can act on.
        }
      },
    };
    current = running;
    const mine = () => acts(running);
    hls.onError((error: HlsError) => {
      if (!mine() || !error.fatal) return;
      if (error.media) {
        hls.recoverMediaError();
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
    const running: Running = {
      teardown() {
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
    const mine = () => acts(running);
    const report = (codec: string) => {
      if (reportedCodec !== null) return;
      reportedCodec = codec;
      if (!destroyed) callbacks.onAudioUnsupported?.(codec);
    };
    player.onMediaInfo((info) => {
      if (!mine()) return;
      if (info.hasAudio && info.audioCodec && !isAudioCodecPlayable(info.audioCodec)) report(info.audioCodec.toLowerCase());
    });
    player.onError((error: MpegtsError) => {
      if (!mine()) return;
      if (error.media) {
        const codec = codecFromAppendError(error.message);
        if (codec !== null) {
          report(codec);
          return;
        }
        if (reportedCodec !== null) return;
        if (!fallbackUsed) {
          fallbackUsed = true;
          start('hls');
          return;
        }
      }
      if (reconnect('mpegts')) return;
      if (error.media) fail(translate('codec_unsupported'));
      else if (error.details === MPEGTS_HTTP_STATUS) fail(translate('stream_unavailable'));
      else fail(translate('player_error', error.details));
    });
    player.attachMediaElement(media);
    if (current === running) player.load();
    if (current !== running) return;
    if (media.readyState >= HAVE_FUTURE_DATA) playElement(media);
    else media.addEventListener('canplay', onCanPlay);
  };

  const startNative = () => {
    const onError = () => {
      if (!mine()) return;
      const code = media.error?.code ?? 0;
      if (code === MEDIA_ERR_SRC_NOT_SUPPORTED || code === MEDIA_ERR_DECODE) {
        if (!fallbackUsed && live) {
          fallbackUsed = true;
          start('mpegts');
        } else {
          fail(translate('codec_unsupported'));
        }
        return;
      }
      if (reconnect('native')) return;
      fail(translate('stream_unavailable'));
    };
    const running: Running = {
      teardown() {
        media.removeEventListener('error', onError);
        try {
          media.removeAttribute('src');
          media.load();
        } catch {
          // The element keeps no stream once its source is gone.
        }
      },
    };
    current = running;
    const mine = () => acts(running);
    media.addEventListener('error', onError);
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
      stopCurrent();
    },
  };
}
