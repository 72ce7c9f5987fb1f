// The screens that stand in for the home screen while the controller starts,
// cannot reach the service, or finds no playlist for this device.

import { translate } from '../i18n';
import { Icon } from './Icon';
import { Logo } from './Logo';
import { selfServiceAllowed, type ShellState } from './logic';
import type { Controller, Navigate } from './types';
import { CopyChip, Spinner } from './Widgets';
import './shell.css';

export function StartupScreen() {
  return (
    <div className="screen center phase-screen" data-phase="starting">
      <div className="col center phase-col" style={{ gap: 20 }}>
        <Logo height={64} />
        <Spinner />
        <div className="muted">{translate('registering')}</div>
      </div>
    </div>
  );
}

export interface PhaseScreenProps {
  controller: Controller;
  state: Pick<ShellState, 'deviceCode' | 'status' | 'busy'>;
  navigate: Navigate;
}

export function NetworkErrorScreen({ controller, state, navigate }: PhaseScreenProps) {
  return (
    <div className="screen center phase-screen" data-phase="failed">
      <div className="col center phase-col" style={{ gap: 18 }}>
        <Logo height={64} />
        <div className="network-error-text">{translate('error_network')}</div>
        <div className="row">
          <button type="button" className="btn primary" autoFocus onClick={() => void controller.start(false)}>
            <Icon name="reload" size={20} />
            {translate('retry')}
          </button>
          <button type="button" className="btn" onClick={() => navigate({ id: 'settings' })}>
            <Icon name="settings" size={20} className="gold" />
            {translate('settings')}
          </button>
        </div>
        <div className="muted device-line">
          {translate('device_id')}
          {': '}
          <span className="gold ltr">{state.deviceCode}</span>
        </div>
      </div>
    </div>
  );
}

export function NoPlaylistScreen({ controller, state, navigate }: PhaseScreenProps) {
  const canAdd = selfServiceAllowed(state.status);
  const reload = (
    <button
      type="button"
      className={canAdd ? 'btn' : 'btn primary'}
      autoFocus={!canAdd}
      disabled={state.busy}
      onClick={() => void controller.start(true)}
    >
      {state.busy ? <Spinner /> : <Icon name="reload" size={20} />}
      {translate('reload')}
    </button>
  );
  return (
    <div className="screen center phase-screen scroll-y" data-phase="empty">
      <div className="col center phase-col" style={{ gap: 22 }}>
        <Logo height={64} />
        <div className="card col no-playlist-card">
          <div className="muted">{translate('device_id')}</div>
          <div>
            <CopyChip code={state.deviceCode} large onCopied={() => controller.toast(translate('copied'))} />
          </div>
          <div className="no-playlist-text">{translate('no_playlists')}</div>
        </div>
        <div className="row wrap center">
          {canAdd ? (
            <button type="button" className="btn primary" autoFocus onClick={() => navigate({ id: 'add' })}>
              <Icon name="plus" size={20} />
              {translate('add_playlist')}
            </button>
          ) : null}
          {reload}
          <button type="button" className="btn" onClick={() => navigate({ id: 'settings' })}>
            <Icon name="settings" size={20} className="gold" />
            {translate('settings')}
          </button>
        </div>
      </div>
    </div>
  );
}
