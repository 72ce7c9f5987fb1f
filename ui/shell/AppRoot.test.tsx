// @vitest-environment happy-dom
// The frame against a scripted controller state: which screen and overlays are
// drawn, the Back keys, the PIN dialog, the toast and the language switch.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatalogView } from '../content/view';
import { applyLanguage } from '../i18n';
import type { ControllerState } from '../service/controller';
import type { PlaylistRecord } from '../service/types';
import { setFavourite } from '../content/storage';
import type { CatalogItem } from '../content/catalog';
import type { LiveProps, PlayerProps, ScreenSet } from './types';
import { LanguageRoot } from './LanguageRoot';
import { ScriptedController } from '../testing/controller';
import { PLACEHOLDER_SCREENS } from '../testing/Placeholders';

const playlist: PlaylistRecord = {
  id: 7,
  name: 'Family',
  type: 'm3u',
  status: 'active',
  isDefault: true,
  pinProtected: true,
  source: 'admin',
  expiresAt: null,
  providerExpiresAt: null,
};

let controller: ScriptedController;

function mount() {
  return render(<LanguageRoot createController={() => controller} screens={PLACEHOLDER_SCREENS} />);
}

function update(change: Partial<ControllerState>) {
  act(() => controller.set(change));
}

function key(k: string, target: Element | Window = window) {
  act(() => {
    fireEvent.keyDown(target, { key: k });
  });
}

beforeEach(() => {
  localStorage.clear();
  controller = new ScriptedController();
});
afterEach(() => {
  cleanup();
  applyLanguage('en');
});

describe('phase screens', () => {
  it('starts the controller once and shows the start-up screen', () => {
    mount();
    expect(controller.start).toHaveBeenCalledTimes(1);
    expect(controller.start).toHaveBeenCalledWith(false);
    expect(screen.getByText('Setting up this device…')).toBeTruthy();
    expect(screen.getByRole('img', { name: 'VELDRA PLAYER' })).toBeTruthy();
  });

  it('shows the network error with the device code, retry focused and calling start(false)', () => {
    mount();
    update({ phase: { k: 'failed', msg: 'network' } });
    const retry = screen.getByRole('button', { name: /Retry/ });
    expect(document.activeElement).toBe(retry);
    expect(screen.getByText('VLD-7K2M9Q').className).toContain('ltr');
    fireEvent.click(retry);
    expect(controller.start).toHaveBeenLastCalledWith(false);
    // Settings stays reachable while the service is down.
    fireEvent.click(screen.getByRole('button', { name: /Settings/ }));
    expect(document.querySelector('[data-screen=settings]')).toBeTruthy();
  });

  it.each([
    [true, ['Add Playlist', 'Reload', 'Settings'], 'Add Playlist'],
    [false, ['Reload', 'Settings'], 'Reload'],
  ])('no-playlist screen with self-service %s', (selfService, buttons, focused) => {
    controller.state.status = { deviceCode: 'VLD-7K2M9Q', features: { playlistSelfService: selfService } };
    mount();
    update({ phase: { k: 'empty' } });
    const names = screen.getAllByRole('button').map((b) => b.textContent?.trim());
    expect(names).toEqual(['VLD-7K2M9Q', ...buttons]);
    expect(document.activeElement?.textContent).toBe(focused);
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(controller.start).toHaveBeenLastCalledWith(true);
    update({ busy: true });
    const reload = screen.getByRole('button', { name: 'Reload' }) as HTMLButtonElement;
    expect(reload.disabled).toBe(true);
    expect(reload.querySelector('.spinner')).toBeTruthy();
  });
});

