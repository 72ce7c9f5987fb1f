// What the shell hands to the screens it shows, route by route.

import type { ComponentType } from 'react';
import type { CatalogItem, PlaylistId } from '../content/catalog';
import type { GuideProgramme } from '../host/commands';
import type { AppControllerApi } from '../service/controller';
import type { Route } from './routes';

export type Controller = AppControllerApi;

/** What the player is asked to play: a queue, the entry to start with and a start position in seconds. */
export interface PlayRequest {
  queue: CatalogItem[];
  index: number;
  startPos?: number | null;
}

export type Navigate = (route: Route) => void;
export type OpenPlayer = (queue: CatalogItem[], index: number, startPos?: number | null) => void;

export interface HomeProps {
  controller: Controller;
  navigate: Navigate;
}
export interface LiveProps {
  controller: Controller;
  onBack: () => void;
  openPlayer: OpenPlayer;
  playerOpen: boolean;
  /** Opens the TV Guide; the screen offers no way there when absent. */
  onGuide?: () => void;
}
/** The TV Guide screen. */
export interface GuideProps {
  controller: Controller;
  onBack: () => void;
  openPlayer: OpenPlayer;
  playerOpen: boolean;
  /** Plays a past programme of a channel that keeps catch-up; without it such programmes only show their details. */
  onPlayCatchup?: (channel: CatalogItem, programme: GuideProgramme) => void;
}
export interface BrowseProps {
  controller: Controller;
  kind: 'movie' | 'series';
  onBack: () => void;
  onOpen: (item: CatalogItem) => void;
}
/** `playerOpen`: the player covers the screen; what it stores (resume points) is read again once it closes. */
export interface DetailProps {
  controller: Controller;
  item: CatalogItem;
  onBack: () => void;
  openPlayer: OpenPlayer;
  playerOpen: boolean;
}
export interface AccountProps {
  controller: Controller;
  onBack: () => void;
}
export interface PlaylistsProps {
  controller: Controller;
  onBack: () => void;
  onSelected: () => void;
  navigate: Navigate;
}
export interface AddPlaylistProps {
  controller: Controller;
  onBack: () => void;
  onDone: () => void;
}
export interface SettingsProps {
  controller: Controller;
  onBack: () => void;
  onLanguageChange: (setting: string | null) => void;
  /** The user stored or cleared a playlist's guide address; its guide is to be fetched again. */
  onGuideAddressChange?: (playlistId: PlaylistId) => void;
}
/** What the Live TV screen hands to the preview pane. */
export interface LivePreviewProps {
  channel: CatalogItem | null;
  /** Its `xtream` gives the active playlist's account for the now/next entries. */
  controller: Controller;
  playerOpen: boolean;
  isFavourite: boolean;
  onFullscreen: () => void;
  onToggleFavourite: () => void;
}

export interface FilesProps {
  onBack: () => void;
}
export interface PlayerProps {
  request: PlayRequest;
  activeId: PlaylistId;
  isFavourite: (item: CatalogItem) => boolean;
  toggleFavorite: (item: CatalogItem) => boolean;
  onClose: () => void;
}

/** The screen components the shell places on its routes. */
export interface ScreenSet {
  home: ComponentType<HomeProps>;
  live: ComponentType<LiveProps>;
  guide: ComponentType<GuideProps>;
  browse: ComponentType<BrowseProps>;
  movie: ComponentType<DetailProps>;
  series: ComponentType<DetailProps>;
  account: ComponentType<AccountProps>;
  playlists: ComponentType<PlaylistsProps>;
  add: ComponentType<AddPlaylistProps>;
  settings: ComponentType<SettingsProps>;
  files: ComponentType<FilesProps>;
  player: ComponentType<PlayerProps>;
}
