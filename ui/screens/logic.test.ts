import { describe, expect, it } from 'vitest';
import type { Catalog, CatalogItem } from '../content/catalog';
import { PageCatalogView } from '../content/view';
import {
  ALL,
  FAVOURITES,
  RECENT,
  catalogEpisodes,
  categoryEntries,
  channelNumber,
  episodeProgress,
  episodeQueueName,
  episodeStartPos,
  fieldErrors,
  gridShape,
  isValidHttpUrl,
  listOnShow,
  movieFacts,
  movieResumePos,
  newPlaylistOf,
  seasonQueue,
  seasonsOf,
  type PlaylistForm,
} from './logic';

const grid = { count: 100, height: 600, scrollTop: 0, minColumn: 150, gap: 12, aspect: 1.5, extra: 56 };

describe('gridShape', () => {
  it('fits 5 columns of 154.4 px with 287.6 px cells into 820 px', () => {
    const s = gridShape({ ...grid, width: 820 });
    expect(s.columns).toBe(5);
    expect(s.cellWidth).toBeCloseTo(154.4, 10);
    expect(s.cellHeight).toBeCloseTo(287.6, 10);
    expect(s.rows).toBe(20);
    expect(s.innerHeight).toBeCloseTo(20 * (287.6 + 12) - 12, 6);
  });

  it('keeps one column as wide as a grid narrower than the minimum', () => {
    const s = gridShape({ ...grid, width: 120 });
    expect(s.columns).toBe(1);
    expect(s.cellWidth).toBe(120);
    expect(s.cellHeight).toBe(120 * 1.5 + 56);
  });

  it('uses the minimum width before the grid is measured', () => {
    const s = gridShape({ ...grid, width: null });
    expect(s).toMatchObject({ columns: 1, cellWidth: 150, cellHeight: 281 });
  });

  it('draws the visible rows plus two on each side', () => {
    const stride = 287.6 + 12;
    const s = gridShape({ ...grid, count: 5 * 1000, width: 820, scrollTop: stride * 100 + 5, height: 600 });
    expect(s.first).toBe(98);
    expect(s.end).toBe(Math.ceil((stride * 100 + 5 + 600) / stride) + 2);
    const top = gridShape({ ...grid, width: 820, scrollTop: 0 });
    expect(top.first).toBe(0);
    const empty = gridShape({ ...grid, count: 0, width: 820 });
    expect([empty.first, empty.end, empty.innerHeight]).toEqual([0, 0, 0]);
  });
});

const live = (id: string, name: string, cat: string, extra: Partial<CatalogItem> = {}): CatalogItem => ({
  id,
  kind: 'live',
  name,
  cat,
  url: `http://s/${id}`,
  ...extra,
});
const catalog: Catalog = {
  playlistId: 7,
  sourceHash: '',
  via: 'm3u',
  syncedAt: 0,
  categories: [
    { id: 'n', name: 'News', kind: 'live' },
    { id: 's', name: 'Sport', kind: 'live' },
    { id: 'e', name: 'Empty', kind: 'live' },
    { id: 'm', name: 'Films', kind: 'movie' },
  ],
  items: [
    live('1', 'BBC News', 'n', { num: 101 }),
    live('2', 'Sky Sport', 's'),
    live('3', 'Euro News', 'n'),
    live('4', 'Sport Extra', 's'),
    { id: 'm1', kind: 'movie', name: 'A Film', cat: 'm' },
    { id: 'x', kind: 'series', name: 'Show', seriesKey: 'x' },
    { id: 'e2', kind: 'episode', name: 'Two', seriesKey: 'x', season: 2, episode: 1 },
    { id: 'e1', kind: 'episode', name: 'Pilot', seriesKey: 'x', season: 1, episode: 2 },
    { id: 'e0', kind: 'episode', name: 'Intro', seriesKey: 'x', season: 1, episode: 1 },
    { id: 'y1', kind: 'episode', name: 'Other', seriesKey: 'y' },
  ],
};
const view = new PageCatalogView(catalog);
const ids = (items: readonly CatalogItem[]) => items.map((i) => i.id);
const base = { kind: 'live' as const, category: ALL, query: '', favourites: [] as string[], recents: [] as string[] };
/** The rows a screen shows for these inputs, read from the page's catalog. */
const shown = (inputs: typeof base) => view.now.rows(listOnShow(inputs), 0, 1000)!.items;

