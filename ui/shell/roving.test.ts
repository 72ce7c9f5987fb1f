// Key movement over a list or grid with one Tab stop: edges, pages, columns and direction.
import { describe, expect, it } from 'vitest';
import { moveIndex, type MoveContext } from './roving';

const list: MoveContext = { count: 300, columns: 1, pageRows: 10, rtl: false };
const grid: MoveContext = { count: 23, columns: 5, pageRows: 2, rtl: false };

describe('moveIndex', () => {
  it.each<[string, MoveContext, string, number, number | null]>([
    ['list down', list, 'ArrowDown', 0, 1],
    ['list up at the top stays', list, 'ArrowUp', 0, 0],
    ['list down at the end stays', list, 'ArrowDown', 299, 299],
    ['list page down', list, 'PageDown', 5, 15],
    ['list page down clamps to the last item', list, 'PageDown', 295, 299],
    ['list page up clamps to the first item', list, 'PageUp', 4, 0],
    ['list End', list, 'End', 3, 299],
    ['list Home', list, 'Home', 250, 0],
    ['a list leaves Left and Right alone', list, 'ArrowRight', 3, null],
    ['other keys are not movement', list, 'Enter', 3, null],
    ['a stale index is clamped first', list, 'ArrowUp', 900, 298],
    ['grid right', grid, 'ArrowRight', 4, 5],
    ['grid left at the start stays', grid, 'ArrowLeft', 0, 0],
    ['grid down keeps the column', grid, 'ArrowDown', 7, 12],
    ['grid down into the short last row stays when that cell is missing', grid, 'ArrowDown', 19, 19],
    ['grid down into the short last row', grid, 'ArrowDown', 17, 22],
    ['grid up from the first row stays', grid, 'ArrowUp', 3, 3],
    ['grid page down moves whole rows', grid, 'PageDown', 1, 11],
    ['grid page down past the end goes to the last item', grid, 'PageDown', 14, 22],
    ['right-to-left grid: Left moves forwards', { ...grid, rtl: true }, 'ArrowLeft', 4, 5],
    ['right-to-left grid: Right moves back', { ...grid, rtl: true }, 'ArrowRight', 4, 3],
    ['an empty list has nowhere to go', { ...list, count: 0 }, 'End', 0, null],
  ])('%s', (_name, ctx, key, from, want) => {
    expect(moveIndex(key, from, ctx)).toBe(want);
  });

  it('reaches the end of a 300-item list in one End or a few Page Downs', () => {
    let at = 0;
    let presses = 0;
    while (at < 299) {
      at = moveIndex('PageDown', at, { ...list, pageRows: 12 })!;
      presses++;
    }
    expect(presses).toBe(25);
    expect(moveIndex('End', 0, list)).toBe(299);
  });
});
