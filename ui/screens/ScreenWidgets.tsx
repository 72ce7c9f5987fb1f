// Widgets of the browse screens: the screen header with its search field, the
// category pane, the virtual poster grid and the poster card.

import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { CatalogItem } from '../content/catalog';
import { translate } from '../i18n';
import { Icon } from '../shell/Icon';
import { useRovingIndex } from '../shell/roving';
import { BackButton, RowPlaceholder, VirtualList, type RowsToDraw } from '../shell/Widgets';
import { gridShape, type CategoryEntry } from './logic';
import './screens.css';

export interface SearchHeaderProps {
  title: string;
  onBack: () => void;
  /** Buttons drawn after the title. */
  actions?: ReactNode;
  search?: string;
  onSearch?: (text: string) => void;
}

export function SearchHeader({ title, onBack, actions, search, onSearch }: SearchHeaderProps) {
  return (
    <div className="header">
      <BackButton onBack={onBack} />
      <h1>{title}</h1>
      {actions}
      {onSearch ? (
        <input
          className="search"
          type="search"
          placeholder={translate('search_hint')}
          aria-label={translate('search')}
          spellCheck={false}
          value={search ?? ''}
          onChange={(e) => onSearch(e.target.value)}
        />
      ) : null}
    </div>
  );
}

export interface CategoryListProps {
  entries: readonly CategoryEntry[];
  selected: string;
  onSelect: (id: string) => void;
  /** Inline style of the pane (its width). */
  style?: React.CSSProperties;
}

export const CategoryList = memo(function CategoryList({ entries, selected, onSelect, style }: CategoryListProps) {
  const renderRow = useCallback(
    (entry: CategoryEntry) => (
      <button
        type="button"
        className={entry.id === selected ? 'list-row selected' : 'list-row'}
        aria-current={entry.id === selected ? 'true' : undefined}
        title={entry.name}
        data-cat={entry.id}
        onClick={() => onSelect(entry.id)}
      >
        {entry.icon ? <Icon name={entry.icon} size={18} className="gold" /> : null}
        <span className="ellipsis grow">{entry.name}</span>
        {entry.count !== null ? <span className="count ltr">{entry.count}</span> : null}
      </button>
    ),
    [selected, onSelect],
  );
  return (
    <div className="pane cat-pane" style={style}>
      <VirtualList items={entries} rowHeight={46} renderRow={renderRow} label={translate('all')} />
    </div>
  );
});

export interface VirtualGridProps<T> {
  items: RowsToDraw<T>;
  minColumn: number;
  aspect?: number;
  extra?: number;
  gap?: number;
  renderCell: (item: T, index: number) => ReactNode;
  /** Scrolls back to the top whenever it changes. */
  resetKey?: unknown;
  label?: string;
}

/** A grid that creates only the visible rows (plus two above and below). */
export function VirtualGrid<T>({ items, minColumn, aspect = 1.5, extra = 56, gap = 12, renderCell, resetKey, label }: VirtualGridProps<T>) {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ width: number | null; height: number }>({ width: null, height: 0 });
  const [scrollTop, setScrollTop] = useState(0);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (ref.current) ref.current.scrollTop = 0;
    setScrollTop(0);
  }, [resetKey]);

  const shape = gridShape({ count: items.length, width: size.width, height: size.height, scrollTop, minColumn, gap, aspect, extra });
  const drawn = useRef(shape);
  drawn.current = shape;
  // A scroll that keeps the same rows drawn changes nothing on screen but the
  // browser's own offset, so it does not re-render the grid.
  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const top = e.currentTarget.scrollTop;
    const next = gridShape({ count: items.length, width: size.width, height: size.height, scrollTop: top, minColumn, gap, aspect, extra });
    if (next.first !== drawn.current.first || next.end !== drawn.current.end) setScrollTop(top);
  };
  // Moving the Tab stop past the drawn rows scrolls just far enough to draw its row.
  const reveal = useCallback((i: number) => {
    const el = ref.current;
    if (!el) return;
    const now = drawn.current;
    const top = Math.floor(i / now.columns) * now.stride;
    let next = el.scrollTop;
    if (top < next) next = top;
    else if (top + now.cellHeight > next + el.clientHeight) next = top + now.cellHeight - el.clientHeight;
    el.scrollTop = next;
    setScrollTop(el.scrollTop);
  }, []);
  const pageRows = Math.max(1, Math.floor(size.height / shape.stride));
  const roving = useRovingIndex(ref, { count: items.length, columns: shape.columns, pageRows, resetKey, reveal });
  const cells: ReactNode[] = [];
  for (let r = shape.first; r < shape.end; r++) {
    for (let k = 0; k < shape.columns; k++) {
      const i = r * shape.columns + k;
      if (i >= items.length) break;
      cells.push(
        <div
          key={i}
          role="listitem"
          className="vcell"
          data-index={i}
          style={{ top: r * shape.stride, insetInlineStart: k * (shape.cellWidth + gap), width: shape.cellWidth, height: shape.cellHeight }}
        >
          {cellAt(items, i, renderCell)}
        </div>,
      );
    }
  }
  return (
    <div
      ref={ref}
      className="vlist vgrid"
      role="list"
      aria-label={label}
      onScroll={onScroll}
      onKeyDown={roving.onKeyDown}
      onFocus={roving.onFocus}
    >
      <div className="vlist-inner" style={{ height: shape.innerHeight }}>
        {cells}
      </div>
    </div>
  );
}

