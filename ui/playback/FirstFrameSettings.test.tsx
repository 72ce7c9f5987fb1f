// @vitest-environment happy-dom
// The first-frame limits block of the settings screen over real local storage.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../i18n';
import { FirstFrameSettings } from './FirstFrameSettings';
import { loadPlaybackSettings, updatePlaybackSettings } from './settings';

beforeEach(() => {
  localStorage.clear();
  applyLanguage('en');
});
afterEach(cleanup);

const row = (name: string) => within(screen.getByRole('group', { name }));
const pressed = (name: string) =>
  row(name)
    .getAllByRole('button')
    .filter((b) => b.getAttribute('aria-pressed') === 'true')
    .map((b) => b.textContent);

describe('FirstFrameSettings', () => {
  it('shows the defaults, stores a choice per kind of stream and reads it back on the next mount', () => {
    render(<FirstFrameSettings />);
    expect(
      row('Live channels')
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['6 s', '12 s', '20 s', '30 s', '60 s']);
    expect([pressed('Live channels'), pressed('Movies and episodes')]).toEqual([['12 s'], ['20 s']]);

    fireEvent.click(row('Live channels').getByRole('button', { name: '6 s' }));
    fireEvent.click(row('Movies and episodes').getByRole('button', { name: '60 s' }));
    expect(loadPlaybackSettings()).toMatchObject({ firstFrameLiveMs: 6000, firstFrameVodMs: 60_000 });
    expect([pressed('Live channels'), pressed('Movies and episodes')]).toEqual([['6 s'], ['60 s']]);

    cleanup();
    render(<FirstFrameSettings />);
    expect([pressed('Live channels'), pressed('Movies and episodes')]).toEqual([['6 s'], ['60 s']]);
  });

  it('keeps the remembered languages when a limit changes', () => {
    updatePlaybackSettings({ audioLang: 'de', subtitleLang: 'off' });
    render(<FirstFrameSettings />);
    fireEvent.click(row('Live channels').getByRole('button', { name: '30 s' }));
    expect(loadPlaybackSettings()).toEqual({ firstFrameLiveMs: 30_000, firstFrameVodMs: 20_000, audioLang: 'de', subtitleLang: 'off' });
  });

  it('offers a stored limit that is not among the choices in its place, chosen', () => {
    updatePlaybackSettings({ firstFrameLiveMs: 8000 });
    render(<FirstFrameSettings />);
    expect(
      row('Live channels')
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['6 s', '8 s', '12 s', '20 s', '30 s', '60 s']);
    expect(pressed('Live channels')).toEqual(['8 s']);
  });

  it('labels the seconds in the display language', () => {
    applyLanguage('de');
    render(<FirstFrameSettings />);
    expect(screen.getByRole('button', { name: '12 Sek.', pressed: true })).toBeTruthy();
  });
});
