// Page entry and the application's composition root: the only module that sees
// the shell, the screens and playback together, and the one place where routes
// meet their screens. Order matters: the bridge transport guard first, then the
// diagnostics listeners, then the page behaviour and the application.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './assets/styles.css';
import { exposeHostForDevelopers } from './host/devtools';
import { inDesktopShell, installTransportGuard } from './host/shell';
import { installDiagnostics } from './playback/diagnostics';
import { pagePlayCatchup } from './playback/catchup';
import { FirstFrameSettings } from './playback/FirstFrameSettings';
import { PlayerScreen } from './playback/player/PlayerScreen';
import { LivePreview } from './playback/preview/LivePreview';
import { BrowseScreen, makeLiveTvScreen } from './screens/BrowseScreen';
import { MovieDetail, SeriesDetail } from './screens/DetailScreens';
import { HomeScreen } from './screens/HomeScreen';
import { GuideScreen } from './screens/guide/GuideScreen';
import { AccountScreen, AddPlaylistScreen, PlaylistsScreen } from './screens/PlaylistScreens';
import { startPageGuides } from './service/guideStarter';
import { makeSettingsScreen } from './screens/SettingsScreen';
import { LocalVideosScreen } from './screens/files/LocalVideosScreen';
import { LanguageRoot } from './shell/LanguageRoot';
import { installPageBehaviour } from './shell/page';
import type { GuideProps, OpenPlayer, ScreenSet, SettingsProps } from './shell/types';
import { createController } from './shell/wiring';

/** The route table: the screen the shell shows for each route. */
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
  // The host's guide of each catalog shown; a changed guide address refetches it.
  const guides = inDesktopShell() ? startPageGuides(controller).catch(() => undefined) : Promise.resolve(undefined);
  const Settings = (props: SettingsProps) => (
    <SCREENS.settings {...props} onGuideAddressChange={(id) => void guides.then((g) => g?.refresh(id))} />
  );
  // Past programmes of catch-up channels play through the provider's archive
  // address, as a single seekable item in the player.
  let openPlayer: OpenPlayer | undefined;
  const playCatchup = pagePlayCatchup({
    xtream: () => controller.xtream(),
    openPlayer: (queue, index, startPos) => openPlayer?.(queue, index, startPos),
    notify: (text) => controller.toast(text),
  });
  const Guide = (props: GuideProps) => (
    <GuideScreen
      {...props}
      onPlayCatchup={(channel, programme) => {
        openPlayer = props.openPlayer;
        playCatchup(channel, programme);
      }}
    />
  );
  const screens: ScreenSet = { ...SCREENS, settings: Settings, guide: Guide };
  createRoot(root).render(
    <StrictMode>
      <LanguageRoot createController={() => controller} screens={screens} />
    </StrictMode>,
  );
}

installTransportGuard();
installDiagnostics();
exposeHostForDevelopers();
mountApplication(document.getElementById('root'));
