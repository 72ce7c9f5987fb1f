// Page entry and the application's composition root: the only module that sees
// the shell, the screens and playback together, and the one place where routes
// meet their screens. Order matters: the bridge transport guard first, then the
// diagnostics listeners, then the page behaviour and the application.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './assets/styles.css';
import { exposeHostForDevelopers } from './host/devtools';
import { installTransportGuard } from './host/shell';
import { installDiagnostics } from './playback/diagnostics';
import { FirstFrameSettings } from './playback/FirstFrameSettings';
import { PlayerScreen } from './playback/player/PlayerScreen';
import { LivePreview } from './playback/preview/LivePreview';
import { BrowseScreen, makeLiveTvScreen } from './screens/BrowseScreen';
import { MovieDetail, SeriesDetail } from './screens/DetailScreens';
import { HomeScreen } from './screens/HomeScreen';
import { AccountScreen, AddPlaylistScreen, PlaylistsScreen } from './screens/PlaylistScreens';
import { makeSettingsScreen } from './screens/SettingsScreen';
import { LocalVideosScreen } from './screens/files/LocalVideosScreen';
import { LanguageRoot } from './shell/LanguageRoot';
import { installPageBehaviour } from './shell/page';
import type { ScreenSet } from './shell/types';
import { createController } from './shell/wiring';

/** The route table: the screen the shell shows for each route. */
const SCREENS: ScreenSet = {
  home: HomeScreen,
  live: makeLiveTvScreen(LivePreview),
  browse: BrowseScreen,
  movie: MovieDetail,
  series: SeriesDetail,
  account: AccountScreen,
  playlists: PlaylistsScreen,
  add: AddPlaylistScreen,
  settings: makeSettingsScreen(FirstFrameSettings),
  files: LocalVideosScreen,
  player: PlayerScreen,
};

function mountApplication(root: HTMLElement | null): void {
  if (!root) throw new Error('the page has no #root element');
  installPageBehaviour(window);
  // Built here, once per page, so a development double render can never make a
  // second service client (each one reads, and may create, the device identity).
  const controller = createController();
  createRoot(root).render(
    <StrictMode>
      <LanguageRoot createController={() => controller} screens={SCREENS} />
    </StrictMode>,
  );
}

installTransportGuard();
installDiagnostics();
exposeHostForDevelopers();
mountApplication(document.getElementById('root'));