describe('overlays', () => {
  it('shows loading progress grouped in the current language, only while there is no catalog', () => {
    mount();
    update({ phase: { k: 'ready' }, syncing: true });
    expect(screen.getByRole('status').textContent).toBe('Loading playlist…');
    update({ syncProgress: 12345 });
    expect(screen.getByRole('status').textContent).toBe('Loading channels and videos… 12,345');
    update({ catalog: {} as CatalogView });
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows the sync error bar with the detail code only when there is one', () => {
    mount();
    update({ phase: { k: 'ready' }, playlists: [playlist], activeId: 7, syncError: 'unreachable', syncDetail: 'http_503' });
    const bar = screen.getByRole('alert');
    expect(bar.textContent).toContain("Couldn't load the playlist “Family”.");
    expect(bar.textContent).toContain("Can't reach the playlist provider. Try again later. (http_503)");
    expect(bar.querySelector('.ltr')?.textContent).toBe('http_503');
    update({ syncDetail: null, syncError: 'invalid' });
    expect(screen.getByRole('alert').textContent).toContain('This is not a valid playlist.Retry');
    const inBar = within(screen.getByRole('alert'));
    fireEvent.click(inBar.getByRole('button', { name: 'Retry' }));
    expect(controller.retrySync).toHaveBeenCalledTimes(1);
    fireEvent.click(inBar.getByRole('button', { name: 'Change Playlist' }));
    expect(document.querySelector('[data-screen=playlists]')).toBeTruthy();
    update({ syncing: true });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('replaces a toast by a newer one', () => {
    mount();
    act(() => controller.toast('First'));
    expect(screen.getByRole('status').textContent).toBe('First');
    act(() => controller.toast('Second'));
    expect(screen.getAllByRole('status').map((e) => e.textContent)).toEqual(['Second']);
  });
});

describe('PIN dialog', () => {
  it('keeps digits only, at most 8, enables OK from 4 and submits with the PIN', () => {
    mount();
    update({ phase: { k: 'ready' }, activeId: 7, pin: { playlist } });
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Family');
    const input = screen.getByPlaceholderText('Enter PIN (e.g. 1234)') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    const ok = screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement;
    fireEvent.change(input, { target: { value: '1a2b3' } });
    expect(input.value).toBe('123');
    expect(ok.disabled).toBe(true);
    fireEvent.submit(input.form!);
    expect(controller.selectPlaylist).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: '1234567890' } });
    expect(input.value).toBe('12345678');
    expect(ok.disabled).toBe(false);
    fireEvent.submit(input.form!);
    expect(controller.selectPlaylist).toHaveBeenCalledWith(playlist, false, '12345678');

    // The screen under the dialog is inert, so Tab cannot leave it.
    expect(document.querySelector('main')!.inert).toBe(true);

    // A wrong PIN keeps the dialog and its digits and announces the message, tied to the field.
    update({ pin: { playlist, error: 'Wrong PIN. 2 attempts left.' } });
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Wrong PIN. 2 attempts left.');
    expect(input.getAttribute('aria-describedby')).toBe(alert.id);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    // Tab wraps inside the dialog instead of leaving the page.
    act(() => ok.focus());
    key('Tab', ok);
    expect(document.activeElement).toBe(input);
    act(() => void fireEvent.keyDown(input, { key: 'Tab', shiftKey: true }));
    expect(document.activeElement).toBe(ok);
    expect((screen.getByPlaceholderText('Enter PIN (e.g. 1234)') as HTMLInputElement).value).toBe('12345678');

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(controller.state.pin).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('main')!.inert).toBe(false);
  });
});

describe('Back keys', () => {
  it('pops routes with Escape and Backspace, never the last one, and lets Escape cancel the PIN dialog alone', () => {
    mount();
    update({ phase: { k: 'ready' }, activeId: 7, playlists: [playlist] });
    key('Escape');
    expect(document.querySelector('[data-screen=home]')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /Live TV/ }));
    // The new screen's main landmark takes the focus (its heading when it has one).
    expect(screen.getByRole('main').contains(document.activeElement)).toBe(true);
    const search = screen.getByRole('searchbox') as HTMLInputElement;
    key('Backspace', search);
    expect(document.querySelector('[data-screen=live]')).toBeTruthy();
    key('Escape', search);
    expect(document.querySelector('[data-screen=home]')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /Settings/ }));
    update({ pin: { playlist } });
    key('Backspace');
    expect(screen.getByRole('dialog')).toBeTruthy();
    key('Escape', screen.getByRole('dialog'));
    expect(controller.state.pin).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('[data-screen=settings]')).toBeTruthy();
    // Escape with the focus outside the dialog cancels it as well.
    update({ pin: { playlist } });
    key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('[data-screen=settings]')).toBeTruthy();
    key('Backspace');
    expect(document.querySelector('[data-screen=home]')).toBeTruthy();
  });
});

