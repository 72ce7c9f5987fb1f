// The Live TV screen and the Movies / Series grid screen.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import type { CatalogItem } from '../content/catalog';
import { NO_PLAYLIST, loadRecents, type ListKind } from '../content/storage';
import { currentLanguage, translate } from '../i18n';
import { Icon } from '../shell/Icon';
import type { BrowseProps, Controller, LivePreviewProps, LiveProps, OpenPlayer } from '../shell/types';
import type { ControllerState } from '../service/controller';
import { Spinner, VirtualList } from '../shell/Widgets';
import type { CatalogView, ItemList } from '../content/view';
import type { RowSource } from '../content/rows';
import { useCatalogAnswer, useControllerState, useDebounced, useRows } from './hooks';
import { ALL, SEARCH_DEBOUNCE_MS, categoryEntries, channelNumber, listOnShow, otherListSource } from './logic';
import { CategoryList, IMAGE_SETTLE_MS, LazyImage, PosterCard, SearchHeader, VirtualGrid } from './ScreenWidgets';
import './screens.css';

const NO_FAVOURITES: readonly string[] = [];

/**
 * State and lists shared by both browse screens: category, the debounced query
 * (the search text itself lives in `BrowseHeader`), and the list on show,
 * asked of the catalog only when an input changes.
 */
export function useBrowseList(controller: Controller, kind: ListKind, refresh: number) {
  const state = useControllerState(controller);
  const view = state.catalog;
  const [category, setCategory] = useState(ALL);
  const [query, setQuery] = useState('');
  // Grows on every category choice; the header clears its search text then.
  const [clearSearch, setClearSearch] = useState(0);
  const favourites = state.favs[kind] ?? NO_FAVOURITES;
  const playlist = state.activeId ?? NO_PLAYLIST;
  const language = currentLanguage();

  const allCount = useCatalogAnswer(
    view,
    (at) => at.counts()?.[kind],
    (v) => v.counts().then((c) => c[kind]),
    [kind],
  );
  const categories = useCatalogAnswer(
    view,
    (at) => at.categories(kind),
    (v) => v.categories(kind),
    [kind],
  );
  const entries = useMemo(
    () =>
      allCount !== null && categories !== null
        ? categoryEntries(allCount, categories, favourites.length, {
            all: translate('all'),
            favorites: translate('favorites'),
            recent: translate('recently_watched'),
          })
        : [],
    // The language is an input: the labels follow it.
    [allCount, categories, favourites.length, language],
  );
  const recents = useMemo(
    () => (category === '__recent__' ? loadRecents(playlist, kind) : NO_FAVOURITES),
    // `refresh` reloads the recents after the player closed.
    [category, playlist, kind, refresh],
  );
  const list = useMemo(() => listOnShow({ kind, category, query, favourites, recents }), [kind, category, query, favourites, recents]);
  const { rows, known } = useRows(view, list);
  useIdlePreparation(view, kind);
  const selectCategory = useCallback((id: string) => {
    setCategory(id);
    setClearSearch((n) => n + 1);
  }, []);
  return {
    state,
    view,
    category,
    selectCategory,
    clearSearch,
    query,
    setQuery,
    list,
    rows,
    empty: known && rows.length === 0,
    entries,
    favourites,
  };
}

/**
 * Lets the catalog do its work ahead of need (grouping the page's catalog by
 * category) in idle periods, a slice at a time, so the first click on a
 * category finds its list ready and no frame waits for the work.
 */
function useIdlePreparation(view: CatalogView | null, kind: ListKind) {
  useEffect(() => {
    if (!view?.prepare) return;
    const prepare = view.prepare.bind(view);
    let cancel = () => {};
    if (typeof requestIdleCallback === 'function') {
      const slice = (deadline: IdleDeadline) => {
        if (prepare(kind, () => deadline.timeRemaining() < 2)) return;
        const id = requestIdleCallback(slice);
        cancel = () => cancelIdleCallback(id);
      };
      const id = requestIdleCallback(slice);
      cancel = () => cancelIdleCallback(id);
    } else {
      const timer = setTimeout(() => prepare(kind, () => false), 0);
      cancel = () => clearTimeout(timer);
    }
    return () => cancel();
  }, [view, kind]);
}

/**
 * Opens the player on a channel of a list with the run of the list around it
 * as its queue (for zapping), at once when the catalog has the run at hand;
 * on its own when the run cannot be had.
 */
export function playFromList(view: CatalogView | null, list: ItemList, item: CatalogItem, position: number, openPlayer: OpenPlayer): void {
  const play = (q: { queue: CatalogItem[]; index: number } | undefined) => {
    if (q && q.queue[q.index]?.id === item.id) openPlayer(q.queue, q.index, null);
    else openPlayer([item], 0, null);
  };
  if (!view) return play(undefined);
  const atHand = view.now.queueAround(list, position);
  if (atHand) play(atHand);
  else view.queueAround(list, position).then(play, () => play(undefined));
}

