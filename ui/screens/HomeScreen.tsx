// The home screen: status pills, the three picture cards, the action row and the device footer.

import { translate, formatDate } from '../i18n';
import { CARD_PICTURES } from '../assets/cards';
import { Icon } from '../shell/Icon';
import { Logo } from '../shell/Logo';
import type { Controller, HomeProps } from '../shell/types';
import { CopyChip } from '../shell/Widgets';
import type { PlaylistRecord } from '../service/types';
import { useControllerState } from './hooks';
import './screens.css';

/** Shows "Reloading…" and restarts the controller with a forced refresh. */
export function reloadAll(controller: Controller): void {
  controller.toast(translate('reloading'));
  void controller.start(true);
}

/** The playlist's own expiry, else the provider's, as a display date; null when neither is a date. */
export function expiryOf(playlist: PlaylistRecord | undefined): string | null {
  if (!playlist) return null;
  return formatDate(playlist.expiresAt ?? playlist.providerExpiresAt);
}

interface PhotoCardProps {
  picture: string;
  focus: string;
  icon: string;
  label: string;
  autoFocus?: boolean;
  onClick: () => void;
}

function PhotoCard({ picture, focus, icon, label, autoFocus, onClick }: PhotoCardProps) {
  return (
    <button type="button" className="photo-card" autoFocus={autoFocus} onClick={onClick}>
      <img src={picture} alt="" draggable={false} style={{ objectPosition: focus }} />
      <span className="photo-shade" />
      <span className="photo-label">
        <Icon name={icon} className="photo-icon" />
        <span className="photo-text">{label}</span>
        <span className="photo-bar" />
      </span>
    </button>
  );
}

export function HomeScreen({ controller, navigate }: HomeProps) {
  const state = useControllerState(controller);
  const active = state.playlists.find((p) => p.id === state.activeId);
  const expiry = expiryOf(active);
  const [before, after] = splitPlaceholder(translate('playlist_expires_pill'));
  const actions = [
    { key: 'account', icon: 'person', go: () => navigate({ id: 'account' }) },
    { key: 'change_playlist', icon: 'sync', go: () => navigate({ id: 'playlists' }) },
    { key: 'file_manager', icon: 'folder', go: () => navigate({ id: 'files' }) },
    { key: 'reload', icon: 'reload', go: () => reloadAll(controller) },
  ];
  return (
    <div className="screen home" data-screen="home">
      <div className="home-head">
        <Logo height={58} />
        <div className="grow" />
        <button type="button" className="pill conn-pill" title={translate('reload')} onClick={() => reloadAll(controller)}>
          <Icon name="wifi" size={20} className={state.online ? 'ok' : 'err'} />
          <span className={state.online ? 'ok' : 'err'}>{translate(state.online ? 'connected' : 'offline')}</span>
          {expiry ? (
            <>
              <span className="pill-divider" />
              <Icon name="calendar" size={19} className="gold" />
              <span className="expiry">
                {before}
                <b className="gold">{expiry}</b>
                {after}
              </span>
            </>
          ) : null}
        </button>
        {active ? (
          <button type="button" className="pill playlist-pill" title={active.name} onClick={() => navigate({ id: 'playlists' })}>
            <span className="avatar center">
              <Icon name="person" size={18} />
            </span>
            <span className="ellipsis">{active.name}</span>
            <Icon name="expand" size={18} className="muted" />
          </button>
        ) : null}
        <button
          type="button"
          className="round"
          title={translate('settings')}
          aria-label={translate('settings')}
          onClick={() => navigate({ id: 'settings' })}
        >
          <Icon name="settings" size={24} />
        </button>
        {/* After Settings, which stays the first round button of the row. */}
        <button
          type="button"
          className="round"
          data-action="tv_guide"
          title={translate('tv_guide')}
          aria-label={translate('tv_guide')}
          onClick={() => navigate({ id: 'guide' })}
        >
          <Icon name="calendar" size={24} />
        </button>
      </div>
      <div className="photo-row">
        <PhotoCard
          picture={CARD_PICTURES.live}
          focus="22% 50%"
          icon="tvplay"
          label={translate('live_tv')}
          autoFocus
          onClick={() => navigate({ id: 'live' })}
        />
        <PhotoCard
          picture={CARD_PICTURES.movies}
          focus="25% 50%"
          icon="clapper"
          label={translate('movies')}
          onClick={() => navigate({ id: 'browse', kind: 'movie' })}
        />
        <PhotoCard
          picture={CARD_PICTURES.series}
          focus="18% 50%"
          icon="layers"
          label={translate('series')}
          onClick={() => navigate({ id: 'browse', kind: 'series' })}
        />
      </div>
      <div className="action-row">
        {actions.map((a) => (
          <button key={a.key} type="button" className="action" data-action={a.key} onClick={a.go}>
            <Icon name={a.icon} size={32} />
            <span className="ellipsis">{translate(a.key)}</span>
          </button>
        ))}
      </div>
      <div className="home-foot">
        <span className="muted">{translate('device_id')}:</span>
        <CopyChip code={state.deviceCode} onCopied={() => controller.toast(translate('copied'))} />
        <div className="grow" />
        <Logo height={40} />
      </div>
    </div>
  );
}

/** A message split around its "{1}", so the value can be drawn differently; [text, ""] without one. */
export function splitPlaceholder(text: string): [string, string] {
  const at = text.indexOf('{1}');
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + 3)];
}
