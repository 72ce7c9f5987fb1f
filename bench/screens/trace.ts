// Chromium trace helpers shared by the screens profile and the desktop engine
// probe: recording a trace over CDP, self time per event name and thread, the
// per-frame CPU time per thread of a scroll, and the compositor's layers.
import type { CDPSession } from 'playwright-core';

export interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  /** Thread (CPU) time of the event, microseconds. */
  tdur?: number;
  tid: number;
  pid: number;
  args?: { name?: string; data?: { functionName?: string; url?: string } };
}

export async function traced(cdp: CDPSession, work: () => Promise<void>): Promise<TraceEvent[]> {
  const events: TraceEvent[] = [];
  const onData = (e: { value: unknown[] }) => {
    events.push(...(e.value as TraceEvent[]));
  };
  cdp.on('Tracing.dataCollected', onData);
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink,cc,v8.execute,toplevel',
    transferMode: 'ReportEvents',
  } as never);
  await work();
  const done = new Promise<void>((resolve) => cdp.once('Tracing.tracingComplete', () => resolve()));
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', onData);
  return events;
}

/** Self time (own duration minus nested events on the same thread) per event name and thread. */
export function summarise(title: string, events: TraceEvent[], top = 22): void {
  const threadNames = new Map<string, string>();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args?.name ?? '?');
  const byThread = new Map<string, TraceEvent[]>();
  for (const e of events) {
    if (e.ph !== 'X' || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!/CrRendererMain|Compositor|Raster|TileWorker|VizCompositor/.test(threadNames.get(key) ?? '')) continue;
    (byThread.get(key) ?? byThread.set(key, []).get(key)!).push(e);
  }
  const totals = new Map<string, { ms: number; n: number }>();
  for (const [key, list] of byThread) {
    const thread = (threadNames.get(key) ?? '?').replace(/\d+$/, '');
    list.sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    const stack: Array<{ e: TraceEvent; child: number }> = [];
    const close = (upTo: number) => {
      while (stack.length && stack[stack.length - 1].e.ts + stack[stack.length - 1].e.dur! <= upTo) {
        const { e, child } = stack.pop()!;
        const name = `${thread} ${e.name}${e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''}`;
        const t = totals.get(name) ?? { ms: 0, n: 0 };
        t.ms += Math.max(0, e.dur! - child) / 1000;
        t.n += 1;
        totals.set(name, t);
        if (stack.length) stack[stack.length - 1].child += e.dur!;
      }
    };
    for (const e of list) {
      close(e.ts);
      stack.push({ e, child: 0 });
    }
    close(Infinity);
  }
  console.log(`\n== ${title} (self time)`);
  for (const [k, v] of [...totals.entries()].sort((a, b) => b[1].ms - a[1].ms).slice(0, top)) {
    console.log(`${v.ms.toFixed(1).padStart(9)} ms ${String(v.n).padStart(6)}×  ${k}`);
  }
}

