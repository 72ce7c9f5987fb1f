// The hand-over of the player's current item to the external player (mpv):
// the start decision for movies and episodes, the hand-over itself, the
// session's reports turned into resume points, recents, zapping, live
// reconnection and closing, and the three later reasons (a format the
// window cannot play, sound it cannot decode, no sound decoded).
//
// An item is handed over at most once per item start. Every asynchronous step
// checks the item's cancelled mark before it acts; a session whose start
// answers after the item was left is stopped. Resume points from progress and
// end reports are stored even after the item was left.

import type { CatalogItem } from '../../content/catalog';
import { listEntryOf } from '../../content/storage';
import type { ExternalCallbacks, ExternalSession } from '../../host/external';
import { translate } from '../../i18n';
import { ENGINE_EXTERNAL, ENGINE_UNAVAILABLE } from '../diagnostics';
import { firstUnplayableCodec } from '../probe';
import { loadPlaybackSettings } from '../settings';
import type { PlayerDeps, PlayerMedia } from './deps';
import type { ItemRun, WindowSlot } from './item';

/** Pause after the probe and after stopping the in-window runner, ms. */
export const HANDOVER_PAUSE_MS = 400;
/** Reconnections of a live stream in the external player before giving up. */
export const EXTERNAL_RECONNECTS = 5;
/** A stream loaded longer than this (ms) before it ended starts its count afresh. */
export const RECONNECT_RESET_MS = 30_000;
/** The no-sound watchdog: rounds, ms per round, and the position (s) that must be passed. */
export const WATCHDOG_ROUNDS = 4;
export const WATCHDOG_ROUND_MS = 5000;
export const WATCHDOG_MIN_POS = 2;

export const REASON_NOT_PLAYABLE = 'not playable in the built-in player';
export const REASON_NO_SOUND = 'no sound decoded';
export const REASON_TRACKS = 'audio or subtitle choice';
export const soundReason = (codec: string) => `sound not decodable here (${codec})`;

/** Delay before external reconnection number `count` (1-based): 1, 2, 4, 8, 8 s. */
export function externalReconnectDelayMs(count: number): number {
  return 1000 * 2 ** Math.min(count - 1, 3);
}

/** What the hand-over needs from the player screen. */
export interface HandoverHost {
  readonly deps: PlayerDeps;
  readonly media: PlayerMedia;
  readonly queue: readonly CatalogItem[];
  setStatus(text: string | null): void;
  /** The status text for a final error: the message and the retry hint line. */
  withRetryHint(message: string): string;
  setExternal(on: boolean): void;
  setDisplayIndex(index: number): void;
  startInWindow(run: ItemRun, startPos: number | null): void;
  /** Closes the player screen (onClose). */
  close(): void;
}

function publish(host: HandoverHost, run: ItemRun): void {
  if (!run.cancelled) host.deps.setDiagnosticsMedia({ ...run.diag });
}

/**
 * How a movie or episode starts: probed when the external player is
 * available, handed over when the probe names something the window cannot
 * play, else started in the window with `startPos`.
 */
export async function decideStart(host: HandoverHost, run: ItemRun, startPos: number | null): Promise<void> {
  const { deps } = host;
  const available = await deps.isExternalPlayerAvailable();
  if (run.cancelled) return;
  if (!available) {
    host.startInWindow(run, startPos);
    return;
  }
  host.setStatus(translate('loading'));
  const probe = await deps.probeMedia(run.item.url ?? '').catch(() => null);
  if (run.cancelled) return;
  run.probe = probe;
  await run.sleep(HANDOVER_PAUSE_MS);
  if (run.cancelled) return;
  host.setStatus(null);
  run.diag.video = probe ? [...probe.video] : [];
  run.diag.audio = probe ? [...probe.audio] : [];
  const reason = probe ? firstUnplayableCodec(probe, deps.viewCodecSupport()) : null;
  if (reason) await handOver(host, run, startPos ?? 0, reason);
  else host.startInWindow(run, startPos);
}

/** Hands the item to the external player from `start` seconds (movies and episodes; live starts at 0). */
export async function handOver(host: HandoverHost, run: ItemRun, start: number, reason: string): Promise<void> {
  if (run.cancelled || run.handedOver) return;
  run.handedOver = true;
  run.cancelTimer(run.watchdog);
  run.watchdog = null;

  if (run.window) {
    run.window.handle?.destroy();
    run.window = null;
    await run.sleep(HANDOVER_PAUSE_MS);
    if (run.cancelled) return;
  }

  run.diag.engine = ENGINE_EXTERNAL;
  run.diag.reason = reason;
  publish(host, run);
  host.setExternal(true);
  host.setStatus(null);

  const queue = host.queue;
  run.handed = (run.live ? [run.item] : queue.slice(run.playIndex)).filter((it) => typeof it.url === 'string' && it.url !== '');
  if (run.live) {
    run.extIndex = run.playIndex;
    run.reconnects = 0;
    run.lastLoaded = host.deps.clock.now();
  }
  const items = run.handed.map((it) => ({ url: it.url as string, title: it.name }));

  let session: ExternalSession | null = null;
  try {
    const { audioLang, subtitleLang } = loadPlaybackSettings();
    session = await host.deps.startExternalSession(items, run.live ? 0 : start, externalCallbacks(host, run), {
      live: run.live,
      audioLang,
      subtitleLang,
    });
  } catch {
    session = null;
  }
  if (run.cancelled) {
    session?.stop();
    return;
  }
  if (!session) {
    run.diag.engine = ENGINE_UNAVAILABLE;
    publish(host, run);
    host.setExternal(false);
    host.startInWindow(run, start);
    return;
  }
  if (run.sessionEnded) return;
  run.session = session;
  if (run.live) run.zap = (delta) => zapExternal(host, run, delta);
}

