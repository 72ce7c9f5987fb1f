// Playing a past programme of a channel from the provider's archive. The
// address comes from the host (guide_catchup_url), which holds the one set of
// catch-up rules: Xtream timeshift with the start in the account's time zone,
// or the M3U entry's catchup form. The programme then plays like a movie: one
// item (no zapping), seekable, under its own title.

import type { CatalogItem, XtreamSource } from '../content/catalog';
import { XtreamClient } from '../content/xtream';
import { guideCatchupUrl, type GuideCatchupArgs, type GuideProgramme } from '../host/commands';
import { translate } from '../i18n';

export interface CatchupDeps {
  /** The active playlist's Xtream account (also the one a get.php address stands for). */
  xtream(): XtreamSource | undefined;
  /** The account's time zone as it reports it; undefined when it names none. */
  xtreamTimezone(source: XtreamSource): Promise<string | undefined>;
  catchupUrl(args: GuideCatchupArgs): Promise<{ url: string }>;
  /** Opens the player screen on a queue of items. */
  openPlayer(queue: CatalogItem[], index: number, startPos?: number | null): void;
  /** Tells the user that the programme cannot be played. */
  failed(channel: CatalogItem, programme: GuideProgramme, reason: unknown): void;
  /** Seconds since 1970 now. */
  now(): number;
}

/** An Xtream live address: {server}/live/{user}/{password}/{stream id}.{extension}. */
const XTREAM_LIVE = /\/live\/[^/]+\/[^/]+\/([^/?#.]+)(?:\.[^/?#]*)?(?:[?#]|$)/;

/** The Xtream stream id of a channel: from its address when it is an Xtream live address, else its id. */
export function xtreamStreamId(channel: CatalogItem): string {
  const match = channel.url === undefined ? null : XTREAM_LIVE.exec(channel.url);
  return match ? decodeURIComponent(match[1]) : channel.id;
}

/**
 * Whether the channel offers this programme: it has ended, started within
 * the channel's catch-up window, and the channel has a way to fetch it.
 */
export function offersCatchup(channel: CatalogItem, programme: GuideProgramme, now: number, xtream: boolean): boolean {
  const days = channel.archiveDays ?? 0;
  if (days <= 0 || programme.stop > now || programme.stop <= programme.start) return false;
  if (programme.start < now - days * 86_400) return false;
  return channel.catchup !== undefined ? channel.url !== undefined : xtream;
}

/** What the host is asked for the address; undefined when the channel has no archive to ask. */
export function catchupArgs(
  channel: CatalogItem,
  programme: GuideProgramme,
  xtream: XtreamSource | undefined,
  timezone: string | undefined,
): GuideCatchupArgs | undefined {
  const times = { start: programme.start, stop: programme.stop };
  if (channel.catchup !== undefined) {
    if (channel.url === undefined) return undefined;
    const m3u: GuideCatchupArgs['m3u'] = { url: channel.url, mode: channel.catchup.mode };
    if (channel.catchup.source !== undefined) m3u.source = channel.catchup.source;
    return { ...times, m3u };
  }
  if (!xtream) return undefined;
  const args: GuideCatchupArgs = {
    ...times,
    xtream: { server: xtream.serverUrl, username: xtream.username, password: xtream.password, streamId: xtreamStreamId(channel) },
  };
  if (timezone !== undefined) args.xtream!.timezone = timezone;
  return args;
}

/** The programme as the player plays it: a movie under the programme's title, at the archive's address. */
export function catchupItem(channel: CatalogItem, programme: GuideProgramme, url: string): CatalogItem {
  const item: CatalogItem = { id: `catchup:${channel.id}:${programme.start}`, kind: 'movie', name: programme.title || channel.name, url };
  if (channel.logo !== undefined) item.logo = channel.logo;
  if (programme.description !== '') item.plot = programme.description;
  return item;
}

/** The programme could not be offered: the channel keeps no archive for it. */
export class CatchupUnavailable extends Error {
  constructor() {
    super('catchup_unavailable');
    this.name = 'CatchupUnavailable';
  }
}

/**
 * The function the TV Guide screen calls on a past programme of a channel.
 * It resolves the address and opens the player; any failure goes to
 * `deps.failed` (nothing is opened).
 */
export function makePlayCatchup(deps: CatchupDeps): (channel: CatalogItem, programme: GuideProgramme) => void {
  return (channel, programme) => {
    void (async () => {
      const xtream = channel.catchup === undefined ? deps.xtream() : undefined;
      if (!offersCatchup(channel, programme, deps.now(), xtream !== undefined)) throw new CatchupUnavailable();
      const timezone = xtream ? await deps.xtreamTimezone(xtream) : undefined;
      const args = catchupArgs(channel, programme, xtream, timezone);
      if (!args) throw new CatchupUnavailable();
      const { url } = await deps.catchupUrl(args);
      deps.openPlayer([catchupItem(channel, programme, url)], 0, null);
    })().catch((reason: unknown) => deps.failed(channel, programme, reason));
  };
}

/**
 * The page's catch-up player: the host's address builder, the account's time
 * zone asked once per account and page, and the message shown on failure.
 */
export function pagePlayCatchup(options: {
  xtream: () => XtreamSource | undefined;
  openPlayer: CatchupDeps['openPlayer'];
  notify: (text: string) => void;
}): (channel: CatalogItem, programme: GuideProgramme) => void {
  const zones = new Map<string, Promise<string | undefined>>();
  return makePlayCatchup({
    xtream: options.xtream,
    xtreamTimezone: (source) => {
      const key = JSON.stringify([source.serverUrl, source.username]);
      let zone = zones.get(key);
      if (zone === undefined) {
        zone = new XtreamClient(source).account().then((account) => account.timezone);
        // A failed answer is not kept: the next programme asks again.
        zone.catch(() => zones.delete(key));
        zones.set(key, zone);
      }
      return zone;
    },
    catchupUrl: guideCatchupUrl,
    openPlayer: options.openPlayer,
    failed: () => options.notify(translate('stream_unavailable')),
    now: () => Math.floor(Date.now() / 1000),
  });
}
