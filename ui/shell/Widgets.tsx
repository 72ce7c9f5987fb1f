// Small widgets shared by every screen.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { copyText } from '../host/window';
import { translate } from '../i18n';
import { Icon } from './Icon';
import { useRovingIndex } from './roving';
import './shell.css';

/** The spinner's steps per turn and the time each is shown: one turn every 0.9 s. */
export const SPIN_STEPS = 12;
export const SPIN_STEP_MS = 75;

/**
 * A ring turning once every 0.9 s in twelve steps set by a timer, not by a CSS
 * animation. In the desktop app every animation frame of the web view makes the
 * host redraw the whole window in software, on the thread that also carries the
 * page's requests and worker start-ups: a 60-frame spinner made the first load
 * of a 300,000-entry playlist take 10-20 % longer on a quiet machine and up to
 * 1.7 times as long on a busy one. Thirteen steps a second cost next to nothing
 * there and still read as turning.
 */
export function Spinner() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const ring = ref.current;
    if (!ring) return undefined;
    let step = 0;
    const timer = setInterval(() => {
      step = (step + 1) % SPIN_STEPS;
      ring.style.transform = `rotate(${(step * 360) / SPIN_STEPS}deg)`;
    }, SPIN_STEP_MS);
    return () => clearInterval(timer);
  }, []);
  return <div ref={ref} className="spinner" role="progressbar" aria-busy="true" />;
}

export function BackButton({ onBack }: { onBack: () => void }) {
  const label = translate('back');
  return (
    <button type="button" className="icon-btn" title={label} aria-label={label} onClick={onBack}>
      <Icon name="back" className="flip-rtl" />
    </button>
  );
}

/** Rows drawn beyond each edge of the viewport. */
export const OVERSCAN_ROWS = 4;

/**
 * The rows a virtual list draws: from ⌊top / stride⌋ − 4 (at least 0) up to,
 * not including, ⌈(top + viewport) / stride⌉ + 4 (at most n).
 */
export function visibleRange(n: number, rowHeight: number, gap: number, scrollTop: number, viewport: number): [number, number] {
  const stride = rowHeight + gap;
  if (n <= 0 || stride <= 0) return [0, 0];
  const first = Math.max(0, Math.floor(scrollTop / stride) - OVERSCAN_ROWS);
  const end = Math.min(n, Math.ceil((scrollTop + viewport) / stride) + OVERSCAN_ROWS);
  return [first, Math.max(first, end)];
}

/** What a virtual list reads: an array, or a list whose rows may not have arrived yet. */
export interface RowsToDraw<T> {
  readonly length: number;
  /** Undefined for a row not at hand: a placeholder stands in its place. */
  at(index: number): T | undefined;
}

/** The box drawn for a row that has not arrived. */
export function RowPlaceholder() {
  return <div className="row-placeholder" aria-hidden="true" />;
}

export interface VirtualListProps<T> {
  items: RowsToDraw<T>;
  /** Row height in CSS pixels. */
  rowHeight: number;
  /** Space between rows in CSS pixels. */
  gap?: number;
  renderRow: (item: T, index: number) => ReactNode;
  /** Scrolls back to the top whenever it changes. */
  resetKey?: unknown;
  label: string;
}

