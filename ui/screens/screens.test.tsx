// @vitest-environment happy-dom
// The screens against a scripted controller holding a real catalog index and
// real local storage records: what they list, what they hand to the player and
// to the controller.
import { useEffect } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Catalog, CatalogItem } from '../content/catalog';
import { PageCatalogView, type CatalogView } from '../content/view';
import { loadGuideAddress } from '../content/guideSources';
import { addRecent, saveResumePoint, loadPreferences } from '../content/storage';
import { applyLanguage } from '../i18n';
import type { PlaylistRecord } from '../service/types';
import { controllerState, ScriptedController } from '../testing/controller';
import { installMemoryStorage } from '../testing/service';
import { LiveTvScreen, BrowseScreen } from './BrowseScreen';
import { MovieDetail, SeriesDetail } from './DetailScreens';
import { HomeScreen } from './HomeScreen';
import { AddPlaylistScreen, AccountScreen, PlaylistsScreen } from './PlaylistScreens';
import { makeSettingsScreen, SettingsScreen } from './SettingsScreen';

const PLAYLIST = 7;
const live = (id: string, name: string, cat: string, extra: Partial<CatalogItem> = {}): CatalogItem => ({
  id,
  kind: 'live',
  name,
  cat,
  url: `http://s/${id}.m3u8`,
  ...extra,
});
const catalog: Catalog = {
  playlistId: PLAYLIST,
  sourceHash: '',
  via: 'm3u',
  syncedAt: 0,
  categories: [
    { id: 'n', name: 'News', kind: 'live' },
    { id: 's', name: 'Sport', kind: 'live' },
    { id: 'f', name: 'Films', kind: 'movie' },
  ],
  items: [
    live('1', 'BBC News', 'n', { num: 101 }),
    live('2', 'Sky Sport', 's'),
    live('3', 'Euro News', 'n'),
    live('4', 'Sport Extra', 's'),
    { id: 'm1', kind: 'movie', name: 'Long Film', cat: 'f', year: '2001', url: 'http://s/m1.mp4' },
    { id: 'm2', kind: 'movie', name: 'Short Film', cat: 'f', url: 'http://s/m2.mp4' },
    { id: 'x', kind: 'series', name: 'Show', seriesKey: 'x', plot: 'A plot.' },
    { id: 'e3', kind: 'episode', name: 'Finale', seriesKey: 'x', season: 2, episode: 1, url: 'http://s/e3.ts' },
    { id: 'e2', kind: 'episode', name: '', seriesKey: 'x', season: 1, episode: 2, url: 'http://s/e2.ts' },
    { id: 'e1', kind: 'episode', name: 'Pilot', seriesKey: 'x', season: 1, episode: 1, url: 'http://s/e1.ts' },
  ],
};

const playlistRecord = (over: Partial<PlaylistRecord> = {}): PlaylistRecord => ({
  id: PLAYLIST,
  name: 'Family',
  type: 'xtream',
  status: 'active',
  isDefault: false,
  pinProtected: false,
  source: 'user',
  expiresAt: null,
  providerExpiresAt: null,
  ...over,
});

const readyState = () =>
  controllerState({ phase: { k: 'ready' }, playlists: [playlistRecord()], activeId: PLAYLIST, catalog: new PageCatalogView(catalog) });

let controller: ScriptedController;
const sizes: Array<[string, PropertyDescriptor | undefined]> = [];

