// Keyboard movement over a list or grid with a single Tab stop (the roving
// tab stop). Works on item indexes only, so a list whose rows are drawn in a
// window (virtual lists, rows still loading) uses it the same way.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';

export interface MoveContext {
  /** Number of items; indexes run from 0 to count - 1. */
  count: number;
  /** Items per row: 1 for a list. Left and right move by one item only when above 1. */
  columns: number;
  /** Rows that Page Up / Page Down move by (at least 1). */
  pageRows: number;
  /** Right-to-left page: Left moves forwards. */
  rtl: boolean;
}

/**
 * The index a key moves to from `current`, clamped to the items, or null when
 * the key is not a movement key here (it then keeps its default action).
 */
export function moveIndex(key: string, current: number, ctx: MoveContext): number | null {
  const { count, rtl } = ctx;
  if (count <= 0) return null;
  const columns = Math.max(1, Math.floor(ctx.columns));
  const page = Math.max(1, Math.floor(ctx.pageRows)) * columns;
  const at = Math.min(Math.max(0, current), count - 1);
  const sideways = columns > 1 ? 1 : null;
  const steps: Record<string, number | null> = {
    ArrowDown: columns,
    ArrowUp: -columns,
    ArrowRight: sideways === null ? null : rtl ? -1 : 1,
    ArrowLeft: sideways === null ? null : rtl ? 1 : -1,
    PageDown: page,
    PageUp: -page,
    Home: -Infinity,
    End: Infinity,
  };
  if (!(key in steps)) return null;
  const step = steps[key];
  if (step === null) return null;
  if (step === Infinity) return count - 1;
  if (step === -Infinity) return 0;
  const next = at + step;
  // A row step past either edge stays in the item's column when it can.
  if (next < 0) return Math.abs(step) === columns ? at : 0;
  if (next >= count) return Math.abs(step) === columns ? at : count - 1;
  return next;
}

/** The focusable control inside an item's cell (the cell itself when it is one). */
const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';

export interface RovingOptions {
  count: number;
  columns: number;
  pageRows: number;
  /** Returns the index to the first item whenever it changes (a new list). */
  resetKey?: unknown;
  /** Scrolls the item at `index` into the drawn window (virtual lists). */
  reveal: (index: number) => void;
}

export interface Roving {
  /** The item that holds the Tab stop. */
  active: number;
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
  onFocus: (e: React.FocusEvent<HTMLElement>) => void;
}

/**
 * Keeps one Tab stop in the container `ref`: every drawn cell carries
 * `data-index`, the control of the active cell gets tabindex 0 and all the
 * others -1. When the active cell is not drawn the first drawn cell holds the
 * stop, so the list is never skipped by Tab. Arrow keys, Page Up/Down and
 * Home/End move the stop and focus with it.
 */
export function useRovingIndex(ref: RefObject<HTMLElement | null>, opts: RovingOptions): Roving {
  const [active, setActive] = useState(0);
  const focusPending = useRef(false);
  const { count, columns, pageRows, reveal, resetKey } = opts;

  useEffect(() => setActive(0), [resetKey]);
  const clamped = count === 0 ? 0 : Math.min(active, count - 1);

  // After every render: the drawn cells changed or the stop moved.
  useLayoutEffect(() => {
    const root = ref.current;
    if (!root) return;
    const cells = Array.from(root.querySelectorAll<HTMLElement>('[data-index]'));
    const drawn = cells.some((c) => Number(c.dataset.index) === clamped);
    const stop = drawn ? clamped : cells.length > 0 ? Number(cells[0].dataset.index) : -1;
    for (const cell of cells) {
      const control = cell.matches(FOCUSABLE) ? cell : cell.querySelector<HTMLElement>(FOCUSABLE);
      if (!control) continue;
      const on = Number(cell.dataset.index) === stop;
      control.tabIndex = on ? 0 : -1;
      if (on && focusPending.current && drawn) {
        focusPending.current = false;
        control.focus({ preventScroll: true });
      }
    }
  });

  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      const tag = (e.target as HTMLElement).tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return;
      const rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
      const next = moveIndex(e.key, clamped, { count, columns, pageRows, rtl });
      if (next === null) return;
      e.preventDefault();
      if (next === clamped) return;
      focusPending.current = true;
      reveal(next);
      setActive(next);
    },
    [clamped, count, columns, pageRows, reveal],
  );

  const onFocus = useCallback((e: React.FocusEvent<HTMLElement>) => {
    const cell = (e.target as HTMLElement).closest<HTMLElement>('[data-index]');
    if (cell && e.currentTarget.contains(cell)) setActive(Number(cell.dataset.index));
  }, []);

  return { active: clamped, onKeyDown, onFocus };
}

const TABBABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Keeps Tab inside a modal `container`: Tab on its last control goes to the
 * first, Shift+Tab on the first to the last, and a Tab from the container
 * itself enters it. The page engine would otherwise pass the focus out of the
 * page (to the window) before it wraps. Answers whether it moved the focus.
 */
export function trapTab(container: HTMLElement, e: { key: string; shiftKey: boolean; preventDefault: () => void }): boolean {
  if (e.key !== 'Tab') return false;
  const controls = Array.from(container.querySelectorAll<HTMLElement>(TABBABLE));
  if (controls.length === 0) return false;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const at = document.activeElement;
  let target: HTMLElement | null = null;
  if (at === container || !container.contains(at)) target = e.shiftKey ? last : first;
  else if (!e.shiftKey && at === last) target = first;
  else if (e.shiftKey && at === first) target = last;
  if (!target) return false;
  e.preventDefault();
  target.focus();
  return true;
}
