// The application frame: one controller for the lifetime of the frame, the
// route stack, the play request, the screen chosen by the controller's phase,
// the overlays in their stacking order and the global Back keys.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { CatalogItem } from '../content/catalog';
import { translate } from '../i18n';
import { AppBackground } from './AppBackground';
import { isBackKey, isFavourite, phaseScreenFor, showsLoadingOverlay, showsPlayer, showsSyncErrorBar } from './logic';
import { LoadingOverlay, PinDialog, SyncErrorBar, Toast } from './Overlays';
import { takeRecoveredFlag } from './page';
import { NetworkErrorScreen, NoPlaylistScreen, StartupScreen } from './Phases';
import { INITIAL_STACK, homeStack, popRoute, pushRoute, routeKey, topRoute, type Route } from './routes';
import type { Controller, PlayRequest, ScreenSet } from './types';
import './shell.css';

export interface AppRootProps {
  /** Called once for the frame's lifetime; the controller is started when the frame mounts. */
  createController: () => Controller;
  screens: ScreenSet;
  onLanguageChange: (setting: string | null) => void;
  /** The current display language; a change re-renders every screen. */
  language: string;
}

/** Controllers already started, so a remount of the same frame never starts one twice. */
const started = new WeakSet<Controller>();

export function AppRoot({ createController, screens, onLanguageChange, language }: AppRootProps) {
  const [controller] = useState(createController);
  const subscribe = useCallback((listener: () => void) => controller.subscribe(listener), [controller]);
  const getState = useCallback(() => controller.getState(), [controller]);
  const state = useSyncExternalStore(subscribe, getState);

  const [stack, setStack] = useState<readonly Route[]>(INITIAL_STACK);
  const [request, setRequest] = useState<PlayRequest | null>(null);

  useEffect(() => {
    if (started.has(controller)) return;
    started.add(controller);
    void controller.start(false);
    // After a renderer crash the host reloads the page; say that it recovered.
    if (takeRecoveredFlag()) controller.toast(translate('app_recovered'));
  }, [controller]);

  const navigate = useCallback((route: Route) => setStack((s) => pushRoute(s, route)), []);
  const goBack = useCallback(() => setStack((s) => popRoute(s)), []);
  const goHome = useCallback(() => setStack(homeStack()), []);
  // The control that opened the player, to take the focus back on close.
  const opener = useRef<HTMLElement | null>(null);
  const openPlayer = useCallback((queue: CatalogItem[], index: number, startPos?: number | null) => {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== document.body) opener.current = focused;
    setRequest({ queue, index, startPos: startPos ?? null });
  }, []);
  const closePlayer = useCallback(() => setRequest(null), []);

  const playerOpen = showsPlayer(request, state.activeId);
  const pinOpen = state.pin != null;

  // The key listener reads the latest frame through a ref so it is installed once.
  const live = useRef({ depth: stack.length, playerOpen, pinOpen });
  live.current = { depth: stack.length, playerOpen, pinOpen };
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const target = e.target as Element | null;
      const back = isBackKey({
        key: e.key,
        targetTag: target && typeof target.tagName === 'string' ? target.tagName.toLowerCase() : '',
        stackDepth: live.current.depth,
        playerOpen: live.current.playerOpen,
        pinOpen: live.current.pinOpen,
      });
      if (!back) return;
      e.preventDefault();
      goBack();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [goBack]);

  const route = topRoute(stack);
  const phaseScreen = phaseScreenFor(state.phase, route);
  const screenKey = phaseScreen ?? routeKey(stack);

  // A new screen takes the focus to its heading (else its main landmark), so
  // the keyboard and the screen reader start from the top of what is shown
  // instead of from the page body.
  const main = useRef<HTMLElement>(null);
  useEffect(() => {
    const root = main.current;
    if (!root || root.contains(document.activeElement)) return;
    const target = root.querySelector<HTMLElement>('h1') ?? root;
    if (!target.hasAttribute('tabindex')) target.tabIndex = -1;
    target.focus({ preventScroll: true });
  }, [screenKey]);

  // The player and the PIN dialog are modal: everything under them is inert.
  // Closing the player gives the focus back to the control that opened it
  // (the channel row or the Play button).
  const modal = playerOpen || pinOpen;
  const wasOpen = useRef(playerOpen);
  useEffect(() => {
    const closed = wasOpen.current && !playerOpen;
    wasOpen.current = playerOpen;
    if (!closed) return;
    const back = opener.current;
    opener.current = null;
    if (back?.isConnected) back.focus({ preventScroll: true });
  }, [playerOpen]);
  let screen;
  if (phaseScreen === 'startup') screen = <StartupScreen />;
  else if (phaseScreen === 'network_error') screen = <NetworkErrorScreen controller={controller} state={state} navigate={navigate} />;
  else if (phaseScreen === 'no_playlist') screen = <NoPlaylistScreen controller={controller} state={state} navigate={navigate} />;
  else screen = renderRoute(screens, route, { controller, navigate, goBack, goHome, openPlayer, playerOpen, onLanguageChange });

  const Player = screens.player;
  return (
    <div className="app" data-lang={language}>
      <AppBackground />
      <main ref={main} className="app-screen" key={screenKey} inert={modal}>
        {screen}
      </main>
      {showsLoadingOverlay(state) ? <LoadingOverlay progress={state.syncProgress} /> : null}
      {showsSyncErrorBar(state) ? (
        <div className="errorbar-host" inert={modal}>
          <SyncErrorBar state={state} onRetry={() => void controller.retrySync()} onChangePlaylist={() => navigate({ id: 'playlists' })} />
        </div>
      ) : null}
      {state.pin ? (
        <div className="pin-host" inert={playerOpen}>
          <PinDialog key={String(state.pin.playlist.id)} request={state.pin} controller={controller} />
        </div>
      ) : null}
      {playerOpen && request && state.activeId != null ? (
        <div className="player-layer">
          <Player
            request={request}
            activeId={state.activeId}
            isFavourite={(item) => isFavourite(state.activeId, item)}
            toggleFavorite={(item) => controller.toggleFavorite(item)}
            onClose={closePlayer}
          />
        </div>
      ) : null}
      {state.toast ? <Toast text={state.toast} /> : null}
    </div>
  );
}

