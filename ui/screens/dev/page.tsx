// A page for browser tests and benchmarks of these screens: the real frame and
// controller with this folder's screens, and a player stand-in that records what
// it was asked to play on `window.veldraPlayed` (the real player comes with
// in-window playback).
import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import '../../assets/styles.css';
import { LanguageRoot } from '../../shell/LanguageRoot';
import { Icon } from '../../shell/Icon';
import type { PlayerProps } from '../../shell/types';
import { createController } from '../../shell/wiring';
import { translate } from '../../i18n';
import { withScreens } from '..';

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

const controller = createController();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LanguageRoot createController={() => controller} screens={{ ...withScreens(), player: RecordingPlayer }} />
  </StrictMode>,
);
