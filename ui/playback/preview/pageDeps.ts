// The preview pane's dependencies bound to the page: the real stream runner
// (hls.js, mpegts.js), the host's external player check, stored preferences,
// the Xtream client, the host's full guide and the message tables.

import type { CatalogItem, PlaylistId, XtreamSource } from '../../content/catalog';
import { loadPreferences } from '../../content/storage';
import { XtreamClient } from '../../content/xtream';
import { guideNowNext, guideState } from '../../host/commands';
import { isExternalPlayerAvailable } from '../../host/external';
import { inDesktopShell } from '../../host/shell';
import { translate } from '../../i18n';
import { decodedAudioBytes } from '../codecs';
import { runStream } from '../stream';
import { fullGuideNowNext } from './fullGuide';
import type { PreviewDeps } from './preview';

export const PAGE_PREVIEW_DEPS: PreviewDeps = Object.freeze({
  runStream,
  decodedAudioBytes,
  isExternalPlayerAvailable,
  loadPreferences,
  shortEpg: (source: XtreamSource, streamId: string) => new XtreamClient(source).shortEpg(streamId),
  fullGuide: (playlistId: PlaylistId, channel: CatalogItem) =>
    inDesktopShell() ? fullGuideNowNext({ guideState, guideNowNext }, playlistId, channel) : Promise.resolve(null),
  translate: (key: string) => translate(key),
});
