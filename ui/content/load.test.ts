import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { hashSource, type Catalog, type PlaylistSource } from './catalog';
import { buildM3uCatalog, loadContent, LOAD_LIMITS, type LoadLimits } from './load';
import { closedPort } from '../testing/net';

let provider: Provider;
beforeAll(async () => {
  provider = await startProvider({
    accounts: [
      {
        username: 'demo',
        password: 'demo',
        expDate: '1893456000',
        allowedOutputFormats: ['ts'],
        catalog: { seed: 1, live: 6, movies: 5, series: 3 },
      },
      { username: 'old', password: 'old', status: 'Expired' },
      { username: 'empty', password: 'empty', catalog: { seed: 1, live: 0, movies: 0, series: 0 } },
    ],
  });
});
afterAll(() => provider.close());
afterEach(() => provider.setFaults([]));

// Short enough for the timeout rows, long enough for a loaded machine.
const fast: LoadLimits = { ...LOAD_LIMITS, m3uMs: 2000, shortMs: 2000, longMs: 2000 };
const m3u = (path: string): PlaylistSource => ({ type: 'm3u', m3uUrl: `${provider.url}${path}` });
const xtream = (username: string, password = username): PlaylistSource => ({ type: 'xtream', serverUrl: provider.url, username, password });
const getPhp = (username: string, password = username) => m3u(`/get.php?username=${username}&password=${password}&type=m3u_plus&output=ts`);

describe('loadContent failure table', () => {
  it.each([
    ['Xtream auth 0', () => xtream('nobody', 'x'), [], 'auth_failed', 'xtream_auth'],
    ['Xtream 403', () => xtream('demo'), [{ path: '/player_api.php', status: 403 }], 'auth_failed', 'xtream_auth'],
    ['Xtream expired', () => xtream('old'), [], 'expired', 'xtream_expired'],
    ['Xtream not JSON', () => xtream('demo'), [{ path: '/player_api.php', action: '', body: 'Welcome!' }], 'invalid', 'bad_data'],
    [
      'Xtream without user_info',
      () => xtream('demo'),
      [{ path: '/player_api.php', action: '', body: '{"ok":true}' }],
      'invalid',
      'not_xtream',
    ],
    [
      'Xtream list answering 502',
      () => xtream('demo'),
      [{ path: '/player_api.php', action: 'get_vod_streams', status: 502 }],
      'unreachable',
      'http_502',
    ],
    [
      'Xtream category list times out',
      () => xtream('demo'),
      [{ path: '/player_api.php', action: 'get_series_categories', delayMs: 8000 }],
      'unreachable',
      'timeout',
    ],
    ['Xtream connection reset', () => xtream('demo'), [{ path: '/player_api.php', reset: true }], 'unreachable', 'fetch_failed'],
    ['Xtream account without content', () => xtream('empty'), [], 'invalid', 'empty_playlist'],
    ['M3U 404', () => m3u('/files/none.m3u'), [], 'invalid', 'http_404'],
    ['M3U 401', () => m3u('/files/a.m3u'), [{ path: '/files/a.m3u', status: 401 }], 'auth_failed', 'http_401'],
    ['M3U 503', () => m3u('/files/a.m3u'), [{ path: '/files/a.m3u', status: 503 }], 'unreachable', 'http_503'],
    ['M3U head too late', () => m3u('/files/a.m3u'), [{ path: '/files/a.m3u', delayMs: 8000 }], 'unreachable', 'timeout'],
    ['M3U body cut by a reset', () => m3u('/files/a.m3u'), [{ path: '/files/a.m3u', resetAfterBytes: 10 }], 'unreachable', 'fetch_failed'],
    ['M3U without entries or header', () => m3u('/files/html'), [], 'invalid', 'not_m3u'],
    ['M3U with only a header', () => m3u('/files/header'), [], 'invalid', 'empty_playlist'],
    [
      'get.php with API 401: the file is not tried',
      () => getPhp('demo'),
      [{ path: '/player_api.php', status: 401 }],
      'auth_failed',
      'xtream_auth',
    ],
    [
      'get.php with API 404 and file timing out',
      () => getPhp('demo'),
      [
        { path: '/player_api.php', status: 404 },
        { path: '/get.php', delayMs: 8000 },
      ],
      'unreachable',
      'xt.http_404:m3u.timeout',
    ],
    [
      'get.php with both refused',
      () => getPhp('demo'),
      [
        { path: '/player_api.php', reset: true },
        { path: '/get.php', status: 500 },
      ],
      'unreachable',
      'xt.fetch_failed:m3u.http_500',
    ],
    ['get.php of an empty account: API result stands', () => getPhp('empty'), [], 'invalid', 'empty_playlist'],
  ] as const)('%s', async (_label, source, faults, state, detail) => {
    provider.setFile('a.m3u', '#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n');
    provider.setFile('html', '<html><body>Not found</body></html>\n');
    provider.setFile('header', '#EXTM3U\n\n');
    provider.setFaults([...faults]);
    const getPhpHitsBefore = provider.hits('/get.php');
    const result = await loadContent('p1', source(), 'm3u8', undefined, fast);
    expect(result).toEqual({ state, detail });
    if (state === 'auth_failed' && _label.startsWith('get.php')) expect(provider.hits('/get.php')).toBe(getPhpHitsBefore);
  });

  // The demo account holds 14 items (6 live, 5 movies, 3 series); its answers are a few kB.
  it.each([
    ['M3U over the entry cap', () => m3u('/files/three.m3u'), { maxEntries: 2 }, 'too_large'],
    ['M3U at the entry cap', () => m3u('/files/three.m3u'), { maxEntries: 3 }, 'ok'],
    ['M3U over the byte cap', () => m3u('/files/three.m3u'), { maxBodyBytes: 40 }, 'too_large'],
    ['Xtream over the entry cap', () => xtream('demo'), { maxEntries: 13 }, 'too_large'],
    ['Xtream at the entry cap', () => xtream('demo'), { maxEntries: 14 }, 'ok'],
    ['Xtream over the byte cap', () => xtream('demo'), { maxBodyBytes: 200 }, 'too_large'],
    ['get.php over the cap: the file is not tried', () => getPhp('demo'), { maxEntries: 13 }, 'too_large'],
  ] as const)('%s', async (label, source, caps, outcome) => {
    provider.setFile('three.m3u', '#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\n#EXTINF:-1,B\nhttp://h/b\n#EXTINF:-1,C\nhttp://h/c\n');
    const getPhpHitsBefore = provider.hits('/get.php');
    const result = await loadContent('p1', source(), 'm3u8', undefined, { ...fast, ...caps });
    if (outcome === 'ok') expect(result.state).toBe('ok');
    else expect(result).toEqual({ state: 'invalid', detail: 'too_large' });
    if (label.startsWith('get.php')) expect(provider.hits('/get.php')).toBe(getPhpHitsBefore);
  });

  it('cuts a combined detail to 48 characters', async () => {
    provider.setFaults([
      { path: '/x/player_api.php', status: 404 },
      { path: '/x/get.php', status: 404 },
    ]);
    const result = await loadContent('p', m3u('/x/get.php?username=u&password=p'), 'm3u8', undefined, fast);
    expect(result).toEqual({ state: 'invalid', detail: 'xt.http_404:m3u.http_404' });
    expect(
      (
        await loadContent(
          'p',
          { type: 'm3u', m3uUrl: 'http://' + 'h'.repeat(300) + '/get.php?username=u&password=p' },
          'm3u8',
          undefined,
          fast,
        )
      ).detail!.length,
    ).toBeLessThanOrEqual(48);
  });

  it('reports an unreachable host as "fetch_failed"', async () => {
    const result = await loadContent('p', { type: 'm3u', m3uUrl: `http://127.0.0.1:${await closedPort()}/list.m3u` }, 'm3u8');
    expect(result).toEqual({ state: 'unreachable', detail: 'fetch_failed' });
  });

  it('never raises, even for a malformed source', async () => {
    const result = await loadContent('p', { type: 'm3u' } as unknown as PlaylistSource, 'm3u8');
    expect(result.state).not.toBe('ok');
    expect(result.content).toBeUndefined();
  });
});

