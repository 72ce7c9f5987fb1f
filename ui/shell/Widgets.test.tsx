// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Icon } from './Icon';
import { ICON_PATHS } from './iconPaths';
import { Logo } from './Logo';
import { CopyChip, Spinner, VirtualList } from './Widgets';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('Spinner', () => {
  it('turns once every 0.9 s in twelve timer steps and stops its timer when removed', () => {
    vi.useFakeTimers();
    try {
      const { unmount } = render(<Spinner />);
      const ring = screen.getByRole('progressbar');
      expect(ring.style.transform).toBe('');
      const seen: string[] = [];
      for (let i = 0; i < 12; i++) {
        act(() => vi.advanceTimersByTime(75));
        seen.push(ring.style.transform);
      }
      expect(seen.slice(0, 3)).toEqual(['rotate(30deg)', 'rotate(60deg)', 'rotate(90deg)']);
      expect(seen[11]).toBe('rotate(0deg)');
      expect(vi.getTimerCount()).toBe(1);
      unmount();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('CopyChip', () => {
  it.each([
    ['succeeds', () => Promise.resolve(), 1],
    ['fails', () => Promise.reject(new Error('denied')), 0],
  ])('calls the copied action only when the clipboard write %s', async (_what, write, calls) => {
    const writeText = vi.fn(write);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const copied = vi.fn();
    render(<CopyChip code="VLD-7K2M9Q" large onCopied={copied} />);
    const chip = screen.getByRole('button', { name: /VLD-7K2M9Q/ });
    expect(chip.className).toBe('chip ltr large');
    expect(chip.title).toBe('Copy');
    await act(async () => {
      fireEvent.click(chip);
    });
    expect(writeText).toHaveBeenCalledWith('VLD-7K2M9Q');
    expect(copied).toHaveBeenCalledTimes(calls);
  });
});

describe('VirtualList', () => {
  it('builds only the rows in view plus four each side and scrolls back on a new reset key', () => {
    const items = Array.from({ length: 500 }, (_, i) => `Channel ${i}`);
    const props = { items, rowHeight: 52, gap: 6, label: 'Channels', renderRow: (t: string) => <span>{t}</span> };
    // happy-dom lays nothing out: give the list a viewport of ten strides.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(580);
    const { rerender } = render(<VirtualList {...props} resetKey="a" />);
    const list = screen.getByRole('list', { name: 'Channels' });
    act(() => {
      list.scrollTop = 58 * 100;
      fireEvent.scroll(list);
    });
    rerender(<VirtualList {...props} resetKey="a" />);
    const rows = screen.getAllByRole('listitem');
    expect(rows[0].textContent).toBe('Channel 96');
    expect(rows.at(-1)!.textContent).toBe('Channel 113');
    expect(rows[0].style.top).toBe(`${96 * 58}px`);
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${500 * 58 - 6}px`);

    rerender(<VirtualList {...props} resetKey="b" />);
    expect(list.scrollTop).toBe(0);
    expect(screen.getAllByRole('listitem')[0].textContent).toBe('Channel 0');
  });

  it('draws a placeholder in the place of each row not at hand, and the row itself once it is', () => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(580);
    const arrived = new Set([0, 2]);
    const rows = () => ({ length: 4, at: (i: number) => (arrived.has(i) ? `Channel ${i}` : undefined) });
    const renderRow = vi.fn((t: string, _i: number) => <span>{t}</span>);
    const { rerender } = render(<VirtualList items={rows()} rowHeight={52} label="Channels" renderRow={renderRow} />);
    const drawn = () => screen.getAllByRole('listitem').map((r) => (r.querySelector('.row-placeholder') ? '…' : r.textContent));
    expect(drawn()).toEqual(['Channel 0', '…', 'Channel 2', '…']);
    // Only rows at hand reach the row's own drawing.
    expect(new Set(renderRow.mock.calls.map((c) => c[1]))).toEqual(new Set([0, 2]));
    arrived.add(1);
    rerender(<VirtualList items={rows()} rowHeight={52} label="Channels" renderRow={renderRow} />);
    expect(drawn()).toEqual(['Channel 0', 'Channel 1', 'Channel 2', '…']);
  });
});

describe('VirtualList keyboard', () => {
  function mountList(count: number) {
    const items = Array.from({ length: count }, (_, i) => `Channel ${i}`);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(580);
    render(
      <VirtualList items={items} rowHeight={52} gap={6} label="Channels" renderRow={(t: string) => <button type="button">{t}</button>} />,
    );
    return screen.getByRole('list', { name: 'Channels' });
  }
  const stops = () =>
    screen
      .getAllByRole('button')
      .filter((b) => b.tabIndex === 0)
      .map((b) => b.textContent);

  it('keeps one Tab stop and moves it, and the focus, with arrows, pages, Home and End', () => {
    const list = mountList(300);
    expect(stops()).toEqual(['Channel 0']);
    const press = (key: string) => act(() => void fireEvent.keyDown(document.activeElement ?? list, { key }));
    act(() => screen.getByRole('button', { name: 'Channel 0' }).focus());
    press('ArrowDown');
    expect(document.activeElement?.textContent).toBe('Channel 1');
    press('PageDown');
    expect(document.activeElement?.textContent).toBe('Channel 11');
    // The last row is far beyond the drawn window: End scrolls it in and focuses it.
    press('End');
    expect(document.activeElement?.textContent).toBe('Channel 299');
    expect(list.scrollTop).toBeGreaterThan(0);
    expect(stops()).toEqual(['Channel 299']);
    press('Home');
    expect(document.activeElement?.textContent).toBe('Channel 0');
    expect(list.scrollTop).toBe(0);
    // A row focused by pointer or Tab becomes the stop.
    act(() => screen.getByRole('button', { name: 'Channel 5' }).focus());
    expect(stops()).toEqual(['Channel 5']);
  });

  it('gives the stop to the first drawn row while the stop row is scrolled out', () => {
    const list = mountList(300);
    act(() => {
      list.scrollTop = 58 * 100;
      fireEvent.scroll(list);
    });
    expect(stops()).toEqual(['Channel 96']);
  });
});

describe('Icon and Logo', () => {
  it('draws every named glyph as one path and nothing for an unknown name', () => {
    for (const name of Object.keys(ICON_PATHS)) {
      const { container, unmount } = render(<Icon name={name} size={20} />);
      const svg = container.querySelector('svg')!;
      expect(svg.getAttribute('width')).toBe('20');
      expect(svg.getAttribute('aria-hidden')).toBe('true');
      expect(svg.querySelectorAll('path')).toHaveLength(1);
      unmount();
    }
    const { container } = render(<Icon name="no-such-icon" />);
    expect(container.querySelector('svg')!.querySelectorAll('path')).toHaveLength(0);
    expect(container.querySelector('svg')!.getAttribute('width')).toBe('24');
  });

  it('scales the logo from its height and keeps it left to right', () => {
    render(<Logo height={112} />);
    const logo = screen.getByRole('img', { name: 'VELDRA PLAYER' });
    expect(logo.getAttribute('dir')).toBe('ltr');
    expect(logo.querySelector('svg')!.getAttribute('width')).toBe('104');
    expect((logo.querySelector('.logo-name') as HTMLElement).style.fontSize).toBe('60px');
    expect(logo.querySelector('.logo-name .gold')!.textContent).toBe('VE');
    expect((logo.querySelector('.logo-player') as HTMLElement).style.letterSpacing).toBe('8px');
  });
});
