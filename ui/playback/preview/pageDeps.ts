// The preview pane's dependencies bound to the page: the real stream runner
// (hls.js, mpegts.js), the host's external player check, stored preferences,
// the Xtream client, the host's full guide and the message tables.

import type { CatalogItem, PlaylistId, XtreamSource } from '../../content/catalog';
import { loadPreferences } from '../../content/storage';
import { XtreamClient } from '../../content/xtream';
import { guideNowNext, guideStart, guideState } from '../../host/commands';
import { isExternalPlayerAvailable } from '../../host/external';
import { inDesktopShell } from '../../host/shell';
import { translate } from '../../i18n';
import { decodedAudioBytes } from '../codecs';
import { runStream } from '../stream';
import { fullGuideNowNext } from './fullGuide';
import type { PreviewDeps } from './preview';

/** Age after which the host fetches a guide again, hours. */
const GUIDE_REFRESH_HOURS = 24;

export const PAGE_PREVIEW_DEPS: PreviewDeps = Object.freeze({
  runStream,
  decodedAudioBytes,
  isExternalPlayerAvailable,
  loadPreferences,
  shortEpg: (source: XtreamSource, streamId: string) => new XtreamClient(source).shortEpg(streamId),
  fullGuide: (playlistId: PlaylistId, channel: CatalogItem, source: XtreamSource | undefined) =>
    inDesktopShell()
      ? fullGuideNowNext({ guideState, guideStart, guideNowNext }, playlistId, channel, source, GUIDE_REFRESH_HOURS)
      : Promise.resolve(null),
  translate: (key: string) => translate(key),
});
