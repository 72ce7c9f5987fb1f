// The driving interface of the browser tests and benchmarks of the playback
// folder: the runner, the probe and the diagnostics record on one media
// element, exposed as `window.vld`. Never part of the product bundle.

// Straight from the modules, not the folder's index: the index also exports the
// player screen, whose React and stylesheet have no place in this page.
import { decodedAudioBytes, isAudioCodecPlayable } from '../../playback/codecs';
import { setDiagnosticsMedia } from '../../playback/diagnostics';
import { firstUnplayableCodec, probeMedia, viewCodecSupport } from '../../playback/probe';
import { runStream, type StreamHandle } from '../../playback/stream';

interface Logged {
  at: number;
  what: string;
}

/** The driving interface on `video`, as `window.vld`. */
export function exposeTestbed(video: HTMLVideoElement): void {
  const events: Logged[] = [];
  let handle: StreamHandle | null = null;

  const log = (what: string) => events.push({ at: performance.now(), what });

  const api = {
    events,
    /** Stops the current runner, clears the log and starts `url`; answers the start time (performance.now()). */
    start(url: string, live: boolean): number {
      handle?.destroy();
      events.length = 0;
      const at = performance.now();
      log(`start ${url}`);
      handle = runStream(video, url, live, {
        onError: (m) => log(`error ${m}`),
        onReconnecting: () => log('reconnecting'),
        onPlaying: () => log('playing'),
        onAudioUnsupported: (c) => log(`audio ${c}`),
      });
      return at;
    },
    stop() {
      handle?.destroy();
      handle = null;
    },
    /** Resolves with the time of the first "playing" logged after `since`, or rejects after `ms`. */
    playingAfter(since: number, ms: number): Promise<number> {
      return new Promise((resolve, reject) => {
        const end = performance.now() + ms;
        const poll = () => {
          const hit = events.find((e) => e.at >= since && e.what === 'playing');
          if (hit) resolve(hit.at);
          else if (performance.now() > end)
            reject(
              new Error(
                `no playing within ${ms} ms: ${events
                  .slice(-5)
                  .map((e) => e.what)
                  .join(', ')}`,
              ),
            );
          else setTimeout(poll, 5);
        };
        poll();
      });
    },
    snapshot() {
      const quality = video.getVideoPlaybackQuality();
      return {
        time: video.currentTime,
        paused: video.paused,
        frames: quality.totalVideoFrames,
        audioBytes: decodedAudioBytes(video),
        src: video.getAttribute('src'),
      };
    },
    publish(item: string, engine: string, reason: string | null) {
      setDiagnosticsMedia({
        item,
        engine,
        reason,
        video: ['h264'],
        audio: ['aac'],
        mpvAudio: null,
        getAudioBytes: () => decodedAudioBytes(video),
      });
    },
    probeMedia,
    decide: async (url: string) => {
      const probe = await probeMedia(url);
      return { probe, reason: probe ? firstUnplayableCodec(probe, viewCodecSupport()) : null };
    },
    audioPlayable: (codec: string) => isAudioCodecPlayable(codec),
  };

  (window as unknown as { vld: typeof api }).vld = api;
}
