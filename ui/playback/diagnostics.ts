// The diagnostics overlay: Ctrl+Shift+D shows or hides a small text panel in
// the bottom left corner with the window's size and zoom, one line about the
// current media (playback path and why, the file's codecs, the external
// player's audio codec, decoded sound), and the last pointer events with the
// elements they hit. Pointer events pass through the panel and assistive
// technology never sees it. Installed once, before the first screen is drawn.

/** The engines named on the panel: in-window, external mpv, and in-window because mpv is missing. */
export const ENGINE_BUILT_IN = 'built-in';
export const ENGINE_EXTERNAL = 'advanced (mpv)';
export const ENGINE_UNAVAILABLE = 'built-in (advanced player unavailable)';

/** What the diagnostics panel shows about the item being played. */
export interface MediaDiagnostics {
  /** The item's name. */
  item: string;
  /** One of the `ENGINE_*` names. */
  engine: string;
  /** Why the item went to the external player, or null. */
  reason: string | null;
  /** Codecs found by the probe (empty without a probe). */
  video: string[];
  audio: string[];
  /** The audio codec the external player reports, or null. */
  mpvAudio: string | null;
  /** Audio bytes decoded by the page's media element, or null without a counter. */
  getAudioBytes(): number | null;
}

/** Lines kept in the pointer log. */
export const POINTER_LOG_LINES = 12;
const REFRESH_MS = 1000;
const ITEM_CHARS = 40;
const POINTER_EVENTS = ['pointerdown', 'pointerup', 'click', 'pointercancel', 'lostpointercapture'] as const;

// The current media record: replaced by each publication, never cleared, so the
// panel keeps describing the last item after the player has closed.
let currentMedia: MediaDiagnostics | null = null;

/** Makes `record` the media the panel describes from its next refresh on. */
export function setDiagnosticsMedia(record: MediaDiagnostics): void {
  currentMedia = record;
}

/** The media line of the panel for `record`. */
export function mediaLine(record: MediaDiagnostics | null): string {
  if (!record) return 'media: -';
  let line = `media: ${record.item.slice(0, ITEM_CHARS)} | engine ${record.engine}`;
  if (record.reason) line += ` (${record.reason})`;
  line += ` | file video ${record.video.length ? record.video.join('+') : '?'}`;
  line += ` audio ${record.audio.length ? record.audio.join('+') : '?'}`;
  if (record.mpvAudio) line += ` | mpv audio ${record.mpvAudio}`;
  let bytes: number | null = null;
  try {
    bytes = record.getAudioBytes();
  } catch {
    bytes = null;
  }
  // The page's counter means nothing while the external player plays.
  if (typeof bytes === 'number' && !record.engine.startsWith('advanced')) line += ` | sound decoded ${bytes} B`;
  return line;
}

/** "button.pbtn.gold[Aspect ratio]": tag, first two classes, nearest accessible label; "-" for none. */
export function describeElement(el: Element | null | undefined): string {
  if (!el || typeof el.tagName !== 'string') return '-';
  let text = el.tagName.toLowerCase();
  const classes = (el.getAttribute('class') ?? '').trim().split(/\s+/).filter(Boolean).slice(0, 2);
  if (classes.length > 0) text += `.${classes.join('.')}`;
  const labelled = el.closest('[aria-label]');
  const label = labelled?.getAttribute('aria-label');
  if (label) text += `[${label}]`;
  return text;
}

const PANEL_STYLE: Readonly<Record<string, string>> = {
  position: 'fixed',
  left: '8px',
  bottom: '8px',
  'z-index': '2147483647',
  'pointer-events': 'none',
  margin: '0',
  padding: '8px 10px',
  'max-width': '70vw',
  background: 'rgba(0,0,0,.85)',
  color: '#BDBDBD',
  font: '12px/1.35 Consolas, monospace',
  border: '1px solid #F6B923',
  'border-radius': '8px',
  'white-space': 'pre-wrap',
};

/** Removes everything `installDiagnostics` added. */
export type Uninstall = () => void;

/**
 * Registers the key and pointer listeners on `win` in the capture phase, ahead
 * of every handler of the page. Call once at start-up, before the application
 * mounts.
 */
export function installDiagnostics(win: Window = window): Uninstall {
  const doc = win.document;
  const log: string[] = [];
  let panel: HTMLPreElement | null = null;
  let timer: number | null = null;

  const text = () => {
    const zoom = doc.documentElement.style.getPropertyValue('zoom') || '1';
    return [
      `VLD debug — ${win.innerWidth}x${win.innerHeight} dpr ${win.devicePixelRatio} zoom ${zoom}`,
      mediaLine(currentMedia),
      ...log,
    ].join('\n');
  };
  const refresh = () => {
    if (panel) panel.textContent = text();
  };
  const hide = () => {
    panel?.remove();
    panel = null;
    if (timer !== null) win.clearInterval(timer);
    timer = null;
  };
  const show = () => {
    const pre = doc.createElement('pre');
    pre.setAttribute('aria-hidden', 'true');
    for (const [name, value] of Object.entries(PANEL_STYLE)) pre.style.setProperty(name, value);
    doc.body.appendChild(pre);
    panel = pre;
    refresh();
    timer = win.setInterval(refresh, REFRESH_MS);
  };

  const onKey = (e: KeyboardEvent) => {
    if (!e.ctrlKey || !e.shiftKey || (e.key !== 'D' && e.key !== 'd')) return;
    e.preventDefault();
    if (panel) hide();
    else show();
  };

  const onPointer = (e: Event) => {
    if (!panel) return;
    const { clientX: x, clientY: y } = e as MouseEvent;
    const numeric = typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && Number.isFinite(y);
    const under = numeric ? doc.elementFromPoint(x, y) : null;
    const at = numeric ? `${Math.round(x)},${Math.round(y)}` : '-';
    const time = new Date().toISOString().slice(17, 23);
    log.push(`${time} ${e.type} ${describeElement(e.target as Element | null)} @${at} under=${describeElement(under)}`);
    while (log.length > POINTER_LOG_LINES) log.shift();
    refresh();
  };

  win.addEventListener('keydown', onKey, true);
  for (const type of POINTER_EVENTS) win.addEventListener(type, onPointer, true);
  return () => {
    hide();
    win.removeEventListener('keydown', onKey, true);
    for (const type of POINTER_EVENTS) win.removeEventListener(type, onPointer, true);
  };
}
