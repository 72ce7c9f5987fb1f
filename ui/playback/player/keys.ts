// What a key press does on the player screen. Pure: the caller performs the
// action and suppresses the key's default action as told.

export type KeyAction =
  | 'exit'
  | 'togglePlay'
  | 'stepBack'
  | 'stepForward'
  | 'seekBack'
  | 'seekForward'
  | 'fullscreen'
  | 'mute'
  | 'retry'
  /** Hand the key to the external session; suppress only when it was forwarded. */
  | 'forward';

export interface KeyContext {
  /** The current item is a live channel. */
  live: boolean;
  /** An external session plays the current item. */
  external: boolean;
  /** The status text carries the retry hint (contains a line break). */
  retryHint: boolean;
}

export interface KeyDecision {
  action: KeyAction | null;
  /** Whether the key's default action is cancelled (for "forward": when the session took it). */
  suppress: boolean;
  /** Whether the key shows the controls (every key while no external session is active). */
  showControls: boolean;
}

const handled = (action: KeyAction, suppress = true): KeyDecision => ({ action, suppress, showControls: true });
const ignored: KeyDecision = { action: null, suppress: false, showControls: true };

function externalKey(key: string, live: boolean): KeyDecision {
  // Tab moves the focus between the player's own controls; it is never the session's.
  if (key === 'Tab') return ignored;
  const own = (action: KeyAction): KeyDecision => ({ action, suppress: true, showControls: false });
  switch (key) {
    case 'Escape':
    case 'Backspace':
      return own('exit');
    case 'f':
    case 'F':
      return own('fullscreen');
    case 'ArrowUp':
    case 'PageUp':
      if (live) return own('stepBack');
      break;
    case 'ArrowDown':
    case 'PageDown':
      if (live) return own('stepForward');
      break;
  }
  return { action: 'forward', suppress: true, showControls: false };
}

/**
 * The action of a key value (KeyboardEvent.key). Keys that do not apply to
 * the item (up and down for a movie, left and right for live) keep their
 * default action; M and Enter never lose theirs.
 */
export function decideKey(key: string, ctx: KeyContext): KeyDecision {
  if (ctx.external) return externalKey(key, ctx.live);
  switch (key) {
    case 'Escape':
    case 'Backspace':
      return handled('exit');
    case ' ':
    case 'k':
    case 'K':
      return handled('togglePlay');
    case 'ArrowUp':
    case 'PageUp':
      return ctx.live ? handled('stepBack') : ignored;
    case 'ArrowDown':
    case 'PageDown':
      return ctx.live ? handled('stepForward') : ignored;
    case 'ArrowLeft':
      return ctx.live ? ignored : handled('seekBack');
    case 'ArrowRight':
      return ctx.live ? ignored : handled('seekForward');
    case 'f':
    case 'F':
      return handled('fullscreen');
    case 'm':
    case 'M':
      return handled('mute', false);
    case 'Enter':
      return ctx.retryHint ? handled('retry', false) : ignored;
    default:
      return ignored;
  }
}

/** The kind of control a key press lands on inside the player. */
export type FocusedControl = 'button' | 'range' | null;

/**
 * Whether a key belongs to the focused control rather than to the player:
 * Enter and Space press a focused button, the arrow keys and Home/End move a
 * focused slider. Everything else stays the player's.
 */
export function controlOwnsKey(key: string, control: FocusedControl): boolean {
  if (control === 'button') return key === 'Enter' || key === ' ';
  if (control === 'range') return key.startsWith('Arrow') || key === 'Home' || key === 'End' || key === 'PageUp' || key === 'PageDown';
  return false;
}