interface BrowseHeaderProps {
  title: string;
  onBack: () => void;
  /** Extra actions after the title. */
  actions?: ReactNode;
  /** Clears the search text whenever it changes. */
  clearSearch: number;
  /** Receives the search text once it has stood unchanged for the debounce pause. */
  onQuery: (query: string) => void;
}

/**
 * The screen header with its search field. The text as typed is this
 * component's state, so a key press redraws only the header; the screen hears
 * of the debounced query alone.
 */
const BrowseHeader = memo(function BrowseHeader({ title, onBack, actions, clearSearch, onQuery }: BrowseHeaderProps) {
  const [search, setSearch] = useState('');
  const query = useDebounced(search, SEARCH_DEBOUNCE_MS);
  useEffect(() => onQuery(query), [query, onQuery]);
  const cleared = useRef(clearSearch);
  useEffect(() => {
    if (cleared.current === clearSearch) return;
    cleared.current = clearSearch;
    setSearch('');
  }, [clearSearch]);
  return <SearchHeader title={title} onBack={onBack} actions={actions} search={search} onSearch={setSearch} />;
});

/** Names the playlist the list comes from while that is not the active one. */
function ListSource({ state }: { state: Pick<ControllerState, 'catalog' | 'activeId' | 'playlists'> }) {
  const name = otherListSource(state.catalog, state.activeId, state.playlists);
  return name === null ? null : (
    <div className="muted list-source" role="note">
      {translate('list_from_playlist', name)}
    </div>
  );
}

function NoCatalog({ syncing }: { syncing: boolean }) {
  return <div className="muted row browse-empty">{syncing ? <Spinner /> : translate('select_playlist_first')}</div>;
}

/**
 * Holds the preview pane's place until in-window playback provides one: the
 * selected channel's name with its favourite and full-screen actions.
 */
export function PreviewSlot({ channel, isFavourite, onFullscreen, onToggleFavourite }: LivePreviewProps) {
  if (!channel) return <div className="pane preview-slot" data-preview="" />;
  return (
    <div className="pane preview-slot" data-preview={channel.id}>
      <div className="preview-box center">{channel.logo ? <LazyImage src={channel.logo} /> : <Icon name="tv" size={48} />}</div>
      <div className="preview-title ellipsis">{channel.name}</div>
      <div className="row">
        <button
          type="button"
          className="icon-btn"
          aria-label={translate(isFavourite ? 'remove_favorite' : 'add_favorite')}
          onClick={onToggleFavourite}
        >
          <Icon name={isFavourite ? 'star' : 'starBorder'} />
        </button>
        <button type="button" className="icon-btn" aria-label={translate('full_screen')} onClick={onFullscreen}>
          <Icon name="fullscreen" />
        </button>
      </div>
    </div>
  );
}

interface ChannelRowProps {
  item: CatalogItem;
  position: number;
  selected: boolean;
  favourite: boolean;
  onClick: (item: CatalogItem, position: number, clicks: number) => void;
  onOpen: (item: CatalogItem, position: number) => void;
}

const ChannelRow = memo(function ChannelRow({ item, position, selected, favourite, onClick, onOpen }: ChannelRowProps) {
  return (
    <button
      type="button"
      className={selected ? 'list-row channel selected' : 'list-row channel'}
      aria-current={selected ? 'true' : undefined}
      title={item.name}
      data-id={item.id}
      onClick={(e) => onClick(item, position, e.detail)}
      onDoubleClick={() => onOpen(item, position)}
    >
      <span className="num ltr">{channelNumber(item, position)}</span>
      <span className="logo-box center">
        {item.logo ? <LazyImage src={item.logo} settleMs={IMAGE_SETTLE_MS} /> : <Icon name="tv" size={20} />}
      </span>
      <span className="ellipsis grow channel-name">{item.name}</span>
      {favourite ? <Icon name="star" size={18} className="gold" /> : null}
    </button>
  );
});

interface ChannelListProps {
  items: RowSource<CatalogItem>;
  renderRow: (item: CatalogItem, i: number) => ReactNode;
  resetKey: string;
  label: string;
}

/** The channel list, redrawn only when its rows' inputs change (not when the preview or header does). */
const ChannelList = memo(function ChannelList({ items, renderRow, resetKey, label }: ChannelListProps) {
  return <VirtualList items={items} rowHeight={52} renderRow={renderRow} resetKey={resetKey} label={label} />;
});