const quantile = (xs: number[], q: number) => {
  if (!xs.length) return 0;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

/**
 * Per-frame cost of a scroll: the frames are the intervals between the page's
 * animation frame callbacks (the scroll script moves the box once in each);
 * each thread's top-level work (events not nested in another on that thread)
 * is counted in the frame where it starts, by its thread (CPU) time.
 * Milliseconds, median / 90th percentile / worst over the frames, and the mean.
 */
export function perFrame(title: string, events: TraceEvent[]): void {
  const threadNames = new Map<string, string>();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadNames.set(`${e.pid}:${e.tid}`, e.args?.name ?? '?');
  const rafs = events.filter((e) => e.ph === 'X' && e.name === 'FireAnimationFrame');
  if (rafs.length < 3) {
    console.log(`\n== ${title}: no animation frames in the trace`);
    return;
  }
  // The page's renderer is the process that ran the animation frames.
  const pagePid = rafs[0].pid;
  const starts = rafs
    .filter((e) => e.pid === pagePid)
    .map((e) => e.ts)
    .sort((a, b) => a - b);
  const frames = starts.length - 1;
  const classOf = (key: string, pid: number): string | null => {
    const name = threadNames.get(key) ?? '';
    if (pid === pagePid && name === 'CrRendererMain') return 'renderer main';
    if (pid === pagePid && name === 'Compositor') return 'compositor';
    // Raster runs in pool threads that do other work too; only its tasks count.
    if (pid === pagePid && /TileWorker|ThreadPoolForegroundWorker/.test(name)) return 'raster (tiles)';
    if (/VizCompositor/.test(name)) return 'display compositor';
    if (/CrGpuMain/.test(name)) return 'gpu process main';
    return null;
  };
  const perThread = new Map<string, TraceEvent[]>();
  for (const e of events) {
    if (e.ph !== 'X' || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    if (/TileWorker|ThreadPoolForegroundWorker/.test(threadNames.get(key) ?? '') && e.name !== 'RasterTask') continue;
    (perThread.get(key) ?? perThread.set(key, []).get(key)!).push(e);
  }
  const costs = new Map<string, number[]>();
  for (const [key, list] of perThread) {
    const cls = classOf(key, list[0].pid);
    if (!cls) continue;
    const sums = costs.get(cls) ?? costs.set(cls, new Array<number>(frames).fill(0)).get(cls)!;
    list.sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
    let busyUntil = -Infinity;
    for (const e of list) {
      if (e.ts < busyUntil) continue;
      busyUntil = e.ts + e.dur!;
      // The frame whose interval holds the start: the last start at or before it.
      let lo = 0;
      let hi = starts.length - 1;
      if (e.ts < starts[0] || e.ts >= starts[hi]) continue;
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (starts[mid] <= e.ts) lo = mid;
        else hi = mid;
      }
      // Thread time: what the work cost, without the waits for a core that
      // other processes on a loaded machine add to the wall-clock duration.
      sums[lo] += (e.tdur ?? e.dur!) / 1000;
    }
  }
  const gaps = starts.slice(1).map((t, i) => (t - starts[i]) / 1000);
  const dropped = gaps.filter((g) => g > 16.7 * 1.5).length;
  console.log(
    `\n== ${title}: ${frames} frames, ${dropped} over 25 ms; frame interval median ${quantile(gaps, 0.5).toFixed(1)} / p90 ${quantile(gaps, 0.9).toFixed(1)} / worst ${Math.max(...gaps).toFixed(1)} ms`,
  );
  console.log('   CPU ms per frame:     median      p90    worst   mean');
  for (const [cls, xs] of [...costs.entries()].sort()) {
    const mean = xs.reduce((a, b) => a + b, 0) / xs.length;
    console.log(
      `   ${cls.padEnd(20)} ${quantile(xs, 0.5).toFixed(1).padStart(8)} ${quantile(xs, 0.9).toFixed(1).padStart(8)} ${Math.max(...xs)
        .toFixed(1)
        .padStart(8)} ${mean.toFixed(1).padStart(6)}`,
    );
  }
}

/**
 * The compositor's layers taller than the window: a scroller that scrolls on
 * the compositor has its whole content in one such layer; without one, every
 * scroll step repaints and re-rasters the scroller's visible area.
 */
export async function tallLayers(cdp: CDPSession, title: string): Promise<void> {
  const got = new Promise<Array<{ layerId: string; width: number; height: number; drawsContent: boolean }>>((resolve) => {
    cdp.once(
      'LayerTree.layerTreeDidChange',
      (e: { layers?: Array<{ layerId: string; width: number; height: number; drawsContent: boolean }> }) => resolve(e.layers ?? []),
    );
  });
  await cdp.send('LayerTree.enable');
  const layers = await Promise.race([got, new Promise<[]>((r) => setTimeout(() => r([]), 3000))]);
  await cdp.send('LayerTree.disable');
  const tall = layers.filter((l) => l.height > 760);
  const all = layers.map((l) => `${Math.round(l.width)}×${Math.round(l.height)}${l.drawsContent ? '' : '(empty)'}`).join(' ');
  console.log(`\n== ${title}: ${layers.length} layers (${all}); taller than the window: ${tall.length}`);
}

/**
 * A page script (for `page.evaluate`) that scrolls the element `selector` by `step`
 * px per frame for `frames` frames and resolves with the intervals between the
 * frames in milliseconds. A script text, so that both the browser's and the
 * desktop engine's page objects can run it.
 */
export function scrollFramesScript(selector: string, step: number, frames: number): string {
  return `new Promise((resolve) => {
    const box = document.querySelector(${JSON.stringify(selector)});
    const gaps = [];
    let last = 0;
    let i = 0;
    const tick = (t) => {
      if (last) gaps.push(t - last);
      last = t;
      if (i++ >= ${frames}) return resolve(gaps);
      box.scrollTop += ${step};
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  })`;
}
