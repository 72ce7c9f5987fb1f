import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider, type ProviderAccount } from '../../devtools/provider/server';
import { decodeEpgTitle, epgListingsFrom } from './epg';
import { ContentFormatError, HttpStatusError } from './fetch';
import { acceptHttpUrl, chooseLiveExtension, providerField, XtreamAuthError, XtreamClient } from './xtream';

const accounts: ProviderAccount[] = [
  {
    username: 'demo',
    password: 'demo',
    status: 'Active',
    expDate: '1893456000',
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 1, live: 4, movies: 4, series: 2 },
  },
  { username: 'old', password: 'old', status: 'Expired' },
  { username: 'off', password: 'off', auth: '0', status: 'Active' },
  { username: 'a&b c/d', password: 'p w&/', expDate: 1700000000, catalog: { seed: 2, live: 1, movies: 0, series: 0 } },
  ...['null', '', '0'].map((expDate, i) => ({ username: `exp${i}`, password: 'x', expDate })),
];

let provider: Provider;
beforeAll(async () => {
  provider = await startProvider({ accounts });
});
afterAll(() => provider.close());

const client = (username = 'demo', password = 'demo', serverUrl = provider.url) =>
  new XtreamClient({ type: 'xtream', serverUrl, username, password });

describe('tolerant field reading', () => {
  it.each([
    [{ f: 123 }, '123'],
    [{ f: '123' }, '123'],
    [{ f: 1.5 }, '1.5'],
    [{ f: true }, 'true'],
    [{ f: ' ' }, ' '],
    [{ f: 'null' }, undefined],
    [{ f: '' }, undefined],
    [{ f: null }, undefined],
    [{}, undefined],
    [{ f: { nested: 1 } }, undefined],
    [{ f: [1] }, undefined],
    [null, undefined],
    ['text', undefined],
  ])('%j', (record, value) => {
    expect(providerField(record, 'f')).toBe(value);
  });

  it('does not read inherited properties', () => {
    expect(providerField({}, 'toString')).toBeUndefined();
  });

  it.each([
    ['http://x', 'http://x'],
    ['HTTPS://x', 'HTTPS://x'],
    ['ftp://x', undefined],
    ['//x', undefined],
    [undefined, undefined],
  ])('address filter %s', (text, kept) => {
    expect(acceptHttpUrl(text)).toBe(kept);
  });
});

describe('account check', () => {
  it('strips trailing slashes from the server address and reads the account', async () => {
    const c = client('demo', 'demo', `${provider.url}///`);
    expect(c.base).toBe(provider.url);
    expect(c.apiUrl()).toBe(`${provider.url}/player_api.php?username=demo&password=demo`);
    expect(await c.account()).toEqual({ status: 'Active', expEpochSecs: 1893456000, allowedFormats: ['m3u8', 'ts'], timezone: 'UTC' });
  });

  it.each([
    ['exp0', 'x'],
    ['exp1', 'x'],
    ['exp2', 'x'],
  ])('exp_date "null", "" and "0" give no expiry (%s)', async (u, p) => {
    expect((await client(u, p).account()).expEpochSecs).toBeUndefined();
  });

  it('takes a numeric exp_date as is', async () => {
    expect((await client('a&b c/d', 'p w&/').account()).expEpochSecs).toBe(1700000000);
  });

  it.each([
    ['rejected credentials (auth 0 from the server)', 'nobody', 'x', false],
    ['auth given as the text "0"', 'off', 'off', false],
    ['expired status', 'old', 'old', true],
  ])('%s raises XtreamAuthError', async (_l, u, p, expired) => {
    const failure = await client(u, p)
      .account()
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(XtreamAuthError);
    expect((failure as XtreamAuthError).expired).toBe(expired);
  });

  it.each([
    [{ status: 401 }, XtreamAuthError],
    [{ status: 403 }, XtreamAuthError],
    [{ status: 500 }, HttpStatusError],
    [{ body: '' }, ContentFormatError],
    [{ body: '[]' }, ContentFormatError],
    [{ body: '{"user_info":"x"}' }, ContentFormatError],
    [{ body: '<html>not json</html>' }, SyntaxError],
  ])('answer %j raises %o', async (fault, kind) => {
    provider.setFaults([{ path: '/player_api.php', action: '', ...fault }]);
    try {
      expect(
        await client()
          .account()
          .catch((e: unknown) => e),
      ).toBeInstanceOf(kind);
    } finally {
      provider.setFaults([]);
    }
  });
});

