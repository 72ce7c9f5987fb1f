// The full-window player: draws the controller's snapshot and forwards the
// user's pointer, clicks and keys. The controller is created in an effect and
// disposed in its cleanup, so a double mount leaves exactly one running.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { formatDuration, translate } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { trapTab } from '../../shell/roving';
import type { PlayerProps } from '../../shell/types';
import type { PlayerDeps } from './deps';
import { controlOwnsKey, type FocusedControl } from './keys';
import { pageDeps } from './page';
import { PlayerController, type PlayerInputs, type PlayerSnapshot, type TrackMenu } from './session';
import type { TrackInfo } from '../drivers';
import './player.css';

export interface PlayerScreenProps extends PlayerProps {
  /** Replaces the page's runner, host, probe and storage (tests). */
  deps?: PlayerDeps;
}

const noSubscription = () => () => {};

/** What kind of player control `target` is, when it is one inside `root`. */
function controlOf(root: HTMLElement | null, target: EventTarget | null): FocusedControl {
  if (!root || !(target instanceof HTMLElement) || !root.contains(target)) return null;
  if (target instanceof HTMLButtonElement) return 'button';
  if (target instanceof HTMLInputElement && target.type === 'range') return 'range';
  return null;
}

function initialSnapshot(index: number): PlayerSnapshot {
  return {
    displayIndex: index,
    playIndex: index,
    status: null,
    paused: true,
    time: 0,
    duration: 0,
    idle: false,
    aspect: 'fit',
    fullscreen: false,
    external: false,
    volume: 1,
    muted: false,
    favourite: false,
    tracks: null,
    trackMenuOpen: false,
  };
}

/** A rendition's label: its name, else its language, else its number. */
const trackLabel = (t: TrackInfo, index: number) => t.name || t.lang || translate('track_number', String(index + 1));

/** The open track menu: the window's renditions, the hand-off to the advanced player, or its keys. */
function TrackPanel({ menu, controller }: { menu: TrackMenu; controller: PlayerController | null }) {
  if (menu.mode === 'advanced') {
    return (
      <div className="player-tracks" role="dialog" aria-label={translate('tracks')}>
        <p>{translate('tracks_window_cannot')}</p>
        <button type="button" className="btn primary" onClick={() => controller?.openAdvanced()}>
          {translate('open_advanced_player')}
        </button>
        <p className="player-tracks-keys">{translate('tracks_mpv_keys')}</p>
      </div>
    );
  }
  if (menu.mode === 'external') {
    return (
      <div className="player-tracks" role="dialog" aria-label={translate('tracks')}>
        <p className="player-tracks-keys">{translate('tracks_mpv_keys')}</p>
      </div>
    );
  }
  const option = (key: string, label: string, checked: boolean, choose: () => void) => (
    <button key={key} type="button" role="menuitemradio" aria-checked={checked} className={checked ? 'track on' : 'track'} onClick={choose}>
      {label}
    </button>
  );
  return (
    <div className="player-tracks" role="menu" aria-label={translate('tracks')}>
      {menu.audio.length > 1 ? (
        <div className="player-tracks-group" data-kind="audio">
          <h3>{translate('track_audio')}</h3>
          {menu.audio.map((t, i) => option(`a${t.id}`, trackLabel(t, i), t.id === menu.audioSelected, () => controller?.chooseAudio(t.id)))}
        </div>
      ) : null}
      {menu.subtitles.length > 0 ? (
        <div className="player-tracks-group" data-kind="subtitles">
          <h3>{translate('track_subtitles')}</h3>
          {option('off', translate('track_off'), menu.subtitleSelected < 0, () => controller?.chooseSubtitle(-1))}
          {menu.subtitles.map((t, i) =>
            option(`s${t.id}`, trackLabel(t, i), t.id === menu.subtitleSelected, () => controller?.chooseSubtitle(t.id)),
          )}
        </div>
      ) : null}
    </div>
  );
}

