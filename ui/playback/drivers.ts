// The narrow view the stream runner has of its two playback engines. The real
// adapters over hls.js and mpegts.js live in engines.ts; unit tests script fakes.

/** Options the runner gives the HLS engine. */
export interface HlsOptions {
  enableWorker: boolean;
  /** Seconds of played media kept behind the play position. */
  backBufferLength: number;
  /** Seconds of media buffered ahead of the play position. */
  maxBufferLength: number;
  fragLoadingMaxRetry: number;
  manifestLoadingMaxRetry: number;
}

export interface HlsError {
  fatal: boolean;
  /** Whether the engine classes the error as a media (decoding/buffer) error. */
  media: boolean;
  /** The engine's detail name, e.g. "manifestParsingError". */
  details: string;
  /** HTTP status of the failed request, when the error came with a response. */
  responseCode?: number;
  /** The engine's error text (for a refused source buffer it names the type), when it gave one. */
  message?: string;
}

/** One audio or subtitle rendition an engine offers. */
export interface TrackInfo {
  /** The engine's index of the track. */
  id: number;
  /** Language tag as the stream declares it ("" when none). */
  lang: string;
  /** The stream's name for the track ("" when none). */
  name: string;
}

/** The renditions an engine offers and the ones selected; subtitle -1 is "off". */
export interface TrackList {
  audio: TrackInfo[];
  subtitles: TrackInfo[];
  audioSelected: number;
  subtitleSelected: number;
}

export interface HlsInstance {
  onError(listener: (error: HlsError) => void): void;
  onManifestParsed(listener: () => void): void;
  /** Fires before each playlist, key or segment request the engine makes. */
  onRequest(listener: () => void): void;
  /** Fires whenever the offered or selected renditions change. */
  onTracks(listener: () => void): void;
  tracks(): TrackList;
  selectAudio(id: number): void;
  /** -1 turns the subtitles off. */
  selectSubtitle(id: number): void;
  loadSource(url: string): void;
  attachMedia(media: HTMLMediaElement): void;
  recoverMediaError(): void;
  swapAudioCodec(): void;
  destroy(): void;
}

export interface MpegtsSource {
  type: 'mpegts' | 'flv';
  isLive: boolean;
  url: string;
}

/** Options the runner gives the MPEG-TS/FLV engine. */
export interface MpegtsOptions {
  enableWorker: boolean;
  liveBufferLatencyChasing: boolean;
  lazyLoad: boolean;
  autoCleanupSourceBuffer: boolean;
}

export interface MpegtsError {
  /** Whether the engine classes the error as a media error. */
  media: boolean;
  /** The engine's detail name, e.g. "HttpStatusCodeInvalid". */
  details: string;
  /** The engine's message text, when it gave one. */
  message?: string;
}

export interface MpegtsMediaInfo {
  hasAudio: boolean;
  audioCodec?: string;
  hasVideo?: boolean;
  /** RFC 6381 codec string, e.g. "avc1.64001f" or "hvc1.1.6.L93.B0". */
  videoCodec?: string;
}

export interface MpegtsInstance {
  onError(listener: (error: MpegtsError) => void): void;
  onMediaInfo(listener: (info: MpegtsMediaInfo) => void): void;
  attachMediaElement(media: HTMLMediaElement): void;
  load(): void;
  play(): unknown;
  pause(): void;
  unload(): void;
  detachMediaElement(): void;
  destroy(): void;
}

export interface EngineDrivers {
  hls: { supported(): boolean; create(options: HlsOptions): HlsInstance };
  mpegts: { supported(): boolean; create(source: MpegtsSource, options: MpegtsOptions): MpegtsInstance };
}
