// Stand-in screens for tests of the frame: each shows its route's title and
// keeps the navigation contract of the screen it replaces, with no controller
// traffic of its own, so a frame test sees only what the frame does.

import { SUPPORTED_LANGUAGES, currentLanguage, translate } from '../i18n';
import { loadPreferences, updatePreferences } from '../content/storage';
import { CARD_PICTURES } from '../assets/cards';
import { Icon } from '../shell/Icon';
import { Logo } from '../shell/Logo';
import type {
  AccountProps,
  AddPlaylistProps,
  BrowseProps,
  DetailProps,
  FilesProps,
  HomeProps,
  LiveProps,
  PlayerProps,
  PlaylistsProps,
  ScreenSet,
  SettingsProps,
} from '../shell/types';
import { PageLayout, SettingsCard } from '../shell/Widgets';

function HomePlaceholder({ navigate }: HomeProps) {
  const cards = [
    { key: 'live_tv', icon: 'tvplay', picture: CARD_PICTURES.live, go: () => navigate({ id: 'live' }) },
    { key: 'movies', icon: 'clapper', picture: CARD_PICTURES.movies, go: () => navigate({ id: 'browse', kind: 'movie' }) },
    { key: 'series', icon: 'layers', picture: CARD_PICTURES.series, go: () => navigate({ id: 'browse', kind: 'series' }) },
  ];
  const links = [
    { key: 'account', icon: 'person', go: () => navigate({ id: 'account' }) },
    { key: 'change_playlist', icon: 'sync', go: () => navigate({ id: 'playlists' }) },
    { key: 'file_manager', icon: 'folder', go: () => navigate({ id: 'files' }) },
    { key: 'settings', icon: 'settings', go: () => navigate({ id: 'settings' }) },
  ];
  return (
    <div className="screen" data-screen="home">
      <div className="header">
        <Logo height={58} />
      </div>
      <div className="row home-cards">
        {cards.map((c, i) => (
          <button key={c.key} type="button" className="home-card" autoFocus={i === 0} onClick={c.go}>
            <img src={c.picture} alt="" />
            <span className="row">
              <Icon name={c.icon} size={28} className="gold" />
              {translate(c.key)}
            </span>
          </button>
        ))}
      </div>
      <div className="row wrap">
        {links.map((l) => (
          <button key={l.key} type="button" className="btn" onClick={l.go}>
            <Icon name={l.icon} size={20} className="gold" />
            {translate(l.key)}
          </button>
        ))}
      </div>
    </div>
  );
}

function titled(titleKey: string, screen: string) {
  return function Placeholder({ onBack }: { onBack: () => void }) {
    return (
      <div data-screen={screen} className="screen-host">
        <PageLayout title={translate(titleKey)} onBack={onBack} />
      </div>
    );
  };
}

function LivePlaceholder({ onBack }: LiveProps) {
  return (
    <div data-screen="live" className="screen-host">
      <PageLayout title={translate('live_tv')} onBack={onBack}>
        <input className="input" type="search" placeholder={translate('search_hint')} aria-label={translate('search')} />
      </PageLayout>
    </div>
  );
}

function BrowsePlaceholder({ kind, onBack }: BrowseProps) {
  return (
    <div data-screen={`browse-${kind}`} className="screen-host">
      <PageLayout title={translate(kind === 'movie' ? 'movies' : 'series')} onBack={onBack} />
    </div>
  );
}

function DetailPlaceholder({ item, onBack }: DetailProps) {
  return (
    <div data-screen="detail" className="screen-host">
      <PageLayout title={item.name} onBack={onBack} />
    </div>
  );
}

/** Chooses the display language and stores the choice, as the settings screen will. */
function SettingsPlaceholder({ onBack, onLanguageChange }: SettingsProps) {
  const stored = loadPreferences().language;
  return (
    <div data-screen="settings" className="screen-host">
      <PageLayout title={translate('settings')} onBack={onBack}>
        <SettingsCard title={translate('language')} icon="language" description={translate('language_hint')}>
          <select
            className="input"
            aria-label={translate('language')}
            value={stored ?? ''}
            data-current={currentLanguage()}
            onChange={(e) => {
              const setting = e.target.value === '' ? null : e.target.value;
              updatePreferences({ language: setting });
              onLanguageChange(setting);
            }}
          >
            <option value="">{translate('language_system')}</option>
            {SUPPORTED_LANGUAGES.map((l) => (
              <option key={l.code} value={l.code} lang={l.code}>
                {l.label}
              </option>
            ))}
          </select>
        </SettingsCard>
      </PageLayout>
    </div>
  );
}

function PlayerPlaceholder({ request, onClose }: PlayerProps) {
  const item = request.queue[request.index];
  return (
    <div className="player-host" data-screen="player">
      <div className="header">
        <button type="button" className="icon-btn" aria-label={translate('exit')} onClick={onClose}>
          <Icon name="back" className="flip-rtl" />
        </button>
        <h1 className="ellipsis">{item?.name ?? ''}</h1>
      </div>
    </div>
  );
}

export const PLACEHOLDER_SCREENS: ScreenSet = {
  home: HomePlaceholder,
  live: LivePlaceholder,
  guide: titled('tv_guide', 'guide'),
  browse: BrowsePlaceholder,
  movie: DetailPlaceholder,
  series: DetailPlaceholder,
  account: titled('account', 'account'),
  playlists: titled('change_playlist', 'playlists'),
  add: titled('add_playlist', 'add'),
  settings: SettingsPlaceholder,
  files: titled('file_manager', 'files'),
  player: PlayerPlaceholder,
};
