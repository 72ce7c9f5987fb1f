// Playing a past programme: which programmes a channel offers, what the host
// is asked for the address, and what the player is handed.
import { describe, expect, it } from 'vitest';
import type { CatalogItem, XtreamSource } from '../content/catalog';
import type { GuideCatchupArgs, GuideProgramme } from '../host/commands';
import { catchupArgs, makePlayCatchup, offersCatchup, xtreamStreamId, type CatchupDeps } from './catchup';

const NOW = 1_797_454_800;
const XTREAM: XtreamSource = { type: 'xtream', serverUrl: 'http://p:8080', username: 'u', password: 'p' };
const XT_CHANNEL: CatalogItem = {
  id: '42',
  kind: 'live',
  name: 'News',
  url: 'http://p:8080/live/u/p/42.ts',
  archiveDays: 2,
  logo: 'http://l/n.png',
};
const M3U_CHANNEL: CatalogItem = {
  id: 'n|abc',
  kind: 'live',
  name: 'News',
  url: 'http://h/live/1.m3u8',
  archiveDays: 1,
  catchup: { mode: 'default', source: 'http://h/a?s={utc}' },
};
const programme = (start: number, stop: number, title = 'Evening news'): GuideProgramme => ({
  channel: 'news',
  start,
  stop,
  title,
  subTitle: '',
  description: 'Headlines.',
  categories: [],
  episodeNum: '',
  icon: '',
});

describe('catch-up offers', () => {
  it('offers ended programmes that started within the window of a channel with an archive', () => {
    const cases: Array<[string, CatalogItem, GuideProgramme, boolean, boolean]> = [
      ['ended, within two days', XT_CHANNEL, programme(NOW - 7200, NOW - 3600), true, true],
      ['started exactly at the window edge', XT_CHANNEL, programme(NOW - 2 * 86400, NOW - 2 * 86400 + 60), true, true],
      ['started before the window', XT_CHANNEL, programme(NOW - 2 * 86400 - 1, NOW - 86400), true, false],
      ['still on air', XT_CHANNEL, programme(NOW - 60, NOW + 60), true, false],
      ['no archive', { ...XT_CHANNEL, archiveDays: undefined }, programme(NOW - 7200, NOW - 3600), true, false],
      ['Xtream channel without an account', XT_CHANNEL, programme(NOW - 7200, NOW - 3600), false, false],
      ['M3U catch-up needs no account', M3U_CHANNEL, programme(NOW - 7200, NOW - 3600), false, true],
      ['empty programme', XT_CHANNEL, programme(NOW - 7200, NOW - 7200), true, false],
    ];
    for (const [name, channel, p, xtream, want] of cases) expect(offersCatchup(channel, p, NOW, xtream), name).toBe(want);
  });

  it('asks the host with the account and stream id, or with the M3U entry', () => {
    const p = programme(NOW - 7200, NOW - 3600);
    expect(catchupArgs(XT_CHANNEL, p, XTREAM, 'Europe/Berlin')).toEqual({
      start: NOW - 7200,
      stop: NOW - 3600,
      xtream: { server: 'http://p:8080', username: 'u', password: 'p', streamId: '42', timezone: 'Europe/Berlin' },
    });
    expect(catchupArgs(M3U_CHANNEL, p, XTREAM, undefined)).toEqual({
      start: NOW - 7200,
      stop: NOW - 3600,
      m3u: { url: 'http://h/live/1.m3u8', mode: 'default', source: 'http://h/a?s={utc}' },
    });
    expect(catchupArgs(XT_CHANNEL, p, undefined, undefined)).toBeUndefined();
    // A channel of an M3U export of an account: the stream id is in its address, not its id.
    expect(xtreamStreamId({ ...XT_CHANNEL, id: 'tvg|hash', url: 'http://p/live/us%20er/pw/77.m3u8?x=1' })).toBe('77');
    expect(xtreamStreamId({ ...XT_CHANNEL, id: '9', url: 'http://other/stream/9' })).toBe('9');
  });
});

describe('playing a programme', () => {
  function deps(answer: (args: GuideCatchupArgs) => Promise<{ url: string }>) {
    const opened: Array<[CatalogItem[], number, number | null | undefined]> = [];
    const failures: unknown[] = [];
    const asked: GuideCatchupArgs[] = [];
    let settle!: () => void;
    const done = new Promise<void>((r) => (settle = r));
    const d: CatchupDeps = {
      xtream: () => XTREAM,
      xtreamTimezone: () => Promise.resolve('America/New_York'),
      catchupUrl: (args) => (asked.push(args), answer(args)),
      openPlayer: (queue, index, start) => (opened.push([queue, index, start]), settle()),
      failed: (_c, _p, reason) => (failures.push(reason), settle()),
      now: () => NOW,
    };
    return { d, opened, failures, asked, done };
  }

  it('opens the player on the programme alone, as a movie under its title, at the host’s address', async () => {
    const t = deps(() => Promise.resolve({ url: 'http://p:8080/timeshift/u/p/60/2026-12-16:14-00/42.ts' }));
    makePlayCatchup(t.d)(XT_CHANNEL, programme(NOW - 7200, NOW - 3600));
    await t.done;
    expect(t.failures).toEqual([]);
    expect(t.asked[0].xtream?.timezone).toBe('America/New_York');
    expect(t.opened).toEqual([
      [
        [
          {
            id: `catchup:42:${NOW - 7200}`,
            kind: 'movie',
            name: 'Evening news',
            url: 'http://p:8080/timeshift/u/p/60/2026-12-16:14-00/42.ts',
            logo: 'http://l/n.png',
            plot: 'Headlines.',
          },
        ],
        0,
        null,
      ],
    ]);
  });

  it('reports a refused address or a programme outside the archive and opens nothing', async () => {
    const refused = deps(() => Promise.reject(new Error('catchup_bad_zone')));
    makePlayCatchup(refused.d)(XT_CHANNEL, programme(NOW - 7200, NOW - 3600));
    await refused.done;
    expect([refused.opened, String(refused.failures[0])]).toEqual([[], 'Error: catchup_bad_zone']);

    const outside = deps(() => Promise.resolve({ url: 'http://x' }));
    makePlayCatchup(outside.d)(XT_CHANNEL, programme(NOW - 5 * 86400, NOW - 5 * 86400 + 60));
    await outside.done;
    expect(outside.asked).toEqual([]);
    expect(outside.opened).toEqual([]);
    expect(outside.failures).toHaveLength(1);
  });
});
