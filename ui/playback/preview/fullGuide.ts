// Now and next from the host's copy of a playlist's full programme guide. The
// first time a playlist without one is shown with an Xtream account, the host
// is asked to fetch the account's guide; until it is ready the pane keeps to
// the short guide.

import type { CatalogItem, PlaylistId, XtreamSource } from '../../content/catalog';
import type { EpgListing } from '../../content/epg';
import type { GuideChannelProgrammes, GuideStartArgs, GuideState, GuideChannelRef } from '../../host/commands';

/** The host commands used, replaceable for tests. */
export interface FullGuideCommands {
  guideState(playlistId: string): Promise<GuideState>;
  guideStart(args: GuideStartArgs): Promise<GuideState>;
  guideNowNext(playlistId: string, channel: GuideChannelRef): Promise<GuideChannelProgrammes>;
}

/** Entries of the playlist's full guide, or null when it has none for this channel. */
export async function fullGuideNowNext(
  commands: FullGuideCommands,
  playlistId: PlaylistId,
  channel: CatalogItem,
  source: XtreamSource | undefined,
  refreshHours: number,
): Promise<EpgListing[] | null> {
  const id = String(playlistId);
  const state = await commands.guideState(id);
  if (state.state === 'none' && source) {
    await commands.guideStart({
      playlistId: id,
      xtream: { server: source.serverUrl, username: source.username, password: source.password },
      maxAge: Math.round(refreshHours * 3600),
    });
    return null;
  }
  // A guide kept through a failed or running refresh still answers.
  if (state.state === 'none' || !state.span) return null;
  const answer = await commands.guideNowNext(id, { tvgId: channel.epg ?? '', name: channel.name });
  if (answer.guideId === null || answer.programmes.length === 0) return null;
  return answer.programmes.map((p) => ({ title: p.title, startMs: p.start * 1000, endMs: p.stop * 1000 }));
}
