// The player's dependencies bound to the page: the real stream runner, the
// host's external player and window, the probe, the diagnostics overlay and
// local storage.

import { addRecent, loadPreferences, saveResumePoint, updatePreferences } from '../../content/storage';
import { isExternalPlayerAvailable, startExternalSession } from '../../host/external';
import { isWindowFullscreen, setWindowFullscreen } from '../../host/window';
import { decodedAudioBytes } from '../codecs';
import { setDiagnosticsMedia } from '../diagnostics';
import { probeMedia, viewCodecSupport } from '../probe';
import { loadPlaybackSettings, updatePlaybackSettings } from '../settings';
import { runStream } from '../stream';
import { pageClock, type PlayerDeps } from './deps';

export const pageDeps: PlayerDeps = {
  runStream: (media, url, live, callbacks, limits) => runStream(media as HTMLMediaElement, url, live, callbacks, limits),
  isExternalPlayerAvailable,
  startExternalSession,
  probeMedia: (url) => probeMedia(url),
  viewCodecSupport: () => viewCodecSupport(),
  decodedAudioBytes,
  setDiagnosticsMedia,
  loadPreferences,
  updatePreferences,
  loadPlaybackSettings: () => loadPlaybackSettings(),
  updatePlaybackSettings: (changes) => updatePlaybackSettings(changes),
  addRecent,
  saveResumePoint: (playlistId, kind, id, pos, dur) => saveResumePoint(playlistId, kind, id, pos, dur),
  isWindowFullscreen,
  setWindowFullscreen,
  clock: pageClock,
};
