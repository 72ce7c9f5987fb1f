// Adapters from the runner's engine view (drivers.ts) to hls.js and mpegts.js.
// hls.js is taken in its UMD build: that build carries its own worker and
// starts it from a blob, which the page's policy allows; the ES module build
// would need a separately served worker file.

import Hls from 'hls.js/dist/hls.js';
import mpegts from 'mpegts.js';
import type { EngineDrivers, HlsInstance, MpegtsInstance, TrackInfo, TrackList } from './drivers';

const trackInfo = (t: { lang?: string; name?: string }, id: number): TrackInfo => ({ id, lang: t.lang ?? '', name: t.name ?? '' });

// The hls.js events that start a request of their own.
const HLS_REQUEST_EVENTS = [
  Hls.Events.MANIFEST_LOADING,
  Hls.Events.LEVEL_LOADING,
  Hls.Events.AUDIO_TRACK_LOADING,
  Hls.Events.SUBTITLE_TRACK_LOADING,
  Hls.Events.FRAG_LOADING,
  Hls.Events.KEY_LOADING,
] as const;

// The hls.js events after which the offered or selected renditions may differ.
const HLS_TRACK_EVENTS = [
  Hls.Events.MANIFEST_PARSED,
  Hls.Events.AUDIO_TRACKS_UPDATED,
  Hls.Events.AUDIO_TRACK_SWITCHED,
  Hls.Events.SUBTITLE_TRACKS_UPDATED,
  Hls.Events.SUBTITLE_TRACK_SWITCH,
] as const;

function hlsInstance(options: ConstructorParameters<typeof Hls>[0]): HlsInstance {
  const hls = new Hls(options);
  return {
    onError(listener) {
      hls.on(Hls.Events.ERROR, (_event, data) => {
        const code = data.response?.code;
        listener({
          fatal: data.fatal,
          media: data.type === Hls.ErrorTypes.MEDIA_ERROR,
          details: String(data.details),
          // hls.js reports 0 when no HTTP answer arrived at all.
          responseCode: typeof code === 'number' && code > 0 ? code : undefined,
          message: data.error instanceof Error ? data.error.message : undefined,
        });
      });
    },
    onManifestParsed(listener) {
      hls.on(Hls.Events.MANIFEST_PARSED, () => listener());
    },
    onRequest(listener) {
      for (const event of HLS_REQUEST_EVENTS) hls.on(event, () => listener());
    },
    onTracks(listener) {
      for (const event of HLS_TRACK_EVENTS) hls.on(event, () => listener());
    },
    tracks(): TrackList {
      return {
        audio: hls.audioTracks.map((t, i) => trackInfo(t, i)),
        subtitles: hls.subtitleTracks.map((t, i) => trackInfo(t, i)),
        audioSelected: hls.audioTrack,
        subtitleSelected: hls.subtitleDisplay ? hls.subtitleTrack : -1,
      };
    },
    selectAudio(id) {
      hls.audioTrack = id;
    },
    selectSubtitle(id) {
      hls.subtitleTrack = id;
      hls.subtitleDisplay = id >= 0;
    },
    loadSource: (url) => hls.loadSource(url),
    attachMedia: (media) => hls.attachMedia(media),
    recoverMediaError: () => hls.recoverMediaError(),
    swapAudioCodec: () => hls.swapAudioCodec(),
    destroy: () => hls.destroy(),
  };
}

function mpegtsInstance(player: ReturnType<typeof mpegts.createPlayer>): MpegtsInstance {
  return {
    onError(listener) {
      player.on(mpegts.Events.ERROR, (type: string, details: string, info?: { msg?: unknown }) => {
        listener({
          media: type === mpegts.ErrorTypes.MEDIA_ERROR,
          details: String(details),
          message: typeof info?.msg === 'string' ? info.msg : undefined,
        });
      });
    },
    onMediaInfo(listener) {
      player.on(mpegts.Events.MEDIA_INFO, (info: { hasAudio?: boolean; audioCodec?: string; hasVideo?: boolean; videoCodec?: string }) => {
        listener({
          hasAudio: info?.hasAudio === true,
          audioCodec: typeof info?.audioCodec === 'string' ? info.audioCodec : undefined,
          hasVideo: info?.hasVideo === true,
          videoCodec: typeof info?.videoCodec === 'string' ? info.videoCodec : undefined,
        });
      });
    },
    attachMediaElement: (media) => player.attachMediaElement(media),
    load: () => player.load(),
    play: () => player.play(),
    pause: () => player.pause(),
    unload: () => player.unload(),
    detachMediaElement: () => player.detachMediaElement(),
    destroy: () => player.destroy(),
  };
}

export const pageEngines: EngineDrivers = {
  hls: {
    supported: () => Hls.isSupported(),
    create: (options) => hlsInstance(options),
  },
  mpegts: {
    supported: () => mpegts.isSupported(),
    create: (source, options) => {
      // The engine's own chatter stays out of the console; its warnings and errors remain.
      mpegts.LoggingControl.applyConfig({ enableVerbose: false, enableDebug: false, enableInfo: false });
      return mpegtsInstance(mpegts.createPlayer(source, options));
    },
  },
};
