// Coalesces a stream of values (a load's progress) into fewer updates: each
// update re-renders the whole shell, and a large load reports hundreds of
// times a second.

export interface Throttled<T> {
  /** Offers a value: applied at once when the last update is `ms` old, else the latest one is applied when it is. */
  push(value: T): void;
  /** Drops a value still waiting; nothing is applied afterwards. */
  stop(): void;
}

export function throttleLatest<T>(apply: (value: T) => void, ms: number, now: () => number = () => performance.now()): Throttled<T> {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let waiting: { value: T } | null = null;
  let stopped = false;
  const flush = () => {
    timer = null;
    if (stopped || !waiting) return;
    const { value } = waiting;
    waiting = null;
    last = now();
    apply(value);
  };
  return {
    push(value) {
      if (stopped) return;
      waiting = { value };
      const wait = last + ms - now();
      if (wait <= 0 && timer === null) flush();
      else timer ??= setTimeout(flush, Math.max(0, wait));
    },
    stop() {
      stopped = true;
      waiting = null;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
