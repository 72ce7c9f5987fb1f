// Shared helpers of the content benchmarks: timing, statistics and the fixture.

import { generateM3u } from '../../devtools/provider/generate';

export const SEED = 1;

/** The benchmark playlist: `count` entries, 40 % live, 40 % movies, 20 % episodes. */
export function fixture(count: number): string {
  return generateM3u({ count, seed: SEED, base: 'http://provider.example:8080' });
}

export function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export function percentile(values: number[], p: number): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

/** Wall-clock and process CPU milliseconds of one call. */
export function timed<T>(run: () => T): { value: T; wallMs: number; cpuMs: number } {
  const cpu = process.cpuUsage();
  const start = performance.now();
  const value = run();
  const wallMs = performance.now() - start;
  const used = process.cpuUsage(cpu);
  return { value, wallMs, cpuMs: (used.user + used.system) / 1000 };
}

export const fmt = (ms: number) => `${ms.toFixed(ms < 10 ? 2 : 0)} ms`;
