// What the player's end-to-end tests and benchmarks share: one M3U playlist that
// mixes the fake provider's media variants, readings of the player screen's
// media element, the host's external-player events as the page receives them,
// the app's mpv processes, and an app executable without mpv beside it.
import { execFile } from 'node:child_process';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { PLAYER, waitFor, type DesktopApp } from './harness';
import type { AnyPage } from './seed';
import type { Page as QtPage } from 'playwright-core-qt';

const run = promisify(execFile);
const qt = (page: AnyPage) => page as QtPage;

export interface Entry {
  name: string;
  /** Address path on the fake provider. */
  path: string;
}

const numbered = (prefix: string, count: number, path: (n: number) => string): Entry[] =>
  Array.from({ length: count }, (_, i) => ({ name: `${prefix} ${String(i + 1).padStart(2, '0')}`, path: path(i + 1) }));

/** Live HLS (1 s segments) and MPEG-TS with AAC sound; the last one is the one the tests drop. */
export const MIXED: Entry[] = [
  { name: 'HLS One', path: '/live/demo/demo/1.m3u8' },
  { name: 'TS Two', path: '/live/demo/demo/2.ts' },
  { name: 'HLS Three', path: '/live/demo/demo/3.m3u8' },
  { name: 'Drop Four', path: '/live/demo/demo/4.m3u8' },
];
/** Live MPEG-TS with AC-3 sound (12-second streams). */
export const AC3: Entry[] = numbered('AC3', 3, (n) => `/live/ac3/ac3/${n}.ts`);
/** Zap benchmark channels: live HLS with 2-second segments, and live MPEG-TS. */
export const ZAP_HLS: Entry[] = numbered('Zap HLS', 24, (n) => `/live/hls2/hls2/${n}.m3u8`);
export const ZAP_TS: Entry[] = numbered('Zap TS', 24, (n) => `/live/demo/demo/${100 + n}.ts`);
/** The memory benchmark's list: HLS (2 s segments) and MPEG-TS channels in turn. */
export const ZAP_MIXED: Entry[] = numbered('Zap Mixed', 24, (n) =>
  n % 2 ? `/live/hls2/hls2/${200 + n}.m3u8` : `/live/demo/demo/${200 + n}.ts`,
);
/** Movies: 150-second Matroska with AC-3 sound, 150-second MP4 with its index at the end (above 2 MiB), and AVI. */
export const MOVIES = {
  mkv: { name: 'Long Matroska', path: '/movie/long/long/1.mkv' },
  mp4: { name: 'Long MP4', path: '/movie/long/long/2.mp4' },
  avi: { name: 'Old AVI', path: '/movie/demo/demo/3.avi' },
} satisfies Record<string, Entry>;

export const GROUPS = {
  mixed: 'Mixed',
  ac3: 'AC-3 sound',
  zapHls: 'Zap HLS',
  zapTs: 'Zap TS',
  zapMixed: 'Zap Mixed',
  movies: 'Films',
} as const;

/** The M3U playlist of all of the above on the provider at `base`. */
export function playerM3u(base: string): string {
  const lines = ['#EXTM3U'];
  const add = (group: string, entries: Entry[]) => {
    for (const e of entries) lines.push(`#EXTINF:-1 group-title="${group}",${e.name}`, `${base}${e.path}`);
  };
  add(GROUPS.mixed, MIXED);
  add(GROUPS.ac3, AC3);
  add(GROUPS.zapHls, ZAP_HLS);
  add(GROUPS.zapTs, ZAP_TS);
  add(GROUPS.zapMixed, ZAP_MIXED);
  add(GROUPS.movies, Object.values(MOVIES));
  return lines.join('\n') + '\n';
}

export interface MediaSnapshot {
  time: number;
  paused: boolean;
  /** Decoded video frames since the element's source was set. */
  frames: number;
  /** `webkitAudioDecodedByteCount`, or null where the engine has none. */
  audioBytes: number | null;
  duration: number;
  src: string;
}

/** The player screen's media element, or null when there is none. */
export function mediaSnapshot(page: AnyPage): Promise<MediaSnapshot | null> {
  return qt(page).evaluate(() => {
    const v = document.querySelector('[data-screen=player] video') as (HTMLVideoElement & { webkitAudioDecodedByteCount?: number }) | null;
    if (!v) return null;
    return {
      time: v.currentTime,
      paused: v.paused,
      frames: v.getVideoPlaybackQuality().totalVideoFrames,
      audioBytes: typeof v.webkitAudioDecodedByteCount === 'number' ? v.webkitAudioDecodedByteCount : null,
      duration: v.duration,
      src: v.currentSrc,
    };
  });
}

/** Waits until the player's element has advanced by `seconds` with frames and sound decoded, unpaused. */
export async function expectPlaying(page: AnyPage, seconds = 1, timeoutMs = 20000): Promise<MediaSnapshot> {
  const first = await waitFor("the player's media element", () => mediaSnapshot(page).then((s) => s ?? undefined), 10000);
  return waitFor(
    `playback to advance ${seconds} s`,
    async () => {
      const s = await mediaSnapshot(page);
      if (!s) return undefined;
      return s.time - first.time >= seconds && s.frames > first.frames && (s.audioBytes === null || s.audioBytes > 0) && !s.paused
        ? s
        : undefined;
    },
    timeoutMs,
  );
}

