import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { throttleLatest } from './throttle';

describe('throttleLatest', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('applies the first value at once, then the latest of each burst at most once per interval', () => {
    const applied: number[] = [];
    const t = throttleLatest(
      (v: number) => applied.push(v),
      100,
      () => Date.now(),
    );
    t.push(1);
    expect(applied).toEqual([1]);
    for (const v of [2, 3, 4]) t.push(v);
    expect(applied).toEqual([1]);
    vi.advanceTimersByTime(99);
    expect(applied).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(applied).toEqual([1, 4]);
    // Quiet for longer than the interval: the next value goes through at once.
    vi.advanceTimersByTime(500);
    t.push(5);
    expect(applied).toEqual([1, 4, 5]);
  });

  it('applies nothing after stop, not even a value that was waiting', () => {
    const applied: number[] = [];
    const t = throttleLatest(
      (v: number) => applied.push(v),
      100,
      () => Date.now(),
    );
    t.push(1);
    t.push(2);
    t.stop();
    t.push(3);
    vi.advanceTimersByTime(1000);
    expect(applied).toEqual([1]);
  });
});
