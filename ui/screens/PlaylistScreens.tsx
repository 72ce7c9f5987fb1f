// Playlist management: the playlist chooser, the add-playlist form and the account overview.

import { useId, useRef, useState, type FormEvent } from 'react';
import { messageForCode } from '../content/fetch';
import { translate } from '../i18n';
import { Icon } from '../shell/Icon';
import type { AccountProps, AddPlaylistProps, PlaylistsProps } from '../shell/types';
import { PageLayout, SettingsCard, Spinner } from '../shell/Widgets';
import type { DeviceStatus, PlaylistRecord } from '../service/types';
import { useControllerState } from './hooks';
import { expiryOf } from './HomeScreen';
import { fieldErrors, newPlaylistOf, type FieldName, type PlaylistForm, type PlaylistMode } from './logic';
import './screens.css';

/** Adding playlists is offered only when the device status says so. */
export function selfServiceOn(status: DeviceStatus | null): boolean {
  return status?.features?.playlistSelfService === true;
}

/** The muted line of a playlist row: its markers and, when not active, its state. */
export function playlistMarkers(p: PlaylistRecord): string {
  const parts: string[] = [];
  if (p.isDefault) parts.push(translate('default_playlist'));
  if (p.pinProtected) parts.push(translate('pin_protected'));
  if (p.source === 'admin') parts.push(translate('managed_by_support'));
  if (p.status !== 'active') parts.push(stateMessage(p));
  return parts.join(' · ');
}

/** "This playlist has expired." or, for any other state than active, "This playlist is disabled.". */
export function stateMessage(p: PlaylistRecord): string {
  return messageForCode(p.status === 'expired' ? 'PLAYLIST_EXPIRED' : 'PLAYLIST_DISABLED');
}

export function PlaylistsScreen({ controller, onBack, onSelected, navigate }: PlaylistsProps) {
  const state = useControllerState(controller);
  const extra = selfServiceOn(state.status) ? (
    <button type="button" className="btn" onClick={() => navigate({ id: 'add' })}>
      <Icon name="plus" className="gold" />
      {translate('add_playlist')}
    </button>
  ) : null;
  const choose = (p: PlaylistRecord) => {
    void controller.selectPlaylist(p, false, undefined);
    if (!p.pinProtected) onSelected();
  };
  return (
    <div className="screen-host" data-screen="playlists">
      <PageLayout title={translate('change_playlist')} onBack={onBack} extra={extra}>
        {state.playlists.length === 0 ? <div className="muted">{translate('no_playlists')}</div> : null}
        {state.playlists.map((p) => {
          const active = p.id === state.activeId;
          const markers = playlistMarkers(p);
          return (
            <button
              key={String(p.id)}
              type="button"
              className={active ? 'list-row pl-row selected' : 'list-row pl-row'}
              onClick={() => choose(p)}
            >
              <Icon name="playlist" className="gold" />
              <span className="col pl-texts grow">
                <span className="pl-name ellipsis">{p.name}</span>
                {markers ? <span className="muted pl-markers">{markers}</span> : null}
              </span>
              {active ? <span className="count">{translate('active_playlist')}</span> : null}
            </button>
          );
        })}
      </PageLayout>
    </div>
  );
}

/** The form's fields in the order they are shown. */
const FIELD_ORDER: readonly FieldName[] = ['name', 'm3uUrl', 'serverUrl', 'username', 'password'];

const EMPTY_FORM: PlaylistForm = { name: '', m3uUrl: '', serverUrl: '', username: '', password: '' };