describe('Xtream loading', () => {
  it('loads categories and items in order, with live addresses in an allowed format', async () => {
    const progress: number[] = [];
    const result = await loadContent('p1', xtream('demo'), 'm3u8', (n) => progress.push(n));
    expect(result.state).toBe('ok');
    expect(result.providerExpiresAt).toBe('2030-01-01T00:00:00.000Z');
    const catalog = result.content!;
    expect(catalog.via).toBe('xtream');
    expect(catalog.sourceHash).toBe(await hashSource(xtream('demo')));
    expect(catalog.items.map((i) => i.kind)).toEqual([...Array(6).fill('live'), ...Array(5).fill('movie'), ...Array(3).fill('series')]);
    expect(progress).toEqual([6, 11, 14]);
    expect(catalog.items[0].url).toMatch(/\/live\/demo\/demo\/100\.ts$/);
    const kinds = catalog.categories.map((c) => c.kind);
    expect(kinds).toEqual([...kinds].sort((a, b) => ['live', 'movie', 'series'].indexOf(a) - ['live', 'movie', 'series'].indexOf(b)));
  });

  it('loads a get.php address through the API', async () => {
    const before = provider.hits('/get.php');
    const result = await loadContent('p1', getPhp('demo'), 'm3u8');
    expect(result.content?.via).toBe('xtream');
    expect(result.content?.sourceHash).toBe(await hashSource(xtream('demo')));
    expect(provider.hits('/get.php')).toBe(before);
  });

  it('falls back to the get.php file when the API cannot be reached', async () => {
    provider.setFaults([{ path: '/player_api.php', reset: true }]);
    const source = getPhp('demo');
    const result = await loadContent('p1', source, 'm3u8');
    expect(result.state).toBe('ok');
    expect(result.content?.via).toBe('m3u');
    expect(result.content?.sourceHash).toBe(await hashSource(source));
    // 6 channels, 5 movies, 3 series of 6 episodes each.
    expect(result.content?.items.filter((i) => i.kind === 'episode')).toHaveLength(18);
    expect(result.content?.items.filter((i) => i.kind === 'series')).toHaveLength(3);
  });
});

