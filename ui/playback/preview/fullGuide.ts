// Now and next from the host's copy of a playlist's full programme guide. The
// guide is started when the playlist's catalog is shown (service/guideStarter);
// until the host has one stored the pane keeps to the short guide.

import type { CatalogItem, PlaylistId } from '../../content/catalog';
import type { EpgListing } from '../../content/epg';
import type { GuideChannelProgrammes, GuideState, GuideChannelRef } from '../../host/commands';

/** The host commands used, replaceable for tests. */
export interface FullGuideCommands {
  guideState(playlistId: string): Promise<GuideState>;
  guideNowNext(playlistId: string, channel: GuideChannelRef): Promise<GuideChannelProgrammes>;
}

/** Entries of the playlist's full guide, or null when it has none for this channel. */
export async function fullGuideNowNext(
  commands: FullGuideCommands,
  playlistId: PlaylistId,
  channel: CatalogItem,
): Promise<EpgListing[] | null> {
  const id = String(playlistId);
  const state = await commands.guideState(id);
  // A guide kept through a failed or running refresh still answers.
  if (state.state === 'none' || !state.span) return null;
  const answer = await commands.guideNowNext(id, { tvgId: channel.epg ?? '', name: channel.name });
  if (answer.guideId === null || answer.programmes.length === 0) return null;
  return answer.programmes.map((p) => ({ title: p.title, startMs: p.start * 1000, endMs: p.stop * 1000 }));
}