function itemAt(run: ItemRun, index: number): CatalogItem {
  return index >= 0 && index < run.handed.length ? run.handed[index] : run.item;
}

function externalCallbacks(host: HandoverHost, run: ItemRun): ExternalCallbacks {
  const { deps } = host;
  return {
    onProgress(report) {
      if (!run.live && report.pos > 5) {
        const target = itemAt(run, report.index);
        deps.saveResumePoint(run.playlistId, target.kind, target.id, report.pos, report.duration);
      }
      if (report.audio) {
        run.diag.mpvAudio = report.audio;
        publish(host, run);
      }
    },
    onEnded(report) {
      if (!run.live && report.pos > 5) {
        const target = itemAt(run, report.index);
        deps.saveResumePoint(run.playlistId, target.kind, target.id, report.pos, report.duration);
        const entry = listEntryOf(target);
        deps.addRecent(run.playlistId, entry.kind, entry.id);
      }
      run.sessionEnded = true;
      run.cancelTimer(run.reconnectTimer);
      run.reconnectTimer = null;
      if (run.cancelled) return;
      run.session = null;
      run.zap = null;
      if (!run.live && report.exitCode === 2 && report.pos < 1) {
        host.setExternal(false);
        host.setStatus(host.withRetryHint(translate('stream_unavailable')));
      } else {
        host.close();
      }
    },
    onZap(delta) {
      if (!run.cancelled) run.zap?.(delta);
    },
    onFile(kind) {
      if (!run.live || run.cancelled) return;
      const now = deps.clock.now();
      if (kind === 'loaded') {
        run.lastLoaded = now;
        return;
      }
      if (kind === 'error') {
        run.session?.osd(translate('stream_unavailable'));
        return;
      }
      if (now - run.lastLoaded > RECONNECT_RESET_MS) run.reconnects = 0;
      if (run.reconnects >= EXTERNAL_RECONNECTS) {
        run.session?.osd(translate('stream_unavailable'));
        return;
      }
      run.reconnects += 1;
      run.session?.osd(translate('player_reconnecting'));
      const channelIndex = run.extIndex;
      run.cancelTimer(run.reconnectTimer);
      run.reconnectTimer = run.later(externalReconnectDelayMs(run.reconnects), () => {
        run.reconnectTimer = null;
        if (run.extIndex !== channelIndex) return;
        loadChannel(run, host.queue[channelIndex]);
      });
    },
  };
}

function loadChannel(run: ItemRun, channel: CatalogItem | undefined): void {
  if (!channel?.url) run.session?.osd(translate('stream_unavailable'));
  else run.session?.load(channel.url, channel.name);
}

/** Steps the live channel playing in the external player; the player keeps running, only the file changes. */
export function zapExternal(host: HandoverHost, run: ItemRun, delta: number): void {
  const n = host.queue.length;
  if (n < 2 || run.cancelled) return;
  run.extIndex = (((run.extIndex + delta) % n) + n) % n;
  run.reconnects = 0;
  const channel = host.queue[run.extIndex];
  host.deps.addRecent(run.playlistId, 'live', channel.id);
  host.setDisplayIndex(run.extIndex);
  run.cancelTimer(run.reconnectTimer);
  run.reconnectTimer = null;
  loadChannel(run, channel);
}

const ownsRunner = (run: ItemRun, slot: WindowSlot) => !run.cancelled && run.window === slot;

/**
 * The in-window runner's `codec_unsupported`: hand over when the external
 * player is available and this item start has not tried yet, else show the
 * message with the retry hint.
 */
export async function codecUnsupported(host: HandoverHost, run: ItemRun, slot: WindowSlot, message: string): Promise<void> {
  const available = await host.deps.isExternalPlayerAvailable();
  if (!ownsRunner(run, slot)) return;
  if (available && !run.handedOver) {
    await handOver(host, run, run.startPos ?? 0, REASON_NOT_PLAYABLE);
  } else {
    host.setStatus(host.withRetryHint(message));
  }
}

/** The in-window runner reports sound the web view cannot decode; without an external player the picture plays on silently. */
export async function audioUnsupported(host: HandoverHost, run: ItemRun, slot: WindowSlot, codec: string): Promise<void> {
  const available = await host.deps.isExternalPlayerAvailable();
  if (!available || !ownsRunner(run, slot)) return;
  await handOver(host, run, run.live ? 0 : host.media.currentTime, soundReason(codec));
}

/**
 * The no-sound watchdog, armed at the first "playing" of an in-window start.
 * A probed file without an audio track is not watched.
 */
export function armWatchdog(host: HandoverHost, run: ItemRun, slot: WindowSlot): void {
  const probe = run.probe;
  if (probe && probe.audio.length === 0 && probe.container !== 'unknown') return;
  run.cancelTimer(run.watchdog);
  watchdogCheck(host, run, slot, WATCHDOG_ROUNDS);
}

function watchdogCheck(host: HandoverHost, run: ItemRun, slot: WindowSlot, rounds: number): void {
  run.watchdog = run.later(WATCHDOG_ROUND_MS, () => {
    run.watchdog = null;
    const { media, deps } = host;
    const bytes = deps.decodedAudioBytes(media);
    if (!ownsRunner(run, slot) || bytes === null || bytes > 0 || media.paused) return;
    if (media.currentTime < WATCHDOG_MIN_POS) {
      if (rounds > 1) watchdogCheck(host, run, slot, rounds - 1);
      return;
    }
    void (async () => {
      const available = await deps.isExternalPlayerAvailable();
      if (!available || !ownsRunner(run, slot)) return;
      await handOver(host, run, run.live ? 0 : media.currentTime, REASON_NO_SOUND);
    })();
  });
}