export function AddPlaylistScreen({ controller, onBack, onDone }: AddPlaylistProps) {
  const [mode, setMode] = useState<PlaylistMode>('xtream');
  const [form, setForm] = useState<PlaylistForm>(EMPTY_FORM);
  const [showPassword, setShowPassword] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [tried, setTried] = useState(false);
  const errors = fieldErrors(mode, form);
  const idBase = useId();
  const formRef = useRef<HTMLFormElement>(null);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    setTried(true);
    if (Object.keys(errors).length > 0) {
      // The first bad field in the form's order takes the focus; its message is
      // tied to it, and the summary below the fields is announced.
      formRef.current
        ?.querySelector<HTMLInputElement>(
          FIELD_ORDER.filter((n) => errors[n])
            .map((n) => `input[name=${n}]`)
            .join(', '),
        )
        ?.focus();
      return;
    }
    if (saving) return;
    setSaving(true);
    setError(null);
    let code: string | undefined;
    try {
      code = await controller.addPlaylist(newPlaylistOf(mode, form));
    } catch {
      code = 'INTERNAL';
    }
    setSaving(false);
    if (code !== undefined) {
      setError(messageForCode(code));
      return;
    }
    controller.toast(translate('playlist_added'));
    onDone();
  };

  const field = (name: FieldName, label: string, hint: string, opts: { ltr?: boolean; password?: boolean } = {}) => {
    const bad = tried && errors[name] !== undefined;
    return (
      <div className="field" key={name}>
        <label htmlFor={`${idBase}-${name}`}>{translate(label)}</label>
        <span className="row field-row">
          <input
            className={opts.ltr ? 'input ltr' : 'input'}
            id={`${idBase}-${name}`}
            name={name}
            type={opts.password && !showPassword ? 'password' : 'text'}
            placeholder={translate(hint)}
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            value={form[name]}
            aria-invalid={bad ? true : undefined}
            aria-describedby={bad ? `${idBase}-${name}-err` : undefined}
            onChange={(ev) => {
              const value = ev.target.value;
              setForm((f) => ({ ...f, [name]: value }));
            }}
          />
          {opts.password ? (
            <button type="button" className="btn small" onClick={() => setShowPassword((s) => !s)}>
              {translate(showPassword ? 'hide_password' : 'show_password')}
            </button>
          ) : null}
        </span>
        {bad ? (
          <span className="field-err" id={`${idBase}-${name}-err`} data-field={name}>
            {translate(errors[name]!)}
          </span>
        ) : null}
      </div>
    );
  };
  const showSummary = tried && Object.keys(errors).length > 0;

  return (
    <div className="screen-host" data-screen="add">
      <PageLayout title={translate('add_playlist')} onBack={onBack}>
        <form ref={formRef} className="set-card add-form" onSubmit={(e) => void submit(e)} noValidate>
          <div className="seg" role="group" aria-label={translate('playlist_type')}>
            {(['xtream', 'm3u'] as const).map((m) => (
              <button key={m} type="button" className={mode === m ? 'on' : ''} aria-pressed={mode === m} onClick={() => setMode(m)}>
                {translate(m === 'xtream' ? 'xtream_codes' : 'add_m3u_url')}
              </button>
            ))}
          </div>
          {field('name', 'playlist_name', 'playlist_name_hint')}
          {mode === 'm3u'
            ? field('m3uUrl', 'm3u_url', 'm3u_url_hint', { ltr: true })
            : [
                field('serverUrl', 'server_url', 'server_url_hint', { ltr: true }),
                field('username', 'username', 'username_hint', { ltr: true }),
                field('password', 'password', 'password_hint', { ltr: true, password: true }),
              ]}
          <div className="field-err form-error" role="alert">
            {error ?? (showSummary ? translate('form_errors_summary') : null)}
          </div>
          <div className="row">
            <button type="button" className="btn" onClick={onBack}>
              {translate('cancel')}
            </button>
            <button type="submit" className="btn primary" disabled={saving}>
              {saving ? <Spinner /> : <Icon name="check" />}
              {translate('save')}
            </button>
          </div>
        </form>
      </PageLayout>
    </div>
  );
}

export function AccountScreen({ controller, onBack }: AccountProps) {
  const state = useControllerState(controller);
  return (
    <div className="screen-host" data-screen="account">
      <PageLayout title={translate('account')} onBack={onBack} wide>
        <div className="account-grid">
          <SettingsCard title={translate('your_playlists')} icon="playlist">
            {state.playlists.length === 0 ? <div className="muted">{translate('no_playlists')}</div> : null}
            {state.playlists.map((p) => {
              const active = p.id === state.activeId;
              const expiry = expiryOf(p);
              const parts = [
                p.type === 'xtream' ? 'Xtream Codes' : 'M3U',
                p.status === 'active' ? translate('status_active') : stateMessage(p),
              ];
              if (expiry) parts.push(`${translate('expires_on')} ${expiry}`);
              return (
                <div key={String(p.id)} className={active ? 'pl-line active' : 'pl-line'}>
                  <span className="col pl-texts grow">
                    <span className="pl-name ellipsis">{p.name}</span>
                    <span className="muted pl-markers">{parts.join(' · ')}</span>
                  </span>
                  {active ? <Icon name="check" className="gold" /> : null}
                </div>
              );
            })}
          </SettingsCard>
        </div>
      </PageLayout>
    </div>
  );
}
