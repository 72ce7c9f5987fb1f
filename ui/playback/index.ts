// In-window playback: the stream runner, media probing and the diagnostics overlay.

export { chooseEngine, codecFromAppendError, decodedAudioBytes, isAudioCodecPlayable, type EngineKind } from './codecs';
export { runStream, type StreamCallbacks, type StreamHandle } from './stream';
export {
  analyseMedia,
  detectContainer,
  fetchRange,
  firstUnplayableCodec,
  probeMedia,
  scanMatroskaCodecs,
  scanMp4Codecs,
  viewCodecSupport,
  type MediaProbe,
  type ViewCodecSupport,
} from './probe';
export { installDiagnostics, setDiagnosticsMedia, type MediaDiagnostics } from './diagnostics';