export function makeLiveTvScreen(Preview: ComponentType<LivePreviewProps> = PreviewSlot) {
  return function LiveTvScreen({ controller, onBack, openPlayer, playerOpen, onGuide }: LiveProps) {
    const [refresh, setRefresh] = useState(0);
    const wasOpen = useRef(playerOpen);
    useEffect(() => {
      if (wasOpen.current && !playerOpen) setRefresh((n) => n + 1);
      wasOpen.current = playerOpen;
    }, [playerOpen]);

    const { state, view, category, selectCategory, clearSearch, query, setQuery, list, rows, empty, entries, favourites } = useBrowseList(
      controller,
      'live',
      refresh,
    );
    const [selected, setSelected] = useState<{ item: CatalogItem; position: number } | null>(null);
    const favouriteSet = useMemo(() => new Set(favourites), [favourites]);

    const shown = useRef({ view, list });
    shown.current = { view, list };
    const selectedRef = useRef(selected);
    selectedRef.current = selected;

    // The player zaps through the run of the list around the chosen row, at
    // once when the catalog has it at hand.
    const open = useCallback(
      (item: CatalogItem, position: number) => playFromList(shown.current.view, shown.current.list, item, position, openPlayer),
      [openPlayer],
    );
    const onRowClick = useCallback(
      (item: CatalogItem, position: number, clicks: number) => {
        // The second click of a double click is left to the double-click handler.
        if (clicks > 1) return;
        if (selectedRef.current?.item.id === item.id) open(item, position);
        else setSelected({ item, position });
      },
      [open],
    );
    const renderRow = useCallback(
      (item: CatalogItem, i: number) => (
        <ChannelRow
          item={item}
          position={i}
          selected={selected?.item.id === item.id}
          favourite={favouriteSet.has(item.id)}
          onClick={onRowClick}
          onOpen={open}
        />
      ),
      [selected, favouriteSet, onRowClick, open],
    );

    const guideButton = useMemo(
      () =>
        onGuide ? (
          <button type="button" className="pill guide-link" data-action="guide" onClick={onGuide}>
            <Icon name="calendar" size={20} className="gold" />
            <span>{translate('tv_guide')}</span>
          </button>
        ) : null,
      [onGuide],
    );
    const selectedFavourite = selected ? favouriteSet.has(selected.item.id) : false;
    const toggleFavourite = () => {
      if (!selected) return;
      const on = controller.toggleFavorite(selected.item);
      controller.toast(translate(on ? 'added_to_favorites' : 'removed_from_favorites'));
    };

    return (
      <div className="screen browse" data-screen="live">
        <BrowseHeader title={translate('live_tv')} onBack={onBack} actions={guideButton} clearSearch={clearSearch} onQuery={setQuery} />
        <ListSource state={state} />
        {!view ? (
          <NoCatalog syncing={state.syncing} />
        ) : (
          <div className="browse-row live-row">
            <CategoryList entries={entries} selected={category} onSelect={selectCategory} style={{ flex: '0 0 26%' }} />
            <div className="pane" style={{ flex: '0 0 35%' }}>
              {empty ? <div className="muted empty-line">{translate(query.trim() !== '' ? 'no_results' : 'no_channels')}</div> : null}
              <ChannelList items={rows} renderRow={renderRow} resetKey={`${category}\u0000${query}`} label={translate('live_tv')} />
            </div>
            <Preview
              channel={selected?.item ?? null}
              controller={controller}
              playerOpen={playerOpen}
              isFavourite={selectedFavourite}
              onFullscreen={() => selected && open(selected.item, selected.position)}
              onToggleFavourite={toggleFavourite}
            />
          </div>
        )}
      </div>
    );
  };
}

export const LiveTvScreen = makeLiveTvScreen();

export function BrowseScreen({ controller, kind, onBack, onOpen }: BrowseProps) {
  const {
    state,
    view,
    category,
    selectCategory,
    clearSearch,
    query,
    setQuery,
    rows,
    empty: noItems,
    entries,
  } = useBrowseList(controller, kind, 0);
  const renderCell = useCallback((item: CatalogItem) => <PosterCard item={item} onOpen={onOpen} />, [onOpen]);
  const empty = query.trim() !== '' ? 'no_results' : kind === 'series' ? 'no_series' : 'no_movies';
  return (
    <div className="screen browse" data-screen={`browse-${kind}`}>
      <BrowseHeader
        title={translate(kind === 'series' ? 'series' : 'movies')}
        onBack={onBack}
        clearSearch={clearSearch}
        onQuery={setQuery}
      />
      <ListSource state={state} />
      {!view ? (
        <NoCatalog syncing={state.syncing} />
      ) : (
        <div className="browse-row grid-row">
          <CategoryList entries={entries} selected={category} onSelect={selectCategory} style={{ flex: '0 0 260px' }} />
          <div className="pane grow">
            {noItems ? <div className="muted empty-line">{translate(empty)}</div> : null}
            <VirtualGrid
              items={rows}
              minColumn={150}
              renderCell={renderCell}
              resetKey={`${category}\u0000${query}`}
              label={translate(kind === 'series' ? 'series' : 'movies')}
            />
          </div>
        </div>
      )}
    </div>
  );
}
