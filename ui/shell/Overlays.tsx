// The overlays above every screen, in stacking order: loading overlay, sync
// error bar, PIN dialog (the player and the toast are placed by AppRoot).

import { useEffect, useId, useState, type FormEvent } from 'react';
import { messageForLoadFailure } from '../content/fetch';
import { formatNumber, translate } from '../i18n';
import type { PinRequest } from '../service/controller';
import { trapTab } from './roving';
import { canSubmitPin, sanitisePin, type ShellState } from './logic';
import type { Controller } from './types';
import { Spinner } from './Widgets';
import './shell.css';

export function LoadingOverlay({ progress }: { progress: number }) {
  const text = progress > 0 ? translate('loading_content_progress', formatNumber(progress)) : translate('loading_playlist');
  return (
    <div className="overlay loading-overlay" role="status">
      <div className="card col center loading-card">
        <Spinner />
        <div>{text}</div>
      </div>
    </div>
  );
}

export interface SyncErrorBarProps {
  state: Pick<ShellState, 'syncError' | 'syncDetail' | 'playlists' | 'activeId'>;
  onRetry: () => void;
  onChangePlaylist: () => void;
}

export function SyncErrorBar({ state, onRetry, onChangePlaylist }: SyncErrorBarProps) {
  const name = state.playlists.find((p) => p.id === state.activeId)?.name ?? '';
  return (
    <div className="errorbar" role="alert">
      <div className="col errorbar-text">
        <strong>{translate('playlist_load_failed', name)}</strong>
        <span className="muted">
          {messageForLoadFailure(state.syncError, state.syncDetail)}
          {state.syncDetail ? (
            <>
              {' ('}
              <span className="ltr">{state.syncDetail}</span>
              {')'}
            </>
          ) : null}
        </span>
      </div>
      <button type="button" className="btn small primary" onClick={onRetry}>
        {translate('retry')}
      </button>
      <button type="button" className="btn small" onClick={onChangePlaylist}>
        {translate('change_playlist')}
      </button>
    </div>
  );
}

export interface PinDialogProps {
  request: PinRequest;
  controller: Pick<Controller, 'selectPlaylist' | 'set'>;
}

/** Stays open with its digits until the controller clears or replaces its PIN request. */
export function PinDialog({ request, controller }: PinDialogProps) {
  const [pin, setPin] = useState('');
  const errorId = useId();
  const ready = canSubmitPin(pin);
  // Escape cancels as the Cancel button does, wherever the focus is; the
  // frame's Back keys yield while the dialog is open, so no route is popped.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      controller.set({ pin: null });
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [controller]);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (ready) void controller.selectPlaylist(request.playlist, false, pin);
  };
  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="pin-title" onKeyDown={(e) => trapTab(e.currentTarget, e)}>
      <form className="card col pin-card" onSubmit={submit}>
        <h2 id="pin-title" className="pin-title">
          {translate('enter_pin')}
        </h2>
        <div className="muted ellipsis">{request.playlist.name}</div>
        <input
          className="pin ltr"
          type="password"
          inputMode="numeric"
          autoComplete="off"
          autoFocus
          value={pin}
          placeholder={translate('pin_hint')}
          aria-label={translate('enter_pin')}
          aria-invalid={request.error ? true : undefined}
          aria-describedby={request.error ? errorId : undefined}
          onChange={(e) => setPin(sanitisePin(e.target.value))}
        />
        {request.error ? (
          <div id={errorId} className="field-err pin-err" role="alert">
            {request.error}
          </div>
        ) : null}
        <div className="row pin-actions">
          <button type="button" className="btn" onClick={() => controller.set({ pin: null })}>
            {translate('cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={!ready}>
            {translate('ok')}
          </button>
        </div>
      </form>
    </div>
  );
}

export function Toast({ text }: { text: string }) {
  return (
    <div className="toast" role="status">
      {text}
    </div>
  );
}