describe('listOnShow', () => {
  it.each([
    ['All, in catalog order', { category: ALL }, ['1', '2', '3', '4']],
    ['a provider category', { category: 's' }, ['2', '4']],
    ['an empty category', { category: 'e' }, []],
    ['favourites in stored order, removed ids left out', { category: FAVOURITES, favourites: ['4', 'gone', '1'] }, ['4', '1']],
    ['recents newest first, removed ids left out', { category: RECENT, recents: ['3', 'gone'] }, ['3']],
    ['a query searches all categories whatever is selected', { category: 'n', query: 'sport' }, ['2', '4']],
    ['a blank query keeps the category', { category: 'n', query: '   ' }, ['1', '3']],
  ])('%s', (_name, change, expected) => {
    expect(ids(shown({ ...base, ...change }))).toEqual(expected);
  });
});

describe('categoryEntries', () => {
  it('lists the three special entries, then the categories of the kind with their counts', () => {
    const labels = { all: 'All', favorites: 'Favorites', recent: 'Recently watched' };
    // Three stored favourites, one of them no longer in the catalog: the count is that of the stored ids.
    expect(categoryEntries(view.now.counts()!.live, view.now.categories('live')!, 3, labels)).toEqual([
      { id: ALL, name: 'All', count: 4 },
      { id: FAVOURITES, name: 'Favorites', count: 3, icon: 'star' },
      { id: RECENT, name: 'Recently watched', count: null, icon: 'history' },
      { id: 'n', name: 'News', count: 2 },
      { id: 's', name: 'Sport', count: 2 },
      { id: 'e', name: 'Empty', count: 0 },
    ]);
  });
});

describe('channelNumber', () => {
  it('shows the channel number, else the 1-based position in the list on show', () => {
    const sport = shown({ ...base, category: 's' });
    expect(sport.map(channelNumber)).toEqual([1, 2]);
    const all = shown(base);
    expect(all.map(channelNumber)).toEqual([101, 2, 3, 4]);
  });
});

const form = (f: Partial<PlaylistForm> = {}): PlaylistForm => ({ name: '', m3uUrl: '', serverUrl: '', username: '', password: '', ...f });

describe('isValidHttpUrl', () => {
  it.each([
    ['http://server.test:8080', true],
    ['  https://server.test/get.php?username=a  ', true],
    ['ftp://server.test', false],
    ['http://', false],
    ['http://user:pass@server.test', false],
    ['http://user@server.test', false],
    ['server.test', false],
    ['', false],
    ['javascript:alert(1)', false],
  ])('%j → %s', (text, valid) => {
    expect(isValidHttpUrl(text)).toBe(valid);
  });
});

describe('fieldErrors and newPlaylistOf', () => {
  it('requires every Xtream field of an empty form', () => {
    expect(fieldErrors('xtream', form())).toEqual({
      name: 'err_required',
      serverUrl: 'err_required',
      username: 'err_required',
      password: 'err_required',
    });
  });

  it('counts spaces as content in credentials but not in the name or addresses', () => {
    expect(fieldErrors('xtream', form({ name: '  ', serverUrl: '   ', username: ' ', password: ' ' }))).toEqual({
      name: 'err_required',
      serverUrl: 'err_required',
    });
  });

  it('refuses addresses that are not plain http(s)', () => {
    expect(fieldErrors('m3u', form({ name: 'a', m3uUrl: 'ftp://x' }))).toEqual({ m3uUrl: 'err_invalid_url' });
    expect(fieldErrors('xtream', form({ name: 'a', serverUrl: 'http://u:p@h', username: 'u', password: 'p' }))).toEqual({
      serverUrl: 'err_invalid_url',
    });
  });

  it("ignores the hidden mode's fields", () => {
    expect(fieldErrors('m3u', form({ name: 'a', m3uUrl: 'http://h/list.m3u' }))).toEqual({});
    expect(fieldErrors('xtream', form({ name: 'a', serverUrl: 'http://h', username: 'u', password: 'p', m3uUrl: 'bad' }))).toEqual({});
  });

  it('trims the name and addresses and keeps credentials exactly as typed', () => {
    const f = form({ name: ' My list ', m3uUrl: ' http://h/a.m3u ', serverUrl: ' http://h:8080 ', username: ' user', password: 'pw ' });
    expect(newPlaylistOf('xtream', f)).toEqual({
      type: 'xtream',
      name: 'My list',
      serverUrl: 'http://h:8080',
      username: ' user',
      password: 'pw ',
    });
    expect(newPlaylistOf('m3u', f)).toEqual({ type: 'm3u', name: 'My list', m3uUrl: 'http://h/a.m3u' });
  });
});

