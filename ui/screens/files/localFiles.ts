// Local video helpers: path and name rules, the play queue of a folder, sizes,
// and the host calls (listing, open dialog, file drops) with their fall-backs.
import { loadBridgeModule } from '../../host/bridge';
import { listLocalVideosCommand, type LocalVideo } from '../../host/commands';
import { inDesktopShell } from '../../host/shell';

export type { LocalVideo } from '../../host/commands';

/** The nineteen video extensions (shared with the host). */
export const VIDEO_EXTENSIONS = [
  'mp4',
  'm4v',
  'mkv',
  'avi',
  'mov',
  'wmv',
  'flv',
  'webm',
  'ts',
  'm2ts',
  'mts',
  'mpg',
  'mpeg',
  'vob',
  '3gp',
  'ogv',
  'divx',
  'asf',
  'rmvb',
] as const;
const extensionSet: ReadonlySet<string> = new Set(VIDEO_EXTENSIONS);

export const SIBLING_QUEUE_LIMIT = 200;

/** The last non-empty part of a path split at "/" and "\"; the whole text when there is none. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** Whether the file name has a video extension (after its last "."). */
export function isVideoPath(path: string): boolean {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  return dot >= 0 && extensionSet.has(name.slice(dot + 1).toLowerCase());
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Language-aware order: digit runs by value, case and accents ignored. */
export function compareNames(a: string, b: string): number {
  return collator.compare(a, b);
}

/** The chosen file and the files after it in its folder, in name order, at most 200. */
export function siblingQueue(files: readonly LocalVideo[], chosen: LocalVideo): LocalVideo[] {
  const folder = files.filter((f) => f.dir === chosen.dir).sort((a, b) => compareNames(a.name, b.name));
  const at = folder.findIndex((f) => f.path === chosen.path);
  if (at < 0) return [chosen];
  return folder.slice(at, at + SIBLING_QUEUE_LIMIT);
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/** "1.5 KB", "118 MB"; empty for a size that is not a finite number above 0. */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

/** The host's list of local videos; an empty list outside the shell or on any failure. */
export async function listLocalVideos(): Promise<LocalVideo[]> {
  if (!inDesktopShell()) return [];
  try {
    return await listLocalVideosCommand();
  } catch (error) {
    console.warn('list_local_videos failed', error);
    return [];
  }
}

/** Video paths chosen in the native open-file dialog; empty when cancelled, outside the shell, or on failure. */
export async function pickVideoFiles(title: string): Promise<string[]> {
  if (!inDesktopShell()) return [];
  try {
    const dialog = await loadBridgeModule('dialog');
    const answer = await dialog.open({
      title,
      multiple: true,
      directory: false,
      filters: [{ name: title, extensions: [...VIDEO_EXTENSIONS] }],
    });
    const paths = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
    return paths.filter(isVideoPath);
  } catch (error) {
    console.warn('open dialog failed', error);
    return [];
  }
}

/** Calls `handler` with the video paths of each drop on the window; resolves to the cancel function. */
export async function watchFileDrops(handler: (paths: string[]) => void): Promise<() => void> {
  const nothing = () => {};
  if (!inDesktopShell()) return nothing;
  try {
    const webview = await loadBridgeModule('webview');
    return await webview.onDragDropEvent((event) => {
      if (event.payload.type !== 'drop') return;
      const videos = (event.payload.paths ?? []).filter(isVideoPath);
      if (videos.length > 0) handler(videos);
    });
  } catch (error) {
    console.warn('drag and drop unavailable', error);
    return nothing;
  }
}
