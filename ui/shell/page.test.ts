// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { installPageBehaviour } from './page';

let remove = () => {};
afterEach(() => remove());

function dispatch(target: EventTarget, event: Event): boolean {
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('page behaviour', () => {
  it('blocks the context menu outside inputs and the reload keys, and zooms with the window', () => {
    Object.defineProperty(window, 'innerWidth', { value: 1920, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: 1080, configurable: true });
    remove = installPageBehaviour(window);
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1.42');

    const div = document.body.appendChild(document.createElement('div'));
    const input = document.body.appendChild(document.createElement('input'));
    expect(dispatch(div, new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))).toBe(true);
    expect(dispatch(input, new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))).toBe(false);

    const keyPrevented = (init: KeyboardEventInit) =>
      dispatch(div, new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    expect(keyPrevented({ key: 'F5' })).toBe(true);
    expect(keyPrevented({ key: 'R', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(keyPrevented({ key: 'r' })).toBe(false);

    Object.defineProperty(window, 'innerWidth', { value: 2560, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: 1440, configurable: true });
    window.dispatchEvent(new Event('resize'));
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1.5');

    remove();
    remove = () => {};
    expect(dispatch(div, new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))).toBe(false);
  });
});
