// Mounts the application into the page's root element after installing the
// page-wide behaviour (context menu, reload keys, zoom).

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../assets/styles.css';
import { PlayerScreen } from '../playback';
import { withScreens } from '../screens';
import { LocalVideosScreen } from '../screens/files/LocalVideosScreen';
import { PLACEHOLDER_SCREENS } from './placeholders';
import { LanguageRoot } from './LanguageRoot';
import { installPageBehaviour } from './page';
import { createController } from './wiring';

export function mountApplication(root: HTMLElement | null): void {
  if (!root) throw new Error('the page has no #root element');
  installPageBehaviour(window);
  // Built here, once per page, so a development double render can never make a
  // second service client (each one reads, and may create, the device identity).
  const controller = createController();
  createRoot(root).render(
    <StrictMode>
      <LanguageRoot createController={() => controller} screens={withScreens({ ...PLACEHOLDER_SCREENS, files: LocalVideosScreen, player: PlayerScreen })} />
    </StrictMode>,
  );
}