interface RouteContext {
  controller: Controller;
  navigate: (route: Route) => void;
  goBack: () => void;
  goHome: () => void;
  openPlayer: (queue: CatalogItem[], index: number, startPos?: number | null) => void;
  playerOpen: boolean;
  onLanguageChange: (setting: string | null) => void;
}

function renderRoute(screens: ScreenSet, route: Route, c: RouteContext) {
  switch (route.id) {
    case 'home':
      return <screens.home controller={c.controller} navigate={c.navigate} />;
    case 'live':
      return (
        <screens.live
          controller={c.controller}
          onBack={c.goBack}
          openPlayer={c.openPlayer}
          playerOpen={c.playerOpen}
          onGuide={() => c.navigate({ id: 'guide' })}
        />
      );
    case 'guide':
      return <screens.guide controller={c.controller} onBack={c.goBack} openPlayer={c.openPlayer} playerOpen={c.playerOpen} />;
    case 'browse': {
      const onOpen = (item: CatalogItem) => c.navigate(route.kind === 'series' ? { id: 'series', item } : { id: 'movie', item });
      return <screens.browse key={route.kind} controller={c.controller} kind={route.kind} onBack={c.goBack} onOpen={onOpen} />;
    }
    case 'movie':
      return (
        <screens.movie controller={c.controller} item={route.item} onBack={c.goBack} openPlayer={c.openPlayer} playerOpen={c.playerOpen} />
      );
    case 'series':
      return (
        <screens.series controller={c.controller} item={route.item} onBack={c.goBack} openPlayer={c.openPlayer} playerOpen={c.playerOpen} />
      );
    case 'account':
      return <screens.account controller={c.controller} onBack={c.goBack} />;
    case 'playlists':
      return <screens.playlists controller={c.controller} onBack={c.goBack} onSelected={c.goHome} navigate={c.navigate} />;
    case 'add':
      return <screens.add controller={c.controller} onBack={c.goBack} onDone={c.goHome} />;
    case 'settings':
      return <screens.settings controller={c.controller} onBack={c.goBack} onLanguageChange={c.onLanguageChange} />;
    case 'files':
      return <screens.files onBack={c.goBack} />;
  }
}