describe('queries and stream addresses', () => {
  it('form-encodes credentials in API queries and percent-encodes them in stream addresses', () => {
    const c = client('a&b c/d', 'p w&/');
    expect(c.apiUrl('get_series_info', [['series_id', '7']])).toBe(
      `${provider.url}/player_api.php?username=a%26b+c%2Fd&password=p+w%26%2F&action=get_series_info&series_id=7`,
    );
    expect(c.liveUrl('5', 'ts')).toBe(`${provider.url}/live/a%26b%20c%2Fd/p%20w%26%2F/5.ts`);
    expect(c.movieUrl('6', 'mkv')).toBe(`${provider.url}/movie/a%26b%20c%2Fd/p%20w%26%2F/6.mkv`);
    expect(c.episodeUrl('7', 'mp4')).toBe(`${provider.url}/series/a%26b%20c%2Fd/p%20w%26%2F/7.mp4`);
  });

  it('reaches the provider with encoded credentials', async () => {
    const live = await client('a&b c/d', 'p w&/').list('get_live_streams');
    expect(live).toHaveLength(1);
  });

  it.each([
    ['m3u8', ['ts'], 'ts'],
    ['m3u8', [], 'm3u8'],
    ['ts', ['m3u8', 'ts'], 'ts'],
    ['ts', ['rtmp', 'm3u8'], 'rtmp'],
  ])('live format %s with allowed %j gives %s', (pref, allowed, ext) => {
    expect(chooseLiveExtension(pref, allowed)).toBe(ext);
  });
});

describe('lists and items', () => {
  it('reads categories, skipping elements without an id', async () => {
    provider.setFaults([
      {
        path: '/player_api.php',
        action: 'get_live_categories',
        body: '[{"category_id":1,"category_name":"News"},{"category_name":"no id"},{"category_id":"2"},null,"x"]',
      },
    ]);
    try {
      expect(await client().categories('get_live_categories')).toEqual([
        { id: '1', name: 'News' },
        { id: '2', name: '2' },
      ]);
    } finally {
      provider.setFaults([]);
    }
  });

  it('treats a non-list answer as empty and drops non-object elements', async () => {
    provider.setFaults([
      { path: '/player_api.php', action: 'get_vod_streams', body: '{"a":1}' },
      { path: '/player_api.php', action: 'get_series', body: '[1,"x",null,[],{"series_id":1}]' },
    ]);
    try {
      expect(await client().list('get_vod_streams')).toEqual([]);
      expect(await client().list('get_series')).toEqual([{ series_id: 1 }]);
    } finally {
      provider.setFaults([]);
    }
  });

  it('builds live items', () => {
    const c = client();
    expect(
      c.liveItem({ stream_id: 12, name: 'News', stream_icon: 'http://i/1.png', category_id: 3, num: '4', epg_channel_id: 'n.uk' }, 'ts'),
    ).toEqual({
      id: '12',
      kind: 'live',
      name: 'News',
      logo: 'http://i/1.png',
      cat: '3',
      url: `${provider.url}/live/demo/demo/12.ts`,
      num: 4,
      epg: 'n.uk',
    });
    expect(c.liveItem({ stream_id: '13', num: '0', stream_icon: 'null' }, 'm3u8')).toEqual({
      id: '13',
      kind: 'live',
      name: '13',
      url: `${provider.url}/live/demo/demo/13.m3u8`,
    });
    expect(c.liveItem({ stream_id: '14', num: 'x', stream_icon: 'ftp://i' }, 'ts')?.num).toBeUndefined();
    expect(c.liveItem({ name: 'no id' }, 'ts')).toBeUndefined();
  });

  it('builds movie items, with the year from the name when missing', () => {
    const c = client();
    expect(c.movieItem({ stream_id: 1, name: 'Heat (1995)', container_extension: 'mkv', rating: 8.1 })).toEqual({
      id: '1',
      kind: 'movie',
      name: 'Heat (1995)',
      url: `${provider.url}/movie/demo/demo/1.mkv`,
      year: '1995',
      rating: '8.1',
    });
    expect(c.movieItem({ stream_id: 2, name: 'X (12345)', year: 2001 })).toMatchObject({
      url: `${provider.url}/movie/demo/demo/2.mp4`,
      year: '2001',
    });
    expect(c.movieItem({ stream_id: 3, name: 'X (12345)' })?.year).toBeUndefined();
  });

  it('builds series items, with the year from releaseDate first', () => {
    const c = client();
    expect(
      c.seriesItem({
        series_id: 9,
        name: 'Show',
        cover: 'https://c',
        releaseDate: '2008-01-20',
        year: '1999',
        plot: 'P',
        category_id: '5',
      }),
    ).toEqual({
      id: '9',
      kind: 'series',
      name: 'Show',
      logo: 'https://c',
      cat: '5',
      year: '2008',
      plot: 'P',
      seriesKey: '9',
    });
    expect(c.seriesItem({ series_id: 10, releaseDate: '', year: 1999 })?.year).toBe('1999');
  });
});

