// The settings screen: language, live stream format and the playlist's guide
// address, application information and privacy.

import { useId, useRef, useState, type ComponentType, type KeyboardEvent } from 'react';
import { moveIndex } from '../shell/roving';
import type { PlaylistId } from '../content/catalog';
import { checkGuideAddress, loadGuideAddress, saveGuideAddress } from '../content/guideSources';
import { loadPreferences, updatePreferences, type Preferences } from '../content/storage';
import { SUPPORTED_LANGUAGES, currentLanguage, translate } from '../i18n';
import { APP_VERSION_NAME, platformKind } from '../service/platform';
import { Icon } from '../shell/Icon';
import type { SettingsProps } from '../shell/types';
import { BackButton, KeyValueRow, OptionChips, SettingsCard } from '../shell/Widgets';
import { useControllerState } from './hooks';
import './screens.css';

/**
 * The active playlist's own guide address: stored on this device only,
 * checked before it is kept; a stored or cleared address refetches the guide.
 */
export function GuideAddressField({
  playlistId,
  onSaved,
  onChange,
}: {
  playlistId: PlaylistId | null;
  onSaved: (message: string) => void;
  onChange?: (playlistId: PlaylistId) => void;
}) {
  const id = useId();
  const [text, setText] = useState(() => (playlistId === null ? '' : (loadGuideAddress(playlistId) ?? '')));
  const [error, setError] = useState(false);
  if (playlistId === null) return <div className="muted">{translate('select_playlist_first')}</div>;
  const save = () => {
    const check = checkGuideAddress(text);
    if (!check.ok) {
      setError(true);
      return;
    }
    setError(false);
    const before = loadGuideAddress(playlistId);
    saveGuideAddress(playlistId, check.address);
    setText(check.address ?? '');
    onSaved(translate(check.address === undefined ? 'guide_address_cleared' : 'guide_address_saved'));
    if (before !== check.address) onChange?.(playlistId);
  };
  return (
    <form
      className="col format-col"
      data-field="guide-address"
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <label htmlFor={`${id}-guide`}>
        <b>{translate('guide_address')}</b>
      </label>
      <div className="muted format-hint">{translate('guide_address_hint')}</div>
      <span className="row field-row">
        <input
          className="input ltr"
          id={`${id}-guide`}
          name="guideAddress"
          type="url"
          dir="ltr"
          placeholder="https://"
          spellCheck={false}
          autoComplete="off"
          value={text}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${id}-guide-err` : undefined}
          onChange={(ev) => setText(ev.target.value)}
        />
        <button type="submit" className="btn small">
          {translate('save')}
        </button>
      </span>
      {error ? (
        <span className="field-err" id={`${id}-guide-err`} role="alert">
          {translate('err_invalid_url')}
        </span>
      ) : null}
    </form>
  );
}

const PAGES = [
  { id: 'language', title: 'language', icon: 'language' },
  { id: 'player', title: 'player_settings', icon: 'play' },
  { id: 'app', title: 'app_info', icon: 'info' },
  { id: 'privacy', title: 'privacy', icon: 'shield' },
] as const;

type PageId = (typeof PAGES)[number]['id'];

const PLATFORM_NAMES = { windows: 'Windows', linux: 'Linux', macos: 'macOS' } as const;

/** The name of the system the application runs on, for the information page. */
export function platformName(): string {
  return PLATFORM_NAMES[platformKind()];
}

/**
 * The settings screen; `PlayerSection` is a block of its own shown on the
 * player page below the stream format (the playback settings belong to the
 * player, which this folder does not import).
 */
export function makeSettingsScreen(PlayerSection?: ComponentType) {
  return function SettingsScreen(props: SettingsProps) {
    return <SettingsBody {...props} PlayerSection={PlayerSection} />;
  };
}

export const SettingsScreen = makeSettingsScreen();

function SettingsBody({
  controller,
  onBack,
  onLanguageChange,
  onGuideAddressChange,
  PlayerSection,
}: SettingsProps & { PlayerSection?: ComponentType }) {
  const state = useControllerState(controller);
  const [page, setPage] = useState<PageId>('language');
  const idBase = useId();
  const tabs = useRef<HTMLElement>(null);
  // The page list is a tab list: focus passing through it never changes the
  // page (Tab leaves it for the page's own controls); Up, Down, Home and End
  // choose a page and take the focus along.
  const onTabKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === 'PageUp' || e.key === 'PageDown') return;
    const at = PAGES.findIndex((p) => p.id === page);
    const next = moveIndex(e.key, at, { count: PAGES.length, columns: 1, pageRows: 1, rtl: false });
    if (next === null) return;
    e.preventDefault();
    setPage(PAGES[next].id);
    tabs.current?.querySelector<HTMLElement>(`[data-page=${PAGES[next].id}]`)?.focus();
  };
  const [prefs, setPrefs] = useState<Preferences>(loadPreferences);
  const version = translate('version_label', APP_VERSION_NAME);

  const chooseLanguage = (value: string) => {
    const setting = value === '' ? null : value;
    setPrefs(updatePreferences({ language: setting }));
    onLanguageChange(setting);
  };
  const chooseFormat = (value: string) => {
    setPrefs(updatePreferences({ liveFormat: value === 'ts' ? 'ts' : 'm3u8' }));
    void controller.retrySync();
  };

  let body;
  if (page === 'language') {
    body = (
      <SettingsCard title={translate('language')} icon="language" description={translate('language_hint')}>
        <OptionChips
          options={[
            { value: '', label: translate('language_system') },
            ...SUPPORTED_LANGUAGES.map((l) => ({ value: l.code, label: l.label, lang: l.code })),
          ]}
          value={prefs.language ?? ''}
          onChange={chooseLanguage}
        />
      </SettingsCard>
    );
  } else if (page === 'player') {
    body = (
      <SettingsCard title={translate('player_settings')} icon="play">
        <div className="col format-col">
          <b>{translate('live_stream_format')}</b>
          <div className="muted format-hint">{translate('live_stream_format_hint')}</div>
          <OptionChips
            options={[
              { value: 'm3u8', label: translate('format_hls') },
              { value: 'ts', label: translate('format_ts') },
            ]}
            value={prefs.liveFormat}
            onChange={chooseFormat}
          />
        </div>
        <GuideAddressField
          key={String(state.activeId)}
          playlistId={state.activeId}
          onSaved={(text) => controller.toast(text)}
          onChange={onGuideAddressChange}
        />
      </SettingsCard>
    );
  } else if (page === 'app') {
    body = (
      <SettingsCard title={translate('app_info')} icon="info" description={`${version} · ${platformName()} · ${currentLanguage()}`}>
        <div className="row wrap">
          <button type="button" className="btn" onClick={() => void controller.start(true)}>
            <Icon name="reload" className="gold" />
            {translate('reload_playlists')}
          </button>
          <button type="button" className="btn" onClick={() => void controller.clearCache()}>
            <Icon name="devices" className="gold" />
            {translate('clear_cache')}
          </button>
        </div>
        <KeyValueRow label={translate('device_id')} value={state.deviceCode} />
        <p className="muted para">{translate('about_text')}</p>
      </SettingsCard>
    );
  } else {
    body = (
      <SettingsCard title={translate('privacy')} icon="shield">
        <p className="muted para">{translate('privacy_text')}</p>
      </SettingsCard>
    );
  }

  return (
    <div className="screen settings" data-screen="settings">
      <div className="header">
        <BackButton onBack={onBack} />
        <h1>{translate('settings')}</h1>
        <div className="grow" />
        <span className="muted">{version}</span>
      </div>
      <div className="set-row">
        <nav
          ref={tabs}
          className="set-nav"
          role="tablist"
          aria-orientation="vertical"
          aria-label={translate('settings')}
          onKeyDown={onTabKey}
        >
          {PAGES.map((p) => (
            <button
              key={p.id}
              type="button"
              role="tab"
              id={`${idBase}-tab-${p.id}`}
              aria-controls={`${idBase}-page`}
              aria-selected={page === p.id}
              tabIndex={page === p.id ? 0 : -1}
              className={page === p.id ? 'on' : ''}
              data-page={p.id}
              onClick={() => setPage(p.id)}
            >
              <Icon name={p.icon} size={22} />
              <span className="set-nav-title">{translate(p.title)}</span>
            </button>
          ))}
        </nav>
        <div className="set-page" role="tabpanel" id={`${idBase}-page`} aria-labelledby={`${idBase}-tab-${page}`}>
          {body}
          {page === 'player' && PlayerSection ? <PlayerSection /> : null}
        </div>
      </div>
    </div>
  );
}