function cellAt<T>(items: RowsToDraw<T>, i: number, render: (item: T, index: number) => ReactNode): ReactNode {
  const item = items.at(i);
  return item === undefined ? <RowPlaceholder /> : render(item, i);
}

/**
 * Milliseconds without any scrolling (and with the row still drawn) before a
 * list row's or grid cell's picture is requested: rows that a scroll carries
 * past never start a download, which keeps the page's main thread for drawing
 * frames while the user scrolls.
 */
export const IMAGE_SETTLE_MS = 200;

// Time of the page's latest scroll event (performance.now() milliseconds),
// from one passive listener in the capture phase that sees every scroller.
let lastScrollAt = -Infinity;
let scrollWatched = false;

function watchScrolling(): void {
  if (scrollWatched || typeof document === 'undefined') return;
  scrollWatched = true;
  document.addEventListener(
    'scroll',
    () => {
      lastScrollAt = performance.now();
    },
    { capture: true, passive: true },
  );
}

// Pictures already shown once are drawn again without the wait (the browser
// has them cached). Bounded: forgotten wholesale beyond this many addresses.
const SHOWN_LIMIT = 4000;
const shownPictures = new Set<string>();

function rememberShown(src: string): void {
  if (shownPictures.size >= SHOWN_LIMIT) shownPictures.clear();
  shownPictures.add(src);
}

/**
 * An image that hides itself when it fails to load, so the box behind shows.
 * With `settleMs` it is requested only once it has stayed mounted that long
 * with no scrolling in the page meanwhile (at once when it was shown before).
 */
export function LazyImage({ src, className, settleMs = 0 }: { src: string; className?: string; settleMs?: number }) {
  const [failed, setFailed] = useState(false);
  const [settled, setSettled] = useState<string | null>(() => (settleMs <= 0 || shownPictures.has(src) ? src : null));
  useEffect(() => {
    setFailed(false);
    if (settleMs <= 0 || shownPictures.has(src)) {
      setSettled(src);
      return;
    }
    setSettled(null);
    watchScrolling();
    let timer: ReturnType<typeof setTimeout>;
    const check = () => {
      const quiet = performance.now() - lastScrollAt;
      if (quiet >= settleMs) setSettled(src);
      else timer = setTimeout(check, settleMs - quiet);
    };
    timer = setTimeout(check, settleMs);
    return () => clearTimeout(timer);
  }, [src, settleMs]);
  if (failed || settled !== src) return null;
  return (
    <img
      className={className}
      src={src}
      alt=""
      loading="lazy"
      referrerPolicy="no-referrer"
      draggable={false}
      onLoad={() => rememberShown(src)}
      onError={() => setFailed(true)}
    />
  );
}

export const PosterCard = memo(function PosterCard({ item, onOpen }: { item: CatalogItem; onOpen: (item: CatalogItem) => void }) {
  return (
    <button type="button" className="poster" title={item.name} data-id={item.id} onClick={() => onOpen(item)}>
      <span className="art">{item.logo ? <LazyImage src={item.logo} settleMs={IMAGE_SETTLE_MS} /> : <Icon name="play" size={36} />}</span>
      <span className="poster-name">{item.name}</span>
      {item.year ? <span className="poster-year">{item.year}</span> : null}
    </button>
  );
});
