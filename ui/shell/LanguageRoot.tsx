// Resolves and applies the display language before the first screen is drawn,
// and re-applies it when the user changes the setting; every screen then
// re-renders with the new texts while the frame keeps its routes and player.

import { useCallback, useState } from 'react';
import { loadPreferences } from '../content/storage';
import { applyLanguage, currentLanguage, resolveLanguage, systemLanguages } from '../i18n';
import { AppRoot } from './AppRoot';
import type { Controller, ScreenSet } from './types';

export interface LanguageRootProps {
  createController: () => Controller;
  screens: ScreenSet;
}

function applySetting(setting: string | null): string {
  applyLanguage(resolveLanguage(setting, systemLanguages()));
  return currentLanguage();
}

export function LanguageRoot({ createController, screens }: LanguageRootProps) {
  const [language, setLanguage] = useState(() => applySetting(loadPreferences().language));
  const onLanguageChange = useCallback((setting: string | null) => setLanguage(applySetting(setting)), []);
  return <AppRoot createController={createController} screens={screens} onLanguageChange={onLanguageChange} language={language} />;
}
