// The page's side of the external player (mpv): one availability check shared
// by the whole page, and the session object that binds the host's session
// number to one screen. The host broadcasts the events of every session to
// every subscriber; a session object passes on only those of its own session.
import { loadBridgeModule, subscribe } from './bridge';
import { mpvAvailable, mpvKey, mpvLoad, mpvOsd, mpvPlay, mpvStop } from './commands';
import type { MpvFilePayload, MpvItem, MpvZapPayload, PlaybackReport } from './commands';
import { inDesktopShell } from './shell';

export type { MpvItem, PlaybackReport } from './commands';

// Pending or settled answer of the one availability check; null when none.
let availability: Promise<boolean> | null = null;

/**
 * Whether mpv is installed beside the host. Outside the desktop shell: false
 * at once. A settled answer (true or false) is kept for the life of the page
 * and concurrent callers share one pending check; a check that fails (module
 * loading, the command, its 3000 ms limit) answers false and is not kept.
 */
export function isExternalPlayerAvailable(): Promise<boolean> {
  if (!inDesktopShell()) return Promise.resolve(false);
  if (!availability) {
    const check: Promise<boolean> = Promise.resolve()
      .then(mpvAvailable)
      .then(
        (answer) => answer === true,
        () => {
          if (availability === check) availability = null;
          return false;
        },
      );
    availability = check;
  }
  return availability;
}

// Page key values to the key names mpv_key accepts; other keys are not sent.
const KEY_MAP: Readonly<Record<string, string>> = {
  ' ': 'SPACE',
  ArrowLeft: 'LEFT',
  ArrowRight: 'RIGHT',
  ArrowUp: 'UP',
  ArrowDown: 'DOWN',
  PageUp: 'PGUP',
  PageDown: 'PGDWN',
  Enter: 'ENTER',
  m: 'm',
  M: 'm',
  '9': '9',
  '0': '0',
  '#': '#',
  j: 'j',
  J: 'J',
  v: 'v',
  i: 'i',
  n: 'n',
  p: 'p',
  k: 'SPACE',
  K: 'SPACE',
};

/** The mpv key name for a page key value, or null when the key is not forwarded. */
export function mpvKeyName(key: string): string | null {
  return Object.prototype.hasOwnProperty.call(KEY_MAP, key) ? KEY_MAP[key] : null;
}

export interface ExternalCallbacks {
  onProgress: (report: PlaybackReport) => void;
  onEnded: (report: PlaybackReport) => void;
  onZap?: (delta: number) => void;
  onFile?: (kind: MpvFilePayload['kind']) => void;
}

export interface ExternalOptions {
  /** A live channel: mpv stays open between streams and uses the live key bindings. */
  live?: boolean;
  /** The user's remembered languages, handed to mpv as its track preferences. */
  audioLang?: string | null;
  subtitleLang?: string | null;
}

/** One running mpv session. Every operation is inert once the session has ended. */
export interface ExternalSession {
  /** Asks the host to stop mpv; not awaited, failures ignored. */
  stop(): void;
  /** Forwards a page key value; true when it was forwarded (not whether mpv took it). */
  key(key: string): boolean;
  /** Replaces the playing stream; not awaited, failures ignored. */
  load(url: string, title: string): void;
  /** Shows a text on mpv's picture; not awaited, failures ignored. */
  osd(text: string): void;
}

type Report =
  | { kind: 'progress'; payload: PlaybackReport }
  | { kind: 'ended'; payload: PlaybackReport }
  | { kind: 'zap'; payload: MpvZapPayload }
  | { kind: 'file'; payload: MpvFilePayload };

// Sends a command without waiting for it; its failures, synchronous or not,
// never reach the caller.
function fire(send: () => Promise<unknown>): void {
  try {
    send().catch(() => {});
  } catch {
    // The bridge refused the call outright: nothing was sent.
  }
}

function pageUserAgent(): string | null {
  return typeof navigator !== 'undefined' && typeof navigator.userAgent === 'string' ? navigator.userAgent : null;
}

/**
 * Starts mpv for `items` from `start` seconds into the first one. Answers null
 * when there is nothing to play, no external player, or the host refused or
 * did not answer in time (a console warning says so). Rejects only when
 * subscribing to the host's events fails.
 */
export async function startExternalSession(
  items: MpvItem[],
  start: number,
  callbacks: ExternalCallbacks,
  options: ExternalOptions = {},
): Promise<ExternalSession | null> {
  if (items.length === 0 || !(await isExternalPlayerAvailable())) return null;
  await Promise.all([loadBridgeModule('core'), loadBridgeModule('event')]);

  let session = -1;
  let ended = false;
  let buffer: Report[] = [];
  let cancels: Array<() => void> = [];

  const cancelAll = () => {
    const list = cancels;
    cancels = [];
    for (const cancel of list) {
      try {
        cancel();
      } catch {
        // A failed cancellation leaves nothing for us to undo.
      }
    }
  };

  const dispatch = (report: Report) => {
    if (ended || report.payload.session !== session) return;
    switch (report.kind) {
      case 'progress':
        callbacks.onProgress(report.payload);
        break;
      case 'ended':
        ended = true;
        cancelAll();
        callbacks.onEnded(report.payload);
        break;
      case 'zap':
        callbacks.onZap?.(report.payload.delta);
        break;
      case 'file':
        callbacks.onFile?.(report.payload.kind);
        break;
    }
  };
  const route = (report: Report) => {
    if (session === -1) buffer.push(report);
    else dispatch(report);
  };

  try {
    cancels.push(await subscribe<PlaybackReport>('mpv-progress', (e) => route({ kind: 'progress', payload: e.payload })));
    cancels.push(await subscribe<PlaybackReport>('mpv-ended', (e) => route({ kind: 'ended', payload: e.payload })));
    cancels.push(await subscribe<MpvZapPayload>('mpv-zap', (e) => route({ kind: 'zap', payload: e.payload })));
    cancels.push(await subscribe<MpvFilePayload>('mpv-file', (e) => route({ kind: 'file', payload: e.payload })));
  } catch (err) {
    cancelAll();
    throw err;
  }

  let answer: number;
  try {
    answer = await mpvPlay({
      items,
      start,
      userAgent: pageUserAgent(),
      live: options.live === true,
      audioLang: options.audioLang ?? null,
      subtitleLang: options.subtitleLang ?? null,
    });
  } catch (err) {
    console.warn('advanced player did not start', err);
    cancelAll();
    return null;
  }

  session = answer;
  const early = buffer;
  buffer = [];
  for (const report of early) dispatch(report);

  return {
    stop() {
      if (!ended) fire(() => mpvStop());
    },
    key(key: string) {
      if (ended) return false;
      const name = mpvKeyName(key);
      if (name === null) return false;
      fire(() => mpvKey(name));
      return true;
    },
    load(url: string, title: string) {
      if (!ended) fire(() => mpvLoad(url, title));
    },
    osd(text: string) {
      if (!ended) fire(() => mpvOsd(text));
    },
  };
}
