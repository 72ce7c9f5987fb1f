// The "File Manager" screen: the local videos of this device, played in mpv
// with the files that follow in their folder; the open dialog and drops too.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { isExternalPlayerAvailable } from '../../host/external';
import { formatDate, translate } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { BackButton, Spinner, VirtualList } from '../../shell/Widgets';
import type { FilesProps } from '../../shell/types';
import {
  compareNames,
  fileNameOf,
  formatFileSize,
  listLocalVideos,
  pickVideoFiles,
  siblingQueue,
  watchFileDrops,
  type LocalVideo,
} from './localFiles';
import { LocalPlayback, type LocalFile } from './playback';
import './files.css';

function filesFromPaths(paths: readonly string[]): LocalFile[] {
  return paths.map((path) => ({ path, name: fileNameOf(path) })).sort((a, b) => compareNames(a.name, b.name));
}

function details(file: LocalVideo): string {
  const parts = [formatFileSize(file.size), file.modified > 0 ? (formatDate(new Date(file.modified).toISOString()) ?? '') : ''];
  return parts.filter((p) => p !== '').join(' · ');
}

export function LocalVideosScreen({ onBack }: FilesProps) {
  const playback = useMemo(() => new LocalPlayback(), []);
  const state = useSyncExternalStore(playback.subscribe, playback.getState);
  const [files, setFiles] = useState<LocalVideo[] | null>(null);
  const [available, setAvailable] = useState<boolean | null>(null);
  const loads = useRef(0);

  const load = useCallback(() => {
    const mine = ++loads.current;
    setFiles(null);
    void listLocalVideos().then((list) => {
      if (loads.current === mine) setFiles(list);
    });
  }, []);

  useEffect(() => {
    let shown = true;
    void isExternalPlayerAvailable().then((a) => shown && setAvailable(a));
    load();
    let cancel: (() => void) | null = null;
    void watchFileDrops((paths) => void playback.play(filesFromPaths(paths))).then((c) => {
      if (shown) cancel = c;
      else c();
    });
    return () => {
      shown = false;
      loads.current += 1;
      cancel?.();
      playback.leave();
    };
  }, [load, playback]);

  useEffect(() => {
    if (!state.active) return;
    const onKey = (e: KeyboardEvent) => {
      if (playback.handleKey(e.key)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [state.active, playback]);

  const openDialog = async () => {
    const paths = await pickVideoFiles(translate('open_video_file'));
    if (paths.length > 0) void playback.play(filesFromPaths(paths));
  };

  return (
    <div className="screen" data-screen="files" style={{ padding: '22px 48px' }}>
      <div className="header">
        <BackButton onBack={onBack} />
        <h1>{translate('file_manager')}</h1>
        <div className="grow" />
        <button type="button" className="btn" disabled={files === null} onClick={load}>
          <Icon name="reload" className="gold" />
          {translate('reload')}
        </button>
      </div>
      <div className="files-top">
        <button type="button" className="btn primary" autoFocus disabled={available !== true} onClick={() => void openDialog()}>
          <Icon name="folder" />
          {translate('open_video_file')}
        </button>
        <span className="muted">{translate('pc_drop_videos')}</span>
      </div>
      {available === false && (
        <div className="field-err" role="alert">
          {translate('pc_files_unavailable')}
        </div>
      )}
      {state.error && (
        <div className="field-err" role="alert">
          {translate(state.error)}
        </div>
      )}
      {state.nowPlaying !== null && (
        <div className="now-playing" role="status">
          <Icon name="play" className="gold" />
          <span className="grow ellipsis">
            {translate('now_playing')}: <b>{state.nowPlaying}</b>
          </span>
          <button type="button" className="btn small" onClick={() => playback.close()}>
            {translate('close')}
          </button>
        </div>
      )}
      <div className="files-title">
        <b>{translate('local_videos')}</b> <span className="muted">{translate('pc_local_videos_hint')}</span>
      </div>
      {files === null ? (
        <div style={{ display: 'flex', justifyContent: 'center', padding: 24 }}>
          <Spinner />
        </div>
      ) : files.length === 0 ? (
        <div className="muted">{translate('no_local_videos')}</div>
      ) : (
        <VirtualList
          items={files}
          rowHeight={62}
          label={translate('local_videos')}
          renderRow={(file) => (
            <button
              type="button"
              className="list-row file-row"
              title={file.path}
              disabled={available !== true}
              onClick={() => void playback.play(siblingQueue(files, file))}
            >
              <Icon name="play" className="gold" />
              <div className="col grow" style={{ gap: 2, minWidth: 0 }}>
                <div className="ellipsis" style={{ fontSize: 16, fontWeight: 600 }}>
                  {file.name}
                </div>
                <div className="muted ellipsis ltr" dir="ltr" style={{ fontSize: 13 }}>
                  {file.dir}
                </div>
              </div>
              <span className="count ltr">{details(file)}</span>
            </button>
          )}
        />
      )}
    </div>
  );
}
