// Zapping through the desktop app's player screen, shared by the player
// benchmarks: open a list's first channel, then press ArrowDown and time the
// key press reaching the page to the next channel's first "playing".

import { waitFor, type DesktopApp } from '../../ui/e2e/harness';
import { keyToPlaying, recordPlayerTimes, type Entry } from '../../ui/e2e/player-kit';
import { openLiveCategory, playChannel } from '../../ui/e2e/seed';

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
export const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
export const spread = (xs: number[]) => `median ${fmt(median(xs))} (min ${fmt(Math.min(...xs))}, max ${fmt(Math.max(...xs))})`;
export const verbose = (label: string, xs: number[]) => {
  if (process.env.VELDRA_BENCH_VERBOSE) console.log(`${label}: ${xs.map((x) => x.toFixed(0)).join(' ')}`);
};

/** Opens the list's first channel and waits for it to play. */
export async function startList(app: DesktopApp, group: string, first: Entry): Promise<void> {
  await openLiveCategory(app.page, group);
  await playChannel(app.page, first.name);
  await recordPlayerTimes(app.page);
  await waitFor(
    'the first channel to play',
    () => app.page.evaluate(() => ((window as unknown as { vldTimes: { plays: unknown[] } }).vldTimes.plays.length > 0 ? true : undefined)),
    20000,
  );
}

/** One zap: ArrowDown, then the time to the next channel's first "playing" (up to 60 s on a loaded machine). */
export async function zap(app: DesktopApp): Promise<number> {
  await app.page.keyboard.press('ArrowDown');
  return keyToPlaying(app.page, 'ArrowDown', 60000);
}

/** `count` zaps through `list` after one warm-up zap; leaves the player. */
export async function zapTimes(app: DesktopApp, group: string, list: Entry[], count: number): Promise<number[]> {
  await startList(app, group, list[0]);
  await zap(app); // warm-up: the engine's worker is loaded by now
  const times: number[] = [];
  for (let i = 0; i < count; i++) times.push(await zap(app));
  await app.page.keyboard.press('Escape');
  await app.page.waitForSelector('[data-screen=player]', { state: 'detached' });
  return times;
}