describe('resume rules', () => {
  const at = 0;
  it.each([
    ['25 s', { pos: 25, dur: 0, at }, null],
    ['exactly 30 s', { pos: 30, dur: 0, at }, null],
    ['45 s of an unknown duration', { pos: 45, dur: 0, at }, 45],
    ['50 s before the end', { pos: 5950, dur: 6000, at }, null],
    ['61 s before the end', { pos: 5939, dur: 6000, at }, 5939],
    ['no entry', undefined, null],
  ])('a movie at %s', (_n, point, expected) => {
    expect(movieResumePos(point)).toBe(expected);
  });

  it.each([
    ['20 s', { pos: 20, dur: 1200, at }, null],
    ['40 s, even near the end', { pos: 40, dur: 45, at }, 40],
    ['no entry', undefined, null],
  ])('an episode at %s', (_n, point, expected) => {
    expect(episodeStartPos(point)).toBe(expected);
  });

  it('fills progress by position over a known duration, capped at 100', () => {
    expect(episodeProgress({ pos: 300, dur: 1200, at })).toBe(25);
    expect(episodeProgress({ pos: 1300, dur: 1200, at })).toBe(100);
    expect(episodeProgress({ pos: 300, dur: 0, at })).toBeNull();
  });
});

describe('episodes', () => {
  const series: CatalogItem = { id: 'x', kind: 'series', name: 'Show', logo: 'http://i/show.jpg', seriesKey: 'x' };

  it("builds a series' episodes from the catalog, sorted by season and number", () => {
    const eps = catalogEpisodes(view.now.episodes('x')!);
    expect(eps.map((e) => [e.id, e.season, e.episode])).toEqual([
      ['e0', 1, 1],
      ['e1', 1, 2],
      ['e2', 2, 1],
    ]);
    expect(seasonsOf(eps)).toEqual([1, 2]);
    // Without season or episode numbers: season 1, episode 0.
    expect(catalogEpisodes(view.now.episodes('y')!)).toEqual([{ id: 'y1', title: 'Other', season: 1, episode: 0, url: '' }]);
  });

  it('names queue entries by series, season and episode, without a trailing space for an empty title', () => {
    expect(episodeQueueName('Show', { season: 1, episode: 2, title: 'Pilot' })).toBe('Show · S1E2 Pilot');
    expect(episodeQueueName('Show', { season: 10, episode: 0, title: '' })).toBe('Show · S10E0');
  });

  it('queues the chosen season in list order with the series logo as fallback', () => {
    const eps = [
      { id: 'a', title: 'A', season: 1, episode: 1, url: 'http://s/a', image: 'http://i/a.jpg' },
      { id: 'b', title: '', season: 1, episode: 2, url: '' },
      { id: 'c', title: 'C', season: 2, episode: 1, url: 'http://s/c' },
    ];
    expect(seasonQueue(series, eps, 1)).toEqual([
      { id: 'a', kind: 'episode', name: 'Show · S1E1 A', url: 'http://s/a', logo: 'http://i/a.jpg', seriesKey: 'x', season: 1, episode: 1 },
      { id: 'b', kind: 'episode', name: 'Show · S1E2', url: '', logo: 'http://i/show.jpg', seriesKey: 'x', season: 1, episode: 2 },
    ]);
  });
});

describe('movieFacts', () => {
  const movie: CatalogItem = { id: 'm', kind: 'movie', name: 'M', year: '1999', rating: '7.1', plot: 'Catalog plot' };
  it("prefers the provider's information and falls back to the catalog", () => {
    expect(
      movieFacts(movie, { releasedate: '2004-05-06', duration: '01:42:00', rating: '8', genre: 'Drama', description: 'D', cast: 'A, B' }),
    ).toEqual({ year: '2004', duration: '01:42:00', rating: '8', genre: 'Drama', plot: 'D', cast: 'A, B' });
    expect(movieFacts(movie, {})).toEqual({ year: '1999', rating: '7.1', plot: 'Catalog plot' });
  });
  it('leaves out a rating of "0"', () => {
    expect(movieFacts({ ...movie, rating: '0' }, {}).rating).toBeUndefined();
    expect(movieFacts(movie, { rating: '0' }).rating).toBeUndefined();
  });
});