describe('language', () => {
  it('switches every text and the direction at once while keeping the route', () => {
    mount();
    update({ phase: { k: 'ready' }, activeId: 7, playlists: [playlist], toast: null });
    fireEvent.click(screen.getByRole('button', { name: /Settings/ }));
    const select = screen.getByRole('combobox', { name: 'Language' });
    fireEvent.change(select, { target: { value: 'ar' } });
    expect(document.documentElement.dir).toBe('rtl');
    expect(document.documentElement.lang).toBe('ar');
    expect(document.querySelector('[data-screen=settings] h1')?.textContent).toBe('الإعدادات');
    expect(screen.getByRole('button', { name: 'رجوع' })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('vld.prefs.v1')!).language).toBe('ar');
    key('Escape');
    expect(document.querySelector('[data-screen=home]')).toBeTruthy();
    expect(screen.getByRole('button', { name: /البث المباشر/ })).toBeTruthy();
  });
});

describe('player', () => {
  const channel: CatalogItem = { id: 'c2', kind: 'live', name: 'News 24', url: 'http://stream.test/2.m3u8' };
  const seen: { open: boolean[]; fav: boolean[] } = { open: [], fav: [] };

  function Live({ openPlayer, playerOpen, onBack }: LiveProps) {
    seen.open.push(playerOpen);
    return (
      <div data-screen="live">
        <input aria-label="filter" defaultValue="" />
        <button type="button" onClick={() => openPlayer([channel], 0)}>
          watch
        </button>
        <button type="button" onClick={onBack}>
          leave
        </button>
      </div>
    );
  }
  function Player({ request, isFavourite, onClose }: PlayerProps) {
    seen.fav.push(isFavourite(request.queue[request.index]));
    return (
      <div data-screen="player">
        {request.queue[request.index].name}
        <button type="button" onClick={onClose}>
          close
        </button>
      </div>
    );
  }
  const screens: ScreenSet = { ...PLACEHOLDER_SCREENS, live: Live, player: Player };

  it('lies above the screen, which keeps its state, tells it the player is open and takes no Back key from it', () => {
    setFavourite(7, 'live', 'c2', true);
    render(<LanguageRoot createController={() => controller} screens={screens} />);
    update({ phase: { k: 'ready' }, activeId: 7, playlists: [playlist] });
    fireEvent.click(screen.getByRole('button', { name: /Live TV/ }));
    fireEvent.change(screen.getByLabelText('filter'), { target: { value: 'news' } });
    const watch = screen.getByRole('button', { name: 'watch' });
    act(() => watch.focus());
    fireEvent.click(watch);
    expect(document.querySelector('.player-layer [data-screen=player]')?.textContent).toContain('News 24');
    // Modal: the screen under the player is inert while it is open.
    expect(document.querySelector('main')!.inert).toBe(true);
    expect(seen.open.at(-1)).toBe(true);
    expect(seen.fav.at(-1)).toBe(true);

    key('Escape');
    expect(document.querySelector('[data-screen=live]')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'close' }));
    expect(document.querySelector('[data-screen=player]')).toBeNull();
    expect(document.querySelector('main')!.inert).toBe(false);
    // The focus goes back to the control that opened the player.
    expect(document.activeElement).toBe(watch);
    expect((screen.getByLabelText('filter') as HTMLInputElement).value).toBe('news');
    expect(seen.open.at(-1)).toBe(false);

    // Without an active playlist a play request shows nothing.
    update({ activeId: null });
    fireEvent.click(screen.getByRole('button', { name: 'watch' }));
    expect(document.querySelector('[data-screen=player]')).toBeNull();
    update({ activeId: 7 });
    expect(document.querySelector('[data-screen=player]')).toBeTruthy();
  });
});
