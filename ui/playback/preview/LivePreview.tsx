// The Live TV screen's right-hand pane: the selected channel playing in a small
// picture, its full-screen and favourite buttons, and its now/next programme.
// The logic lives in `LivePreviewModel`; this view only draws its state.

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { translate } from '../../i18n';
import type { LivePreviewProps } from '../../shell/types';
import { Icon } from '../../shell/Icon';
import { Spinner } from '../../shell/Widgets';
import { TimeRange } from '../../shell/TimeRange';
import { PAGE_PREVIEW_DEPS } from './pageDeps';
import { LivePreviewModel, progressPercent, type PreviewDeps } from './preview';
import './preview.css';

export interface LivePreviewViewProps extends LivePreviewProps {
  /** Replaces the page's runner, host check and guide client (tests). */
  deps?: PreviewDeps;
}

export function LivePreview({
  channel,
  playerOpen,
  isFavourite,
  onFullscreen,
  onToggleFavourite,
  controller,
  deps = PAGE_PREVIEW_DEPS,
}: LivePreviewViewProps) {
  const [model] = useState(() => new LivePreviewModel(deps));
  const view = useSyncExternalStore(model.subscribe, model.getView);
  const video = useRef<HTMLVideoElement>(null);

  // A fresh run per selection; opening the player (`playerOpen`) undoes it so the
  // element is released before the player starts its own.
  useEffect(() => {
    model.play(video.current, channel, playerOpen);
    return () => model.stopPlayback();
  }, [model, channel, playerOpen]);

  useEffect(() => {
    model.guide(channel, controller?.xtream(), controller?.getState().activeId ?? null);
    return () => model.stopGuide();
  }, [model, channel, controller]);

  const fullScreen = translate('full_screen');
  const now = Date.now();
  return (
    <div className="pane live-preview" data-preview={channel?.id ?? ''}>
      <div
        className={channel ? 'preview-picture has-channel' : 'preview-picture'}
        title={channel ? fullScreen : undefined}
        onClick={channel ? onFullscreen : undefined}
      >
        {channel ? (
          <>
            <video ref={video} className="preview-video" autoPlay playsInline disablePictureInPicture disableRemotePlayback />
            {view.error !== null ? (
              <div className="preview-overlay center">
                <div className="preview-error">{view.error}</div>
              </div>
            ) : view.busy ? (
              <div className="preview-overlay center">
                <Spinner />
              </div>
            ) : null}
            {view.soundNote && view.error === null ? (
              <div className="sound-note" role="status">
                <Icon name="volume" size={18} className="gold" />
                <span>{translate('pc_live_sound_full_screen')}</span>
              </div>
            ) : null}
          </>
        ) : (
          <div className="preview-empty center">
            <Icon name="tv" size={44} className="gold" />
            <span>{translate('preview_select_channel')}</span>
          </div>
        )}
      </div>
      {channel ? (
        <>
          <div className="row preview-actions">
            <button type="button" className="btn primary" onClick={onFullscreen}>
              <Icon name="fullscreen" size={20} />
              {fullScreen}
            </button>
            <button type="button" className="btn" onClick={onToggleFavourite}>
              <Icon name={isFavourite ? 'star' : 'starBorder'} size={20} className="gold" />
              {translate(isFavourite ? 'remove_favorite' : 'add_favorite')}
            </button>
          </div>
          <div className="preview-info">
            <div className="preview-name">{channel.name}</div>
            {view.listings.map((listing, i) => (
              <div className="epg-entry" key={`${i}:${listing.startMs}`}>
                <div className="epg-label gold">{translate(i === 0 ? 'now_playing' : 'next_up')}</div>
                <TimeRange className="epg-time" startMs={listing.startMs} endMs={listing.endMs} />
                <div className="epg-title">{listing.title}</div>
                {i === 0 ? (
                  <div
                    className="progress"
                    role="progressbar"
                    aria-label={listing.title}
                    aria-valuemin={0}
                    aria-valuemax={100}
                    aria-valuenow={Math.round(progressPercent(listing, now))}
                  >
                    <div style={{ width: `${progressPercent(listing, now)}%` }} />
                  </div>
                ) : null}
              </div>
            ))}
            <div className="preview-hint muted">{translate('preview_hint')}</div>
          </div>
        </>
      ) : null}
    </div>
  );
}
