import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const dialog = { open: vi.fn() };
let dropHandler: ((e: { payload: { type: string; paths?: string[] } }) => void) | null = null;
const webview = {
  onDragDropEvent: vi.fn(async (h: typeof dropHandler) => {
    dropHandler = h;
    return () => (dropHandler = null);
  }),
};
const listCommand = vi.fn();
vi.mock('../../host/bridge', () => ({
  loadBridgeModule: vi.fn(async (name: string) => (name === 'dialog' ? dialog : webview)),
}));
vi.mock('../../host/commands', () => ({ listLocalVideosCommand: () => listCommand() }));

import {
  compareNames,
  fileNameOf,
  formatFileSize,
  isVideoPath,
  listLocalVideos,
  pickVideoFiles,
  siblingQueue,
  watchFileDrops,
  type LocalVideo,
} from './localFiles';

const video = (dir: string, name: string): LocalVideo => ({ path: `${dir}/${name}`, name, dir, size: 1, modified: 0 });

describe('path and name rules', () => {
  it.each([
    ['/home/u/Videos/a.mkv', 'a.mkv'],
    ['C:\\Users\\u\\film.MP4', 'film.MP4'],
    ['/trailing/slash/', 'slash'],
    ['plain', 'plain'],
    ['///', '///'],
    ['', ''],
  ])('fileNameOf(%j) = %j', (path, name) => expect(fileNameOf(path)).toBe(name));

  it.each([
    ['/a/b.MKV', true],
    ['C:\\x\\y.m2ts', true],
    ['/a/b.txt', false],
    ['/a/mkv', false],
    ['/dir.mp4/file', false],
    ['/a/.mp4', true],
    ['/a/b.mp4.part', false],
  ])('isVideoPath(%j) = %s', (path, want) => expect(isVideoPath(path)).toBe(want));

  it('compares names by number value, without case or accents', () => {
    expect(['Ep 10.mkv', 'ep 2.mkv', 'Ép 1.mkv'].sort(compareNames)).toEqual(['Ép 1.mkv', 'ep 2.mkv', 'Ep 10.mkv']);
    expect(compareNames('a', 'A')).toBe(0);
  });

  it.each([
    [0, ''],
    [-5, ''],
    [NaN, ''],
    [Infinity, ''],
    [1, '1 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1024 ** 3, '1.0 GB'],
    [123456789, '118 MB'],
    [1024 ** 5 * 3, '3072 TB'],
  ])('formatFileSize(%s) = %j', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});

describe('siblingQueue', () => {
  const files = Array.from({ length: 10 }, (_, i) => video('/v', `Part ${10 - i}.mkv`)).concat([video('/w', 'Part 5.mkv')]);

  it('plays the third of ten files and those after it, in name order', () => {
    const third = files.find((f) => f.name === 'Part 3.mkv')!;
    expect(siblingQueue(files, third).map((f) => f.name)).toEqual([3, 4, 5, 6, 7, 8, 9, 10].map((n) => `Part ${n}.mkv`));
  });

  it('answers only the chosen file when it is not in the list, and caps at 200', () => {
    const stranger = video('/v', 'stranger.mkv');
    expect(siblingQueue(files, stranger)).toEqual([stranger]);
    const many = Array.from({ length: 250 }, (_, i) => video('/m', `f${i}.mp4`));
    expect(
      siblingQueue(
        many,
        many.find((f) => f.name === 'f0.mp4')!,
      ),
    ).toHaveLength(200);
  });
});

describe('host calls', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    (globalThis as { qt?: unknown }).qt = { webChannelTransport: {} };
  });
  afterEach(() => {
    delete (globalThis as { qt?: unknown }).qt;
    warn.mockRestore();
    vi.clearAllMocks();
  });

  it('outside the shell: empty lists and a do-nothing cancel, without warnings', async () => {
    delete (globalThis as { qt?: unknown }).qt;
    expect(await listLocalVideos()).toEqual([]);
    expect(await pickVideoFiles('Open a video file')).toEqual([]);
    const cancel = await watchFileDrops(() => {});
    cancel();
    expect(listCommand).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  it('listing failures become an empty list with a warning', async () => {
    listCommand.mockRejectedValueOnce(new Error('timed out after 30000 ms'));
    expect(await listLocalVideos()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('list_local_videos failed', expect.any(Error));
  });

  it('the dialog answer becomes a list of video paths', async () => {
    dialog.open.mockResolvedValueOnce(null).mockResolvedValueOnce('/a/x.mkv').mockResolvedValueOnce(['/a/y.txt', '/a/z.avi']);
    expect(await pickVideoFiles('T')).toEqual([]);
    expect(await pickVideoFiles('T')).toEqual(['/a/x.mkv']);
    expect(await pickVideoFiles('T')).toEqual(['/a/z.avi']);
    expect(dialog.open).toHaveBeenCalledWith(expect.objectContaining({ title: 'T', multiple: true, directory: false }));
    expect(dialog.open.mock.calls[0][0].filters[0].extensions).toHaveLength(19);
    dialog.open.mockRejectedValueOnce(new Error('no'));
    expect(await pickVideoFiles('T')).toEqual([]);
    expect(warn).toHaveBeenCalledWith('open dialog failed', expect.any(Error));
  });

  it('drops deliver only video paths, and only for "drop" events', async () => {
    const got: string[][] = [];
    const cancel = await watchFileDrops((p) => got.push(p));
    dropHandler!({ payload: { type: 'enter', paths: ['/a/x.mkv'] } });
    dropHandler!({ payload: { type: 'drop', paths: ['/a/notes.txt'] } });
    dropHandler!({ payload: { type: 'drop', paths: ['/a/notes.txt', '/a/b.mkv', '/a/a.mp4'] } });
    expect(got).toEqual([['/a/b.mkv', '/a/a.mp4']]);
    cancel();
    expect(dropHandler).toBeNull();
    webview.onDragDropEvent.mockRejectedValueOnce(new Error('gone'));
    const nothing = await watchFileDrops(() => {});
    nothing();
    expect(warn).toHaveBeenCalledWith('drag and drop unavailable', expect.any(Error));
  });
});
