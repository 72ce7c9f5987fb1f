// @vitest-environment happy-dom
// Row pictures wait until scrolling has paused, so a fast scroll requests none.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IMAGE_SETTLE_MS, LazyImage } from './ScreenWidgets';

// Each test's fake clock starts again at 0, while the page's last scroll time
// is kept: every test starts later than the one before.
let epoch = 0;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  epoch += 100_000;
  vi.advanceTimersByTime(epoch);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const scroll = () => document.dispatchEvent(new Event('scroll'));

describe('LazyImage with a settle time', () => {
  it('requests the picture only after the row stayed drawn with no scrolling for the settle time', () => {
    const { container } = render(<LazyImage src="http://logos.test/a.png" settleMs={IMAGE_SETTLE_MS} />);
    expect(container.querySelector('img')).toBeNull();
    act(() => vi.advanceTimersByTime(IMAGE_SETTLE_MS - 20));
    act(() => scroll());
    // The scroll restarts the wait.
    act(() => vi.advanceTimersByTime(IMAGE_SETTLE_MS - 1));
    expect(container.querySelector('img')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(container.querySelector('img')!.getAttribute('src')).toBe('http://logos.test/a.png');
  });

  it('never requests a picture whose row was scrolled away before it settled, and shows a shown one at once', () => {
    const passing = render(<LazyImage src="http://logos.test/b.png" settleMs={IMAGE_SETTLE_MS} />);
    act(() => vi.advanceTimersByTime(IMAGE_SETTLE_MS / 2));
    passing.unmount();
    act(() => vi.advanceTimersByTime(IMAGE_SETTLE_MS * 4));

    const first = render(<LazyImage src="http://logos.test/c.png" settleMs={IMAGE_SETTLE_MS} />);
    act(() => vi.advanceTimersByTime(IMAGE_SETTLE_MS));
    act(() => first.container.querySelector('img')!.dispatchEvent(new Event('load')));
    first.unmount();
    const again = render(<LazyImage src="http://logos.test/c.png" settleMs={IMAGE_SETTLE_MS} />);
    expect(again.container.querySelector('img')).not.toBeNull();
  });

  it('hides a picture that fails, and shows the next address of a reused row after its own wait', () => {
    const view = render(<LazyImage src="http://logos.test/d.png" settleMs={IMAGE_SETTLE_MS} />);
    act(() => vi.advanceTimersByTime(IMAGE_SETTLE_MS));
    act(() => view.container.querySelector('img')!.dispatchEvent(new Event('error')));
    expect(view.container.querySelector('img')).toBeNull();
    view.rerender(<LazyImage src="http://logos.test/e.png" settleMs={IMAGE_SETTLE_MS} />);
    expect(view.container.querySelector('img')).toBeNull();
    act(() => vi.advanceTimersByTime(IMAGE_SETTLE_MS));
    expect(view.container.querySelector('img')!.getAttribute('src')).toBe('http://logos.test/e.png');
  });
});