export function VirtualList<T>({ items, rowHeight, gap = 6, renderRow, resetKey, label }: VirtualListProps<T>) {
  const ref = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(0);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setViewport(el.clientHeight);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewport(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.scrollTop = 0;
    setScrollTop(0);
  }, [resetKey]);

  const stride = rowHeight + gap;
  const [first, end] = visibleRange(items.length, rowHeight, gap, scrollTop, viewport);
  const drawn = useRef({ first, end });
  drawn.current = { first, end };
  // A scroll that keeps the same rows drawn changes nothing on screen but the
  // browser's own offset, so it does not re-render the list.
  const count = items.length;
  const onScroll = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const [nextFirst, nextEnd] = visibleRange(count, rowHeight, gap, el.scrollTop, viewport);
    if (nextFirst !== drawn.current.first || nextEnd !== drawn.current.end) setScrollTop(el.scrollTop);
  }, [count, rowHeight, gap, viewport]);
  // Moving the Tab stop past the drawn rows scrolls just far enough to draw it.
  const reveal = useCallback(
    (i: number) => {
      const el = ref.current;
      if (!el) return;
      const top = i * stride;
      let next = el.scrollTop;
      if (top < next) next = top;
      else if (top + rowHeight > next + viewport) next = top + rowHeight - viewport;
      el.scrollTop = next;
      setScrollTop(el.scrollTop);
    },
    [stride, rowHeight, viewport],
  );
  const pageRows = Math.max(1, Math.floor(viewport / stride));
  const roving = useRovingIndex(ref, { count, columns: 1, pageRows, resetKey, reveal });
  const rows: ReactNode[] = [];
  for (let i = first; i < end; i++) {
    rows.push(
      <div key={i} role="listitem" className="vrow" data-index={i} style={{ top: i * stride, height: rowHeight }}>
        {drawRow(items.at(i), i, renderRow)}
      </div>,
    );
  }
  return (
    <div
      ref={ref}
      className="vlist"
      role="list"
      aria-label={label}
      onScroll={onScroll}
      onKeyDown={roving.onKeyDown}
      onFocus={roving.onFocus}
    >
      <div className="vlist-inner" style={{ height: Math.max(0, items.length * stride - gap) }}>
        {rows}
      </div>
    </div>
  );
}

function drawRow<T>(item: T | undefined, i: number, render: (item: T, index: number) => ReactNode): ReactNode {
  return item === undefined ? <RowPlaceholder /> : render(item, i);
}

export interface PageLayoutProps {
  title: string;
  onBack: () => void;
  extra?: ReactNode;
  wide?: boolean;
  children?: ReactNode;
}

export function PageLayout({ title, onBack, extra, wide, children }: PageLayoutProps) {
  return (
    <div className="screen page">
      <div className="header">
        <BackButton onBack={onBack} />
        <h1 className="ellipsis">{title}</h1>
        <div className="grow" />
        {extra}
      </div>
      <div className={wide ? 'page-body wide' : 'page-body'}>{children}</div>
    </div>
  );
}

export interface SettingsCardProps {
  title: string;
  icon: string;
  description?: string;
  children?: ReactNode;
}

export function SettingsCard({ title, icon, description, children }: SettingsCardProps) {
  return (
    <section className="set-card">
      <div className="set-card-top">
        <div className="set-card-badge">
          <Icon name={icon} size={20} />
        </div>
        <div className="set-card-titles">
          <div className="set-card-title">{title}</div>
          {description ? <div className="muted set-card-desc">{description}</div> : null}
        </div>
      </div>
      <div className="set-card-body">{children}</div>
    </section>
  );
}

export function KeyValueRow({ label, value }: { label: ReactNode; value: ReactNode }) {
  return (
    <div className="kv">
      <span className="muted">{label}</span>
      <span className="ltr">{value}</span>
    </div>
  );
}

export interface CopyChipProps {
  code: string;
  large?: boolean;
  /** Called after the code reached the clipboard; a failed write calls nothing. */
  onCopied: () => void;
}

export function CopyChip({ code, large, onCopied }: CopyChipProps) {
  const onClick = async () => {
    let ok = false;
    try {
      ok = (await copyText(code)) !== false;
    } catch {
      ok = false;
    }
    if (ok) onCopied();
  };
  return (
    <button type="button" className={large ? 'chip ltr large' : 'chip ltr'} title={translate('copy')} onClick={onClick}>
      <span>{code}</span>
      <Icon name="copy" size={large ? 28 : 20} />
    </button>
  );
}

export interface ChipOption {
  value: string;
  label: string;
  lang?: string;
}

/** A row of mutually exclusive choices; the chosen one is pressed and ticked. */
export function OptionChips({
  options,
  value,
  onChange,
}: {
  options: readonly ChipOption[];
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <div className="chips">
      {options.map((o) => {
        const on = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            className={on ? 'opt on' : 'opt'}
            aria-pressed={on}
            lang={o.lang}
            onClick={() => onChange(o.value)}
          >
            {on ? <Icon name="check" size={18} /> : null}
            {o.label}
          </button>
        );
      })}
    </div>
  );
}
