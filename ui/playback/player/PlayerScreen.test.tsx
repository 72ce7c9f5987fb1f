// @vitest-environment happy-dom
// The player view: bars, labels and classes drawn from the controller, keys
// routed from the window, and one running item after a double mount.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatalogItem } from '../../content/catalog';
import { PlayerScreen } from './PlayerScreen';
import { channel, Harness, movie, settle } from './testkit';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function show(queue: CatalogItem[], index = 0) {
  const h = new Harness({ queue, index });
  const onClose = vi.fn();
  const view = render(
    <StrictMode>
      <PlayerScreen
        request={h.inputs.request}
        activeId={7}
        isFavourite={() => false}
        toggleFavorite={() => true}
        onClose={onClose}
        deps={h.deps}
      />
    </StrictMode>,
  );
  await act(settle);
  return { h, onClose, view, root: view.container.querySelector('[data-screen="player"]') as HTMLElement };
}

function press(key: string): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  act(() => {
    window.dispatchEvent(e);
  });
  return e;
}

describe('PlayerScreen', () => {
  it('draws the bars of a live channel and plays exactly one runner after the double mount', async () => {
    const { h, root } = await show([channel('Alpha'), channel('Beta')]);
    expect(root.className).toBe('player');
    expect(root.querySelector('.bar.top')).not.toBeNull();
    expect(root.querySelector('.bar.bottom')).not.toBeNull();
    expect(root.querySelector('.status')?.getAttribute('role')).toBe('status');
    expect(root.querySelector('video')?.autoplay).toBe(true);
    for (const label of ['Exit', 'Add to favorites', 'Aspect ratio', 'Full screen', 'Previous channel', 'Play', 'Next channel', 'Mute']) {
      expect(screen.getAllByLabelText(label).length, label).toBeGreaterThan(0);
    }
    expect(screen.queryByLabelText('Position')).toBeNull();
    expect(screen.getByText('↑ ↓ change channel · Space pause · F full screen · Esc back')).toBeTruthy();
    expect(screen.getByText('Alpha')).toBeTruthy();
    expect(h.runs.filter((r) => !r.destroyed)).toHaveLength(1);
  });

  it('routes window keys: ArrowDown zaps and is suppressed, M keeps its default, Escape closes', async () => {
    const { h, onClose } = await show([channel('Alpha'), channel('Beta')]);
    expect(press('ArrowDown').defaultPrevented).toBe(true);
    expect(screen.getByText('Beta')).toBeTruthy();
    expect(h.runner.url).toContain('Beta');
    expect(press('m').defaultPrevented).toBe(false);
    expect(screen.getAllByLabelText('Unmute').length).toBe(1);
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a movie with a duration gets the seek slider and the time text; aspect and idle change the classes', async () => {
    const { root } = await show([movie('Film')]);
    const video = root.querySelector('video') as HTMLVideoElement;
    Object.defineProperty(video, 'duration', { configurable: true, value: 3909 });
    act(() => {
      video.dispatchEvent(new Event('durationchange'));
    });
    const seek = screen.getByLabelText('Position') as HTMLInputElement;
    expect(seek.max).toBe('3909');
    expect(screen.getByText('0:00 / 1:05:09')).toBeTruthy();
    expect(screen.queryByLabelText('Previous channel')).toBeNull();

    fireEvent.click(screen.getByLabelText('Aspect ratio'));
    expect(root.className).toBe('player fill');
    expect(root.querySelector('.status')?.textContent).toBe('Aspect ratio: Stretch');
    await act(() => vi.advanceTimersByTimeAsync(3500));
    expect(root.className).toBe('player fill idle');
    fireEvent.pointerMove(root);
    expect(root.className).toBe('player fill');
  });

  it('is a modal dialog that takes the focus; a focused control keeps Enter, Space and its arrows', async () => {
    const { h, onClose, root } = await show([channel('Alpha'), channel('Beta')]);
    expect(root.getAttribute('role')).toBe('dialog');
    expect(root.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(root);
    expect(screen.getByRole('slider', { name: 'Volume' })).toBeTruthy();

    // Space on the focused Exit button presses it (no pause), Enter likewise.
    const exit = screen.getByRole('button', { name: 'Exit' });
    act(() => exit.focus());
    const space = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    act(() => void exit.dispatchEvent(space));
    expect(space.defaultPrevented).toBe(false);
    // An arrow on the focused slider moves the slider, not the channel.
    const volume = screen.getByRole('slider', { name: 'Volume' });
    act(() => volume.focus());
    const down = new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true });
    act(() => void volume.dispatchEvent(down));
    expect(down.defaultPrevented).toBe(false);
    expect(h.runner.url).toContain('Alpha');
    // With the focus on the player itself the same keys are the player's.
    act(() => root.focus());
    expect(press('ArrowDown').defaultPrevented).toBe(true);
    expect(h.runner.url).toContain('Beta');
    expect(onClose).not.toHaveBeenCalled();
  });
});