/** The player screen's centre status text ("" when empty or absent). */
export function playerStatus(page: AnyPage): Promise<string> {
  return qt(page).evaluate(() => (document.querySelector('[data-screen=player] .status') as HTMLElement | null)?.innerText.trim() ?? '');
}

/**
 * Logs, in the page, every change of the player's status text (with the page's
 * Date.now()), so that a status that is cleared and set again within one poll is
 * seen. `statusLog` reads the log.
 */
export async function recordStatus(page: AnyPage): Promise<void> {
  await qt(page).evaluate(() => {
    const w = window as unknown as { vldStatus?: Array<{ at: number; text: string }> };
    if (w.vldStatus) return;
    const log: Array<{ at: number; text: string }> = [];
    w.vldStatus = log;
    let last: string | null = null;
    const read = () => {
      const box = document.querySelector('[data-screen=player] .status') as HTMLElement | null;
      const text = box ? box.innerText.trim() : '';
      if (text !== last) {
        last = text;
        log.push({ at: Date.now(), text });
      }
    };
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true });
    read();
  });
}

export function statusLog(page: AnyPage): Promise<Array<{ at: number; text: string }>> {
  return qt(page).evaluate(() => [...((window as unknown as { vldStatus?: Array<{ at: number; text: string }> }).vldStatus ?? [])]);
}

/** The item name in the player's top bar. */
export function playerTitle(page: AnyPage): Promise<string> {
  return qt(page).evaluate(() => {
    const title = document.querySelector('[data-screen=player] .player-title') ?? document.querySelector('[data-screen=player] h1');
    return (title as HTMLElement | null)?.innerText.trim() ?? '';
  });
}

/** Records, in the page, the media element's "playing" events and the key presses (page clock, ms). */
export async function recordPlayerTimes(page: AnyPage): Promise<void> {
  await qt(page).evaluate(() => {
    const w = window as unknown as { vldTimes?: { plays: Array<{ at: number; src: string }>; keys: Array<{ at: number; key: string }> } };
    if (w.vldTimes) return;
    const times = { plays: [] as Array<{ at: number; src: string }>, keys: [] as Array<{ at: number; key: string }> };
    w.vldTimes = times;
    // Capture listeners on the document see the element's events, which do not bubble.
    document.addEventListener(
      'playing',
      (e) => times.plays.push({ at: performance.now(), src: (e.target as HTMLMediaElement).currentSrc }),
      true,
    );
    window.addEventListener('keydown', (e) => times.keys.push({ at: performance.now(), key: e.key }), true);
  });
}

/** Milliseconds from the last recorded `key` press to the first "playing" after it; waits up to `timeoutMs`. */
export async function keyToPlaying(page: AnyPage, key: string, timeoutMs = 20000): Promise<number> {
  return waitFor(
    `"playing" after ${key}`,
    () =>
      qt(page).evaluate((k) => {
        const t = (window as unknown as { vldTimes: { plays: Array<{ at: number }>; keys: Array<{ at: number; key: string }> } }).vldTimes;
        const pressed = [...t.keys].reverse().find((e) => e.key === k);
        if (!pressed) return undefined;
        const play = t.plays.find((p) => p.at >= pressed.at);
        return play ? play.at - pressed.at : undefined;
      }, key),
    timeoutMs,
  );
}

export interface HostEvent {
  name: string;
  /** Page clock (Date.now()) when the page received it. */
  at: number;
  payload: Record<string, unknown>;
}

/** Subscribes the page to the external player's events; `hostEvents` reads them. Desktop app only. */
export async function recordHostEvents(page: AnyPage): Promise<void> {
  await qt(page).evaluate(async () => {
    const w = window as unknown as {
      vldHostEvents?: HostEvent[];
      veldraHost: { subscribe(name: string, handler: (e: { payload: Record<string, unknown> }) => void): Promise<unknown> };
    };
    if (w.vldHostEvents) return;
    const log: HostEvent[] = [];
    w.vldHostEvents = log;
    for (const name of ['mpv-file', 'mpv-progress', 'mpv-ended', 'mpv-zap']) {
      await w.veldraHost.subscribe(name, (e) => log.push({ name, at: Date.now(), payload: e.payload }));
    }
  });
}

export function hostEvents(page: AnyPage, name?: string): Promise<HostEvent[]> {
  return qt(page).evaluate((n) => {
    const log = (window as unknown as { vldHostEvents?: HostEvent[] }).vldHostEvents ?? [];
    return n ? log.filter((e) => e.name === n) : [...log];
  }, name ?? null);
}

/** Process ids and command lines of the app's mpv processes (their IPC endpoint names the app's pid). */
export async function mpvProcesses(app: DesktopApp): Promise<Array<{ pid: number; args: string }>> {
  const { stdout } = await run('pgrep', ['-af', `veldra-mpv-${app.proc.pid}-`]).catch(() => ({ stdout: '' }));
  return stdout
    .trim()
    .split('\n')
    .filter((l) => l && !l.includes('pgrep'))
    .map((l) => {
      const space = l.indexOf(' ');
      return { pid: Number(l.slice(0, space)), args: l.slice(space + 1) };
    });
}

/** The app's executable copied into a folder without mpv beside it: the external player is unavailable there. */
export function executableWithoutMpv(): string {
  const dir = mkdtempSync(join(tmpdir(), 'veldra-e2e-nompv-'));
  const exe = join(dir, 'veldra-player');
  copyFileSync(PLAYER, exe);
  return exe;
}