describe('details', () => {
  it('lists a series’ episodes sorted, with seasons from the group key and bad numbers as 0', async () => {
    const body = JSON.stringify({
      episodes: {
        '2': [
          { id: 21, episode_num: 2, title: 'B', info: { movie_image: 'ftp://x', duration_secs: '0' } },
          { id: 20, episode_num: 'abc', container_extension: 'mkv' },
        ],
        '1': [
          { id: 11, episode_num: '1', season: '1', info: { movie_image: 'http://i', plot: 'p', duration_secs: 60 } },
          { title: 'no id' },
        ],
        x: 'not a list',
        '0': [{ id: 1, episode_num: 3 }],
      },
    });
    provider.setFaults([{ path: '/player_api.php', action: 'get_series_info', body }]);
    try {
      const episodes = await client().seriesEpisodes('5');
      expect(episodes.map((e) => [e.id, e.season, e.episode])).toEqual([
        ['11', 1, 1],
        ['1', 1, 3],
        ['20', 2, 0],
        ['21', 2, 2],
      ]);
      expect(episodes[0]).toEqual({
        id: '11',
        title: '',
        season: 1,
        episode: 1,
        url: `${provider.url}/series/demo/demo/11.mp4`,
        image: 'http://i',
        plot: 'p',
        durationSecs: 60,
      });
      expect(episodes[2].url).toBe(`${provider.url}/series/demo/demo/20.mkv`);
      expect(episodes[3].image).toBeUndefined();
      expect(episodes[3].durationSecs).toBeUndefined();
    } finally {
      provider.setFaults([]);
    }
  });

  it('reads series info and movie info from the provider', async () => {
    const episodes = await client().seriesEpisodes('900000');
    expect(episodes.map((e) => `${e.season}x${e.episode}`)).toEqual(['1x1', '1x2', '1x3', '2x1', '2x2', '2x3']);
    const movie = (await client().list('get_vod_streams'))[0];
    const details = await client().vodInfo(String(movie.stream_id));
    expect(Object.keys(details).sort()).toEqual(['cast', 'duration', 'genre', 'plot', 'rating', 'releasedate']);
  });

  it('gives empty details when the answer has no info', async () => {
    provider.setFaults([{ path: '/player_api.php', action: 'get_vod_info', body: '{}' }]);
    try {
      expect(await client().vodInfo('1')).toEqual({});
    } finally {
      provider.setFaults([]);
    }
  });
});

describe('short programme guide', () => {
  it('decodes base64 titles from the provider, accents included', async () => {
    const listings = await client().shortEpg('100');
    expect(listings).toHaveLength(2);
    expect(listings[0].title).toBe('Café du Matin 100');
    expect(listings[1].title).toBe('Évening Nëws');
    expect(listings[0].endMs - listings[0].startMs).toBe(3_600_000);
  });

  it.each([
    ['Q2Fmw6k=', 'Café'],
    ['Q2Fm w6k', 'Café'],
    ['SGVsbG8', 'Hello'],
    ['Hello world!', 'Hello world!'],
    ['abcde', 'abcde'],
    ['news', '\ufffd\ufffd,'],
    ['/w==', '\ufffd'],
    ['', ''],
  ])('title %j', (text, title) => {
    expect(decodeEpgTitle(text)).toBe(title);
  });

  it('drops listings without a title or with a missing, zero or non-numeric time', () => {
    const listings = epgListingsFrom({
      epg_listings: [
        { title: 'QQ==', start_timestamp: '100', stop_timestamp: 200 },
        { title: 'QQ==', start_timestamp: '100', stop_timestamp: '0' },
        { title: 'QQ==', start_timestamp: '100' },
        { title: 'QQ==', start_timestamp: 'soon', stop_timestamp: '200' },
        { start_timestamp: '100', stop_timestamp: '200' },
        'x',
      ],
    });
    expect(listings).toEqual([{ title: 'A', startMs: 100000, endMs: 200000 }]);
    expect(epgListingsFrom({ epg_listings: 'x' })).toEqual([]);
    expect(epgListingsFrom(null)).toEqual([]);
  });
});
