// In-window playback: the stream runner, media probing, the diagnostics overlay and the player screen.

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
export { PlayerScreen, type PlayerScreenProps } from './player/PlayerScreen';
export { PlayerController, type PlayerSnapshot, type PlayerInputs } from './player/session';
