// The preview pane's dependencies bound to the page: the real stream runner
// (hls.js, mpegts.js), the host's external player check, stored preferences,
// the Xtream client and the message tables.

import type { XtreamSource } from '../../content/catalog';
import { loadPreferences } from '../../content/storage';
import { XtreamClient } from '../../content/xtream';
import { isExternalPlayerAvailable } from '../../host/external';
import { translate } from '../../i18n';
import { decodedAudioBytes } from '../codecs';
import { runStream } from '../stream';
import type { PreviewDeps } from './preview';

export const PAGE_PREVIEW_DEPS: PreviewDeps = Object.freeze({
  runStream,
  decodedAudioBytes,
  isExternalPlayerAvailable,
  loadPreferences,
  shortEpg: (source: XtreamSource, streamId: string) => new XtreamClient(source).shortEpg(streamId),
  translate: (key: string) => translate(key),
});
