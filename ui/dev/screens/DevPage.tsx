// A page for browser tests and benchmarks of the screens: the real frame and
// controller with this folder's screens, and a player stand-in that records what
// it was asked to play on `window.veldraPlayed` (the real player comes with
// in-window playback).
import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import '../../assets/styles.css';
import { LanguageRoot } from '../../shell/LanguageRoot';
import { Icon } from '../../shell/Icon';
import type { PlayerProps, ScreenSet } from '../../shell/types';
import { createController } from '../../shell/wiring';
import { translate } from '../../i18n';
import { LivePreview } from '../../playback/preview/LivePreview';
import { BrowseScreen, makeLiveTvScreen } from '../../screens/BrowseScreen';
import { MovieDetail, SeriesDetail } from '../../screens/DetailScreens';
import { HomeScreen } from '../../screens/HomeScreen';
import { GuideScreen } from '../../screens/guide/GuideScreen';
import { AccountScreen, AddPlaylistScreen, PlaylistsScreen } from '../../screens/PlaylistScreens';
import { SettingsScreen } from '../../screens/SettingsScreen';
import { LocalVideosScreen } from '../../screens/files/LocalVideosScreen';

declare global {
  interface Window {
    veldraPlayed?: PlayerProps['request'][];
  }
}

function RecordingPlayer({ request, onClose }: PlayerProps) {
  const item = request.queue[request.index];
  useEffect(() => {
    const played = (window.veldraPlayed ??= []);
    if (!played.includes(request)) played.push(request);
  }, [request]);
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

// The application's screens with the recording player in place of the real one;
// this page is a test root of its own and never ships.
const SCREENS: ScreenSet = {
  home: HomeScreen,
  live: makeLiveTvScreen(LivePreview),
  guide: GuideScreen,
  browse: BrowseScreen,
  movie: MovieDetail,
  series: SeriesDetail,
  account: AccountScreen,
  playlists: PlaylistsScreen,
  add: AddPlaylistScreen,
  settings: SettingsScreen,
  files: LocalVideosScreen,
  player: RecordingPlayer,
};

const controller = createController();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LanguageRoot createController={() => controller} screens={SCREENS} />
  </StrictMode>,
);
