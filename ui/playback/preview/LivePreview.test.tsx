// @vitest-environment happy-dom
// The preview pane's view under StrictMode with a scripted runner and guide:
// one live runner per selection, what it draws, and what its clicks call.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { CatalogItem } from '../../content/catalog';
import type { EpgListing } from '../../content/epg';
import { applyLanguage } from '../../i18n';
import type { Controller } from '../../shell/types';
import type { StreamCallbacks } from '../runner';
import { LivePreview } from './LivePreview';
import type { PreviewDeps } from './preview';

const CHANNEL: CatalogItem = { id: '7', kind: 'live', name: 'Arena One', url: 'http://p/live/u/p/7.m3u8' };
const HOUR = 3_600_000;

function harness(listings: EpgListing[]) {
  const live = new Set<number>();
  const callbacks: StreamCallbacks[] = [];
  const deps: PreviewDeps = {
    runStream(_media, _url, _live, cb) {
      const n = callbacks.push(cb);
      live.add(n);
      return { destroy: () => live.delete(n) };
    },
    decodedAudioBytes: () => null,
    isExternalPlayerAvailable: () => Promise.resolve(true),
    loadPreferences: () => ({ volume: 1, muted: false }),
    shortEpg: () => Promise.resolve(listings),
    translate: (key) => key,
  };
  const controller = {
    xtream: () => ({ type: 'xtream', serverUrl: 'http://p', username: 'u', password: 'p' }),
    getState: () => ({ activeId: null }),
  } as unknown as Controller;
  const onFullscreen = vi.fn();
  const onToggleFavourite = vi.fn();
  const ui = (channel: CatalogItem | null, playerOpen = false) => (
    <StrictMode>
      <LivePreview
        channel={channel}
        playerOpen={playerOpen}
        isFavourite={false}
        controller={controller}
        onFullscreen={onFullscreen}
        onToggleFavourite={onToggleFavourite}
        deps={deps}
      />
    </StrictMode>
  );
  return { live, callbacks, ui, onFullscreen, onToggleFavourite };
}

beforeAll(() => applyLanguage('en'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('LivePreview', () => {
  it('asks for a channel while none is selected', () => {
    const h = harness([]);
    const { container } = render(h.ui(null));
    expect(screen.getByText('Select a channel to preview it here')).toBeTruthy();
    expect(container.querySelector('video')).toBeNull();
    fireEvent.click(container.querySelector('.preview-picture')!);
    expect(h.onFullscreen).not.toHaveBeenCalled();
    expect(h.live.size).toBe(0);
  });

  it("keeps exactly one runner through StrictMode's double effects, none while the player is open", () => {
    const h = harness([]);
    const view = render(h.ui(CHANNEL));
    expect(h.live.size).toBe(1);
    view.rerender(h.ui(CHANNEL, true));
    expect(h.live.size).toBe(0);
    view.rerender(h.ui(CHANNEL, false));
    expect(h.live.size).toBe(1);
    view.unmount();
    expect(h.live.size).toBe(0);
  });

  it('draws the picture, the note, now/next with the bar, and calls its actions', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const now = Date.UTC(2026, 0, 1, 12, 0);
    vi.setSystemTime(now);
    const h = harness([
      { title: 'Match day', startMs: now - HOUR / 4, endMs: now + (3 * HOUR) / 4 },
      { title: 'Highlights', startMs: now + (3 * HOUR) / 4, endMs: now + HOUR },
    ]);
    const { container } = render(h.ui(CHANNEL));
    const video = container.querySelector('video.preview-video') as HTMLVideoElement;
    expect(video.autoplay).toBe(true);
    expect(container.querySelector('.spinner')).not.toBeNull();

    await act(async () => {
      h.callbacks.at(-1)!.onPlaying?.();
      h.callbacks.at(-1)!.onAudioUnsupported?.('ac-3');
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(container.querySelector('.spinner')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe("This channel's sound plays in full screen.");
    const labels = [...container.querySelectorAll('.epg-label')].map((e) => e.textContent);
    expect(labels).toEqual(['Now', 'Next']);
    expect([...container.querySelectorAll('.epg-title')].map((e) => e.textContent)).toEqual(['Match day', 'Highlights']);
    expect(container.querySelectorAll('.progress')).toHaveLength(1);
    // Drawn 300 ms after `now` (the guide's wait): a quarter of the hour and a little.
    expect(parseFloat((container.querySelector('.progress > div') as HTMLElement).style.width)).toBeCloseTo(25 + (300 / HOUR) * 100, 6);

    fireEvent.click(container.querySelector('.preview-picture')!);
    fireEvent.click(screen.getByText('Full screen'));
    fireEvent.click(screen.getByText('Add to favorites'));
    expect(h.onFullscreen).toHaveBeenCalledTimes(2);
    expect(h.onToggleFavourite).toHaveBeenCalledTimes(1);

    // A final error replaces the note and the spinner over the picture.
    act(() => h.callbacks.at(-1)!.onError('This stream is not available right now.'));
    expect(container.querySelector('.preview-error')!.textContent).toBe('This stream is not available right now.');
    expect(screen.queryByRole('status')).toBeNull();
  });
});
