// The screens of the browse, detail, playlist and settings routes; the local
// files screen and the player come from their own folders.

import { PLACEHOLDER_SCREENS } from '../shell/placeholders';
import type { ScreenSet } from '../shell/types';
import { LivePreview } from '../playback/preview/LivePreview';
import { BrowseScreen, LiveTvScreen, makeLiveTvScreen, PreviewSlot, type LivePreviewProps } from './browse';
import { MovieDetail, SeriesDetail } from './details';
import { HomeScreen } from './home';
import { AccountScreen, AddPlaylistScreen, PlaylistsScreen } from './playlists';
import { SettingsScreen } from './settings';
import './screens.css';

export { BrowseScreen, LiveTvScreen, makeLiveTvScreen, PreviewSlot, type LivePreviewProps };
export { MovieDetail, SeriesDetail, HomeScreen, AccountScreen, AddPlaylistScreen, PlaylistsScreen, SettingsScreen };
export { isValidHttpUrl } from './logic';

/** Live TV with the playing preview pane beside its channel list. */
const LiveWithPreview = makeLiveTvScreen(LivePreview);

/** The shell's screen set with this folder's screens in place; `files` and `player` stay as given. */
export function withScreens(base: ScreenSet = PLACEHOLDER_SCREENS): ScreenSet {
  return {
    ...base,
    home: HomeScreen,
    live: LiveWithPreview,
    browse: BrowseScreen,
    movie: MovieDetail,
    series: SeriesDetail,
    account: AccountScreen,
    playlists: PlaylistsScreen,
    add: AddPlaylistScreen,
    settings: SettingsScreen,
  };
}