describe('M3U catalog', () => {
  const build = (text: string) => buildM3uCatalog('p', 'h', text, undefined, 1000);

  it('groups episodes under one series placed before its first episode', () => {
    const c = build(
      '#EXTINF:-1 group-title="Drama",Show S01E01\nhttp://h/1.mkv\n#EXTINF:-1,Lone\nhttp://h/live/2\n#EXTINF:-1 group-title="Drama",Show S01E02\nhttp://h/3.mkv\n',
    );
    expect(c.items.map((i) => [i.kind, i.id.startsWith('m3u:') ? i.id : '#', i.cat, i.seriesKey])).toEqual([
      ['series', 'm3u:Show', 'Drama', 'm3u:Show'],
      ['episode', '#', 'Drama', 'm3u:Show'],
      ['live', '#', 'Other', undefined],
      ['episode', '#', 'Drama', 'm3u:Show'],
    ]);
    expect(c.categories).toEqual([
      { id: 'Drama', name: 'Drama', kind: 'episode' },
      { id: 'Drama', name: 'Drama', kind: 'series' },
      { id: 'Other', name: 'Other', kind: 'live' },
    ]);
    expect(c.items[1]).toMatchObject({ name: 'Show S01E01', season: 1, episode: 1, url: 'http://h/1.mkv' });
  });

  it('derives ids from addresses: stable across reloads, equal for duplicates', () => {
    const text =
      '#EXTINF:-1 tvg-id="bbc",BBC\nhttp://h/bbc\n#EXTINF:-1 tvg-id="bbc",BBC again\nhttp://h/bbc\n#EXTINF:-1,No id\nhttp://h/x\n#EXTINF:-1,Film\nhttp://h/f.mp4\n';
    const a = build(text);
    expect(a.items.map((i) => i.id)).toEqual(['bbc|' + a.items[0].id.slice(4), a.items[0].id, '|' + a.items[2].id.slice(1), a.items[3].id]);
    expect(a.items[0].id).toMatch(/^bbc\|[0-9a-f]{14}$/);
    expect(a.items[3].id).toMatch(/^[0-9a-f]{14}$/);
    expect(build(text).items.map((i) => i.id)).toEqual(a.items.map((i) => i.id));
    expect(a.items[0]).toMatchObject({ epg: 'bbc', cat: 'Other' });
  });

  it('reports progress every 5000 items and at the end', () => {
    let text = '#EXTM3U\n';
    for (let i = 0; i < 12001; i++) text += `#EXTINF:-1,C${i}\nhttp://h/live/${i}\n`;
    const progress: number[] = [];
    buildM3uCatalog('p', 'h', text, (n) => progress.push(n));
    expect(progress).toEqual([5000, 10000, 12001]);
  });

  it('keeps none of the downloaded text alive', () => {
    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc') as () => void;
    // 2000 entries padded with 5000 characters each that the catalog does not keep:
    // about 10 MB of text for well under 1 MB of catalog.
    const pad = 'x'.repeat(5000);
    const makeText = () => {
      let text = '#EXTM3U\n';
      for (let i = 0; i < 2000; i++) {
        text += `#EXTINF:-1 tvg-id="channel-${i}.example" x-pad="${pad}" tvg-logo="http://logos.example.com/${i}.png" group-title="Group number ${i % 7}",Channel name number ${i}\nhttp://streams.example.com/live/user/pass/${i}.ts\n`;
      }
      return text;
    };
    gc();
    const before = process.memoryUsage().heapUsed;
    // Built in its own frame, so that no interpreter register of this one holds the text.
    const catalog = (() => buildM3uCatalog('p', 'h', makeText()))();
    gc();
    const retained = process.memoryUsage().heapUsed - before;
    expect(catalog.items).toHaveLength(2000);
    expect(retained).toBeLessThan(3_000_000);
  });
});

describe('loaded catalogs are usable values', () => {
  it('survive a JSON round trip unchanged', async () => {
    const result = await loadContent('p1', xtream('demo'), 'ts');
    const catalog = result.content as Catalog;
    expect(JSON.parse(JSON.stringify(catalog))).toEqual(catalog);
  });
});
