// Mounts the application into the page's root element.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../assets/styles.css';
import { BootScreen } from './BootScreen';

export function mountApplication(root: HTMLElement | null): void {
  if (!root) throw new Error('the page has no #root element');
  createRoot(root).render(
    <StrictMode>
      <BootScreen />
    </StrictMode>,
  );
}