beforeAll(() => {
  // happy-dom lays nothing out: give every box the size of a desktop pane.
  for (const [prop, value] of [
    ['clientHeight', 600],
    ['clientWidth', 820],
  ] as const) {
    sizes.push([prop, Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop)]);
    Object.defineProperty(HTMLElement.prototype, prop, { configurable: true, get: () => value });
  }
});
afterAll(() => {
  for (const [prop, d] of sizes) if (d) Object.defineProperty(HTMLElement.prototype, prop, d);
});
beforeEach(() => {
  installMemoryStorage();
  applyLanguage('en');
  controller = new ScriptedController(readyState());
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const rowNames = (label: string) =>
  within(screen.getByRole('list', { name: label }))
    .queryAllByRole('button')
    .map((b) => b.getAttribute('title'));

describe('LiveTvScreen', () => {
  function mountLive(playerOpen = false) {
    const openPlayer = vi.fn();
    const view = render(<LiveTvScreen controller={controller} onBack={() => {}} openPlayer={openPlayer} playerOpen={playerOpen} />);
    return {
      openPlayer,
      rerender: (open: boolean) =>
        view.rerender(<LiveTvScreen controller={controller} onBack={() => {}} openPlayer={openPlayer} playerOpen={open} />),
    };
  }
  const channelList = () => screen.getByRole('list', { name: 'Live TV' });
  const categories = () => screen.getByRole('list', { name: 'All' });

  it('lists a category, numbers channels by position, and searches all categories after the pause', () => {
    vi.useFakeTimers();
    mountLive();
    expect(rowNames('All')).toEqual(['All', 'Favorites', 'Recently watched', 'News', 'Sport']);
    fireEvent.click(within(categories()).getByTitle('Sport'));
    expect(rowNames('Live TV')).toEqual(['Sky Sport', 'Sport Extra']);
    expect(
      within(channelList())
        .getAllByRole('button')
        .map((b) => b.querySelector('.num')!.textContent),
    ).toEqual(['1', '2']);

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: 'news' } });
    act(() => vi.advanceTimersByTime(249));
    expect(rowNames('Live TV')).toEqual(['Sky Sport', 'Sport Extra']);
    act(() => vi.advanceTimersByTime(1));
    expect(rowNames('Live TV')).toEqual(['BBC News', 'Euro News']);

    fireEvent.click(within(categories()).getByTitle('All'));
    expect(screen.getByRole('searchbox')).toHaveProperty('value', '');
    act(() => vi.advanceTimersByTime(250));
    expect(rowNames('Live TV')).toEqual(['BBC News', 'Sky Sport', 'Euro News', 'Sport Extra']);
    expect(
      within(channelList())
        .getAllByRole('button')
        .map((b) => b.querySelector('.num')!.textContent),
    ).toEqual(['101', '2', '3', '4']);
  });

  it('selects on the first click and opens the list on show on the second or a double click', () => {
    const { openPlayer } = mountLive();
    fireEvent.click(within(categories()).getByTitle('News'));
    const euro = within(channelList()).getByTitle('Euro News');
    fireEvent.click(euro, { detail: 1 });
    expect(openPlayer).not.toHaveBeenCalled();
    expect(euro.className).toContain('selected');
    fireEvent.click(euro, { detail: 1 });
    expect(openPlayer).toHaveBeenLastCalledWith([catalog.items[0], catalog.items[2]], 1, null);

    openPlayer.mockClear();
    const bbc = within(channelList()).getByTitle('BBC News');
    fireEvent.click(bbc, { detail: 1 });
    fireEvent.click(bbc, { detail: 2 });
    fireEvent.doubleClick(bbc);
    expect(openPlayer).toHaveBeenCalledTimes(1);
    expect(openPlayer).toHaveBeenCalledWith([catalog.items[0], catalog.items[2]], 0, null);
  });

  it('lists rows once a window arrives from a catalog held elsewhere, and opens the queue it hands back', async () => {
    // A view that has the categories at hand but must ask for rows and queues, as the host's does.
    const inner = new PageCatalogView(catalog);
    const waiting: Array<() => void> = [];
    const later = <T,>(value: () => T) => new Promise<T>((resolve) => waiting.push(() => resolve(value())));
    // Answers everything asked so far, once the asks sent after drawing have gone out.
    const release = () =>
      act(async () => {
        await Promise.resolve();
        for (const go of waiting.splice(0)) go();
      });
    const remote: CatalogView = {
      playlistId: inner.playlistId,
      via: inner.via,
      counts: () => inner.counts(),
      categories: (kind) => inner.categories(kind),
      item: (kind, id) => inner.item(kind, id),
      items: (kind, ids) => inner.items(kind, ids),
      episodes: (key) => inner.episodes(key),
      now: { ...inner.now, rows: () => undefined, queueAround: () => undefined },
      rows: (list, offset, count) => later(() => inner.now.rows(list, offset, count)!),
      queueAround: (list, position) => later(() => ({ queue: inner.now.rows(list, 0, 100)!.items.slice(0, 2), index: position })),
    };
    controller.state = { ...controller.state, catalog: remote };
    const { openPlayer } = mountLive();
    // Until the answer, the list is neither drawn nor said to be empty.
    expect(rowNames('Live TV')).toEqual([]);
    expect(screen.queryByText('No channels in this playlist.')).toBeNull();
    await release();
    expect(rowNames('Live TV')).toEqual(['BBC News', 'Sky Sport', 'Euro News', 'Sport Extra']);

    const sky = within(channelList()).getByTitle('Sky Sport');
    fireEvent.click(sky, { detail: 1 });
    fireEvent.click(sky, { detail: 1 });
    expect(openPlayer).not.toHaveBeenCalled();
    await release();
    expect(openPlayer).toHaveBeenCalledWith([catalog.items[0], catalog.items[1]], 1, null);
  });

  it('counts stored favourites, lists only those still in the catalog, and toggles with a toast', () => {
    controller.state.favs = { live: ['gone', '3'] };
    mountLive();
    const fav = within(categories()).getByTitle('Favorites');
    expect(fav.querySelector('.count')!.textContent).toBe('2');
    fireEvent.click(fav);
    expect(rowNames('Live TV')).toEqual(['Euro News']);

    fireEvent.click(within(channelList()).getByTitle('Euro News'), { detail: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Remove from favorites' }));
    expect(controller.toast).toHaveBeenLastCalledWith('Removed from favorites');
    expect(rowNames('Live TV')).toEqual([]);
    expect(screen.getByText('No channels in this playlist.')).toBeTruthy();
  });

  it('lists a channel just watched first under Recently watched when the player closes', () => {
    const { rerender } = mountLive(false);
    fireEvent.click(within(categories()).getByTitle('Recently watched'));
    expect(rowNames('Live TV')).toEqual([]);
    rerender(true);
    addRecent(PLAYLIST, 'live', '2');
    addRecent(PLAYLIST, 'live', '4');
    rerender(false);
    expect(rowNames('Live TV')).toEqual(['Sport Extra', 'Sky Sport']);
  });

  it('shows a spinner while the first load runs and a hint without a playlist', () => {
    controller.state = { ...controller.state, catalog: null, syncing: true };
    mountLive();
    expect(screen.getByRole('progressbar')).toBeTruthy();
    act(() => controller.set({ syncing: false }));
    expect(screen.getByText('Choose a playlist first.')).toBeTruthy();
  });
});

describe('BrowseScreen', () => {
  it('draws posters of the kind and opens the one clicked', () => {
    const onOpen = vi.fn();
    render(<BrowseScreen controller={controller} kind="movie" onBack={() => {}} onOpen={onOpen} />);
    const grid = screen.getByRole('list', { name: 'Movies' });
    expect(
      within(grid)
        .getAllByRole('button')
        .map((b) => b.title),
    ).toEqual(['Long Film', 'Short Film']);
    expect(within(grid).getByText('2001')).toBeTruthy();
    fireEvent.click(within(grid).getByTitle('Short Film'));
    expect(onOpen).toHaveBeenCalledWith(catalog.items[5]);
    fireEvent.click(within(screen.getByRole('list', { name: 'All' })).getByTitle('Favorites'));
    expect(screen.getByText('No movies in this playlist.')).toBeTruthy();
  });
});

describe('HomeScreen', () => {
  it('shows the expiry in the pill, navigates from cards and actions, and reloads with a toast', () => {
    controller.state.playlists = [playlistRecord({ providerExpiresAt: '2027-03-05T12:00:00.000Z' })];
    const navigate = vi.fn();
    render(<HomeScreen controller={controller} navigate={navigate} />);
    const pill = screen.getByTitle('Reload');
    expect(pill.textContent).toContain('Connected');
    expect(pill.querySelector('b')!.textContent).toBe('Mar 5, 2027');
    expect(pill.textContent).toContain('Playlist expires: Mar 5, 2027');
    fireEvent.click(screen.getByText('Series'));
    expect(navigate).toHaveBeenLastCalledWith({ id: 'browse', kind: 'series' });
    fireEvent.click(screen.getByTitle('Family'));
    expect(navigate).toHaveBeenLastCalledWith({ id: 'playlists' });
    fireEvent.click(pill);
    expect(controller.toast).toHaveBeenCalledWith('Reloading…');
    expect(controller.start).toHaveBeenCalledWith(true);
  });
});

describe('detail screens', () => {
  const movie = catalog.items[4];

  it.each([
    [25, 0, ['Play']],
    [45, 0, ['Resume from 0:45', 'Play from start']],
    [5950, 6000, ['Play']],
  ])('a movie stopped at %i s of %i offers %j', (pos, dur, buttons) => {
    saveResumePoint(PLAYLIST, 'movie', movie.id, pos, dur);
    const openPlayer = vi.fn();
    render(<MovieDetail controller={controller} item={movie} onBack={() => {}} openPlayer={openPlayer} playerOpen={false} />);
    for (const b of buttons) expect(screen.getByRole('button', { name: b })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: buttons[0] }));
    expect(openPlayer).toHaveBeenCalledWith([movie], 0, buttons.length === 2 ? pos : null);
    expect(screen.getByText('Year: 2001')).toBeTruthy();
  });

  it('lists seasons from the catalog, switches seasons and queues the season with resume rules', () => {
    saveResumePoint(PLAYLIST, 'episode', 'e1', 20, 1200);
    saveResumePoint(PLAYLIST, 'episode', 'e2', 40, 45);
    const openPlayer = vi.fn();
    const series = catalog.items[6];
    render(<SeriesDetail controller={controller} item={series} onBack={() => {}} openPlayer={openPlayer} playerOpen={false} />);
    expect(screen.getByRole('button', { name: 'Season 1' }).className).toContain('primary');
    const rows = () => screen.getAllByRole('button').filter((b) => b.className.includes('episode-row'));
    expect(rows().map((r) => r.textContent)).toEqual(['Episode 1Pilot', 'Episode 2Show']);

    fireEvent.click(rows()[0]);
    const queue = openPlayer.mock.calls[0][0] as CatalogItem[];
    expect(queue.map((q) => q.name)).toEqual(['Show · S1E1 Pilot', 'Show · S1E2']);
    expect(openPlayer.mock.calls[0].slice(1)).toEqual([0, null]);
    fireEvent.click(rows()[1]);
    expect(openPlayer.mock.calls[1].slice(1)).toEqual([1, 40]);

    fireEvent.click(screen.getByRole('button', { name: 'Season 2' }));
    expect(rows().map((r) => r.textContent)).toEqual(['Episode 1Finale']);
  });

  // The player stores its position as it closes, after the detail under it has
  // been drawn for the close: the detail must read it once more.
  it('offers what the player stored on closing once it is uncovered', () => {
    function StoresOnClose({ kind, id }: { kind: string; id: string }) {
      useEffect(() => () => saveResumePoint(PLAYLIST, kind, id, 42, 1200), [kind, id]);
      return null;
    }
    function Covered({ open }: { open: boolean }) {
      return (
        <>
          <MovieDetail controller={controller} item={movie} onBack={() => {}} openPlayer={() => {}} playerOpen={open} />
          {open ? <StoresOnClose kind="movie" id={movie.id} /> : null}
        </>
      );
    }
    const view = render(<Covered open />);
    expect(screen.getByRole('button', { name: 'Play' })).toBeTruthy();
    view.rerender(<Covered open={false} />);
    expect(screen.getByRole('button', { name: 'Resume from 0:42' })).toBeTruthy();
    view.unmount();

    const series = catalog.items[6];
    function CoveredSeries({ open }: { open: boolean }) {
      return (
        <>
          <SeriesDetail controller={controller} item={series} onBack={() => {}} openPlayer={() => {}} playerOpen={open} />
          {open ? <StoresOnClose kind="episode" id="e1" /> : null}
        </>
      );
    }
    const seriesView = render(<CoveredSeries open />);
    const pilot = () => screen.getAllByRole('button').find((b) => b.textContent?.includes('Pilot'))!;
    expect(pilot().querySelector('.progress')).toBeNull();
    seriesView.rerender(<CoveredSeries open={false} />);
    expect(pilot().querySelector('.progress')).not.toBeNull();
  });
});