export function PlayerScreen({ request, activeId, isFavourite, toggleFavorite, onClose, deps = pageDeps }: PlayerScreenProps) {
  const media = useRef<HTMLVideoElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const inputs = useRef<PlayerInputs>({ request, playlistId: activeId, isFavourite, toggleFavorite, onClose });
  inputs.current = { request, playlistId: activeId, isFavourite, toggleFavorite, onClose };
  const [controller, setController] = useState<PlayerController | null>(null);

  useEffect(() => {
    const element = media.current;
    if (!element) return undefined;
    const c = new PlayerController(() => inputs.current, element, deps);
    setController(c);
    c.start();
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if (root.current && trapTab(root.current, e)) {
        c.showControls();
        return;
      }
      if (controlOwnsKey(e.key, controlOf(root.current, e.target))) {
        c.showControls();
        return;
      }
      if (c.handleKey(e)) e.preventDefault();
    };
    // The player is modal: it takes the focus when it opens (the page under it
    // is inert), and the Tab order then runs through its controls.
    root.current?.focus({ preventScroll: true });
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      c.dispose();
    };
  }, [deps]);

  useEffect(() => {
    controller?.reopen(request, activeId);
  }, [controller, request, activeId]);

  const fallback = useMemo(() => initialSnapshot(request.index), [request.index]);
  const s = useSyncExternalStore(controller ? controller.subscribe : noSubscription, controller ? controller.getState : () => fallback);

  const queue = request.queue;
  const item = queue[s.displayIndex];
  const playing = queue[s.playIndex];
  const live = playing?.kind === 'live';
  const seekable = !live && s.duration > 0;
  const stepping = queue.length >= 2;
  const favouriteShown = item != null && !(item.kind === 'episode' && !item.seriesKey);
  const favourite = controller ? s.favourite : item ? isFavourite(item) : false;
  const favouriteLabel = translate(favourite ? 'remove_favorite' : 'add_favorite');
  const fullLabel = translate(s.fullscreen ? 'pc_exit_full_screen' : 'full_screen');
  const playLabel = translate(s.paused ? 'play' : 'pc_pause');
  const muteLabel = translate(s.muted ? 'pc_unmute' : 'pc_mute');
  const centre = s.status ?? (s.external ? (item?.name ?? '') : '');

  const classes = ['player'];
  if (s.aspect !== 'fit') classes.push(s.aspect);
  if (s.idle || s.external) classes.push('idle');

  const overBar = {
    onPointerEnter: () => controller?.setPointerOverBar(true),
    onPointerLeave: () => controller?.setPointerOverBar(false),
  };

  return (
    <div
      ref={root}
      className={classes.join(' ')}
      data-screen="player"
      role="dialog"
      aria-modal="true"
      aria-label={item?.name || translate('play')}
      tabIndex={-1}
      onFocus={() => controller?.showControls()}
      onPointerMove={() => controller?.showControls()}
      onClick={() => controller?.showControls()}
    >
      <video
        ref={media}
        className="player-video"
        autoPlay
        playsInline
        disablePictureInPicture
        disableRemotePlayback
        onDoubleClick={() => void controller?.toggleFullscreen()}
      />

      <div className="bar top" {...overBar}>
        <button type="button" className="pbtn" title={translate('exit')} aria-label={translate('exit')} onClick={() => controller?.exit()}>
          <Icon name="back" className="flip-rtl" />
        </button>
        <div className="player-title ellipsis">{item?.name ?? ''}</div>
        {favouriteShown ? (
          <button
            type="button"
            className="pbtn gold"
            title={favouriteLabel}
            aria-label={favouriteLabel}
            aria-pressed={favourite}
            onClick={() => controller?.toggleFavourite()}
          >
            <Icon name={favourite ? 'star' : 'starBorder'} />
          </button>
        ) : null}
        {s.tracks ? (
          <button
            type="button"
            className="pbtn gold"
            data-action="tracks"
            title={translate('tracks')}
            aria-label={translate('tracks')}
            aria-expanded={s.trackMenuOpen}
            onClick={() => controller?.toggleTrackMenu()}
          >
            <Icon name="language" />
          </button>
        ) : null}
        <button
          type="button"
          className="pbtn gold"
          title={translate('aspect_ratio')}
          aria-label={translate('aspect_ratio')}
          onClick={() => controller?.cycleAspect()}
        >
          <Icon name="aspect" />
        </button>
        <button
          type="button"
          className="pbtn gold"
          title={fullLabel}
          aria-label={fullLabel}
          onClick={() => void controller?.toggleFullscreen()}
        >
          <Icon name={s.fullscreen ? 'fullscreenExit' : 'fullscreen'} />
        </button>
      </div>

      {s.tracks && s.trackMenuOpen ? <TrackPanel menu={s.tracks} controller={controller} /> : null}

      <div className="status" role="status" onClick={() => controller?.clickStatus()}>
        {centre}
      </div>

      <div className="bar bottom" {...overBar}>
        {seekable ? (
          <input
            className="seek"
            type="range"
            min={0}
            max={s.duration}
            step={1}
            value={Math.min(s.time, s.duration)}
            aria-label={translate('pc_seek')}
            onChange={(e) => controller?.seek(Number(e.target.value))}
          />
        ) : null}
        {stepping ? (
          <button
            type="button"
            className="pbtn"
            title={translate('pc_prev_channel')}
            aria-label={translate('pc_prev_channel')}
            onClick={() => controller?.step(-1)}
          >
            <Icon name="prev" />
          </button>
        ) : null}
        <button type="button" className="pbtn" title={playLabel} aria-label={playLabel} onClick={() => controller?.togglePlay()}>
          <Icon name={s.paused ? 'play' : 'pause'} />
        </button>
        {stepping ? (
          <button
            type="button"
            className="pbtn"
            title={translate('pc_next_channel')}
            aria-label={translate('pc_next_channel')}
            onClick={() => controller?.step(1)}
          >
            <Icon name="next" />
          </button>
        ) : null}
        {seekable ? (
          <span className="player-time ltr">
            {formatDuration(Math.min(s.time, s.duration))} / {formatDuration(s.duration)}
          </span>
        ) : null}
        <span className="grow" />
        {live ? <span className="player-keys">{translate('pc_keys')}</span> : null}
        <button type="button" className="pbtn" title={muteLabel} aria-label={muteLabel} onClick={() => controller?.toggleMute()}>
          <Icon name={s.muted || s.volume === 0 ? 'mute' : 'volume'} />
        </button>
        <input
          className="vol"
          type="range"
          min={0}
          max={1}
          step={0.05}
          value={s.muted ? 0 : s.volume}
          aria-label={translate('pc_volume')}
          onChange={(e) => controller?.slideVolume(Number(e.target.value))}
        />
      </div>
    </div>
  );
}