describe('a list kept from another playlist', () => {
  // The active playlist "Work" failed to load; the catalog on show is still Family's.
  const otherActive = () =>
    controllerState({
      phase: { k: 'ready' },
      playlists: [playlistRecord(), playlistRecord({ id: 8, name: 'Work' })],
      activeId: 8,
      catalog: new PageCatalogView(catalog),
      syncError: 'unreachable',
    });

  it.each([
    ['Live TV', () => <LiveTvScreen controller={controller} onBack={() => {}} openPlayer={() => {}} playerOpen={false} />],
    ['Movies', () => <BrowseScreen controller={controller} kind="movie" onBack={() => {}} onOpen={() => {}} />],
    ['Series', () => <BrowseScreen controller={controller} kind="series" onBack={() => {}} onOpen={() => {}} />],
  ])("is named on %s, and only while it is not the active playlist's", (_, view) => {
    controller = new ScriptedController(otherActive());
    render(view());
    expect(screen.getByText('This list is from the playlist “Family”.')).toBeTruthy();
    act(() => controller.set({ activeId: PLAYLIST }));
    expect(screen.queryByText(/This list is from/)).toBeNull();
  });
});

describe('playlist screens', () => {
  const fill = (name: string, value: string) => fireEvent.change(document.querySelector(`input[name="${name}"]`)!, { target: { value } });
  const errors = () => [...document.querySelectorAll('.field-err[data-field]')].map((e) => e.getAttribute('data-field'));

  it('shows field errors only after a submit, sends credentials as typed, and reports a failure', async () => {
    controller.addPlaylist.mockResolvedValueOnce('SELF_SERVICE_DISABLED').mockResolvedValueOnce(undefined);
    const onDone = vi.fn();
    render(<AddPlaylistScreen controller={controller} onBack={() => {}} onDone={onDone} />);
    expect(errors()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(errors()).toEqual(['name', 'serverUrl', 'username', 'password']);
    expect(controller.addPlaylist).not.toHaveBeenCalled();
    // Each bad field is marked and tied to its message; the first takes the
    // focus and a short summary is announced.
    const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
    expect(document.activeElement).toBe(input('name'));
    expect(input('name').getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById(input('name').getAttribute('aria-describedby')!)?.textContent).toBe('Required');
    expect(screen.getByRole('alert').textContent).toBe('Check the marked fields');
    fill('name', ' Home ');
    expect(errors()).toEqual(['serverUrl', 'username', 'password']);
    expect(input('name').hasAttribute('aria-invalid')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(document.activeElement).toBe(input('serverUrl'));

    fill('serverUrl', 'http://u:p@host');
    fill('username', ' me');
    fill('password', 'pw');
    expect(screen.getByText('Enter a valid http:// or https:// address')).toBeTruthy();
    // The M3U mode has its own fields; the Xtream ones are kept when coming back.
    fireEvent.click(screen.getByRole('button', { name: 'Add M3U URL' }));
    expect(document.querySelector('input[name="username"]')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Xtream Codes' }));
    expect((document.querySelector('input[name="username"]') as HTMLInputElement).value).toBe(' me');

    const password = document.querySelector('input[name="password"]') as HTMLInputElement;
    expect(password.type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect(password.type).toBe('text');
    expect(controller.addPlaylist).not.toHaveBeenCalled();

    fill('serverUrl', ' http://host:8080 ');
    await act(async () => fireEvent.submit(password.form!));
    expect(controller.addPlaylist).toHaveBeenLastCalledWith({
      type: 'xtream',
      name: 'Home',
      serverUrl: 'http://host:8080',
      username: ' me',
      password: 'pw',
    });
    expect(screen.getByText('Adding playlists from the app is disabled. Contact support.')).toBeTruthy();
    expect(onDone).not.toHaveBeenCalled();

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(controller.toast).toHaveBeenCalledWith('Playlist added');
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('marks playlists, offers adding only with self-service, and stays open for a PIN', () => {
    const locked = playlistRecord({ id: 8, name: 'Locked', isDefault: true, pinProtected: true, status: 'expired' });
    controller.state.playlists = [playlistRecord(), locked];
    const onSelected = vi.fn();
    const view = render(<PlaylistsScreen controller={controller} onBack={() => {}} onSelected={onSelected} navigate={() => {}} />);
    expect(screen.queryByRole('button', { name: 'Add Playlist' })).toBeNull();
    expect(screen.getByText('Default · PIN protected · This playlist has expired.')).toBeTruthy();
    fireEvent.click(screen.getByText('Locked'));
    expect(controller.selectPlaylist).toHaveBeenCalledWith(locked, false, undefined);
    expect(onSelected).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Family'));
    expect(onSelected).toHaveBeenCalledTimes(1);
    view.unmount();

    act(() => controller.set({ status: { deviceCode: 'VLD-7K2M9Q', features: { playlistSelfService: true } } }));
    render(<PlaylistsScreen controller={controller} onBack={() => {}} onSelected={onSelected} navigate={() => {}} />);
    expect(screen.getByRole('button', { name: 'Add Playlist' })).toBeTruthy();
  });

  it('summarises each playlist on the account screen', () => {
    controller.state.playlists = [
      playlistRecord({ expiresAt: '2027-01-02T00:00:00Z' }),
      playlistRecord({ id: 9, name: 'Other', type: 'm3u', status: 'paused' }),
    ];
    render(<AccountScreen controller={controller} onBack={() => {}} />);
    expect(screen.getByText('Xtream Codes · Active · Expires Jan 2, 2027')).toBeTruthy();
    expect(screen.getByText('M3U · This playlist is disabled.')).toBeTruthy();
  });
});

describe('SettingsScreen', () => {
  it('starts on Language with System default, switches pages by click or arrow key, and reloads on every format click', () => {
    const onLanguageChange = vi.fn();
    render(<SettingsScreen controller={controller} onBack={() => {}} onLanguageChange={onLanguageChange} />);
    expect(screen.getByRole('button', { name: 'System default' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Deutsch' }));
    expect(loadPreferences().language).toBe('de');
    expect(onLanguageChange).toHaveBeenCalledWith('de');
    expect(screen.getByRole('button', { name: 'Deutsch' }).getAttribute('aria-pressed')).toBe('true');

    // The page list is a tab list: focus passing over a page never opens it,
    // the arrow keys do, and only the page on show is a Tab stop.
    const tab = (name: string) => screen.getByRole('tab', { name });
    fireEvent.focus(tab('Player settings'));
    expect(tab('Language').getAttribute('aria-selected')).toBe('true');
    expect([tab('Language').tabIndex, tab('Player settings').tabIndex]).toEqual([0, -1]);
    fireEvent.keyDown(tab('Language'), { key: 'ArrowDown' });
    expect(tab('Player settings').getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(tab('Player settings'));
    expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe(tab('Player settings').id);
    const ts = screen.getByRole('button', { name: 'MPEG-TS (.ts)' });
    fireEvent.click(ts);
    fireEvent.click(screen.getByRole('button', { name: 'MPEG-TS (.ts)' }));
    expect(controller.retrySync).toHaveBeenCalledTimes(2);
    expect(loadPreferences().liveFormat).toBe('ts');

    fireEvent.keyDown(tab('Player settings'), { key: 'End' });
    expect(tab('Privacy').getAttribute('aria-selected')).toBe('true');
    fireEvent.click(tab('Application information'));
    expect(screen.getByText(/^Version: 1\.0\.4 · \w+ · en$/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear cache' }));
    expect(controller.clearCache).toHaveBeenCalledTimes(1);
  });

  it("keeps the active playlist's guide address: refuses what is not http(s), stores and clears it, refetching on change", () => {
    const changed = vi.fn();
    render(<SettingsScreen controller={controller} onBack={() => {}} onLanguageChange={() => {}} onGuideAddressChange={changed} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Player settings' }));
    const field = screen.getByLabelText('Programme guide address') as HTMLInputElement;
    const save = () => fireEvent.click(within(field.closest('form')!).getByRole('button', { name: 'Save' }));

    fireEvent.change(field, { target: { value: 'ftp://epg.example/g.xml' } });
    save();
    expect(screen.getByRole('alert').textContent).toBe('Enter a valid http:// or https:// address');
    expect([loadGuideAddress(PLAYLIST), changed.mock.calls.length]).toEqual([undefined, 0]);

    fireEvent.change(field, { target: { value: ' https://epg.example/g.xml.gz ' } });
    save();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(loadGuideAddress(PLAYLIST)).toBe('https://epg.example/g.xml.gz');
    expect(changed.mock.calls).toEqual([[PLAYLIST]]);
    expect(controller.toast).toHaveBeenLastCalledWith('Guide address saved. The guide is being refreshed.');
    // The same address again changes nothing to fetch.
    save();
    expect(changed).toHaveBeenCalledTimes(1);

    fireEvent.change(field, { target: { value: '' } });
    save();
    expect(loadGuideAddress(PLAYLIST)).toBeUndefined();
    expect(changed).toHaveBeenCalledTimes(2);
    expect(controller.toast).toHaveBeenLastCalledWith("Guide address removed. The playlist's own guide is used again.");
  });

  it('shows the player section it was made with on the player page only', () => {
    const Settings = makeSettingsScreen(() => <p>player section</p>);
    render(<Settings controller={controller} onBack={() => {}} onLanguageChange={() => {}} />);
    expect(screen.queryByText('player section')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Player settings' }));
    expect(screen.getByRole('tabpanel').textContent).toContain('player section');
    fireEvent.click(screen.getByRole('tab', { name: 'Privacy' }));
    expect(screen.queryByText('player section')).toBeNull();
  });
});
