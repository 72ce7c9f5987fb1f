// @vitest-environment happy-dom
// The player's first-frame wait and its audio and subtitle choice, over the
// scripted runner and external player of testkit.ts; settings in real storage.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n';
import type { TrackList } from '../drivers';
import type { MediaProbe } from '../probe';
import { loadPlaybackSettings, updatePlaybackSettings } from '../settings';
import { channel, Harness, movie, settle, type HarnessOptions } from './testkit';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

async function open(opts: HarnessOptions) {
  const h = new Harness(opts);
  h.controller.start();
  await settle();
  return h;
}

const RENDITIONS: TrackList = {
  audio: [
    { id: 0, lang: 'en', name: 'English' },
    { id: 1, lang: 'de', name: 'Deutsch' },
  ],
  subtitles: [{ id: 0, lang: 'en', name: 'English' }],
  audioSelected: 0,
  subtitleSelected: -1,
};

/** The fake engine of the latest runner offers `list` and reports it. */
function offer(h: Harness, list: TrackList) {
  h.runner.tracks = list;
  h.runner.callbacks.onTracks?.();
}

describe('first frame', () => {
  it('shows "Loading…" until the first frame and gives the runner the limits from the settings', async () => {
    updatePlaybackSettings({ firstFrameLiveMs: 8000 });
    const h = await open({ queue: [channel('A')] });
    expect(h.state.status).toBe(translate('loading'));
    expect(h.runner.limits).toEqual({ firstFrameLiveMs: 8000, firstFrameVodMs: 20_000 });
    h.runner.callbacks.onPlaying?.();
    expect(h.state.status).toBeNull();
    // The runner's first-frame failure is a final error like any other.
    h.runner.callbacks.onError(translate('stream_unavailable'));
    expect(h.state.status).toBe(`${translate('stream_unavailable')}\n\n${translate('retry')}: Enter`);
  });

  it.each([
    ['a number below the floor', { firstFrameLiveMs: 10 }, 12_000],
    ['text', { firstFrameLiveMs: '9000' }, 12_000],
    ['within bounds', { firstFrameLiveMs: 9000 }, 9000],
  ])('a stored limit that is %s reads as %i', (_name, stored, expected) => {
    localStorage.setItem('vld.playback.v1', JSON.stringify(stored));
    expect(loadPlaybackSettings().firstFrameLiveMs).toBe(expected);
  });

  it('unreadable settings read as the defaults', () => {
    localStorage.setItem('vld.playback.v1', '{not json');
    expect(loadPlaybackSettings()).toEqual({ firstFrameLiveMs: 12_000, firstFrameVodMs: 20_000, audioLang: null, subtitleLang: null });
  });
});

describe('track choice in the window', () => {
  it('offers nothing for one audio track and no subtitles', async () => {
    const h = await open({ queue: [channel('A')] });
    offer(h, { audio: [{ id: 0, lang: 'en', name: '' }], subtitles: [], audioSelected: 0, subtitleSelected: -1 });
    expect(h.state.tracks).toBeNull();
  });

  it('switches renditions, remembers the languages and applies them to the next channel that has them', async () => {
    const h = await open({ queue: [channel('A'), channel('B'), channel('C')] });
    offer(h, RENDITIONS);
    expect(h.state.tracks).toMatchObject({ mode: 'window', audioSelected: 0, subtitleSelected: -1 });
    h.controller.toggleTrackMenu();
    expect(h.state.trackMenuOpen).toBe(true);
    h.controller.chooseAudio(1);
    h.controller.chooseSubtitle(0);
    expect(h.state.tracks).toMatchObject({ audioSelected: 1, subtitleSelected: 0 });
    expect(loadPlaybackSettings()).toMatchObject({ audioLang: 'de', subtitleLang: 'en' });

    // Next channel: its renditions carry three-letter tags; the remembered languages still match.
    h.key('ArrowDown');
    expect(h.state.tracks).toBeNull();
    expect(h.state.trackMenuOpen).toBe(false);
    offer(h, {
      audio: [
        { id: 0, lang: 'eng', name: '' },
        { id: 1, lang: 'fra', name: '' },
        { id: 2, lang: 'deu', name: '' },
      ],
      subtitles: [
        { id: 0, lang: 'fra', name: '' },
        { id: 1, lang: 'eng', name: '' },
      ],
      audioSelected: 0,
      subtitleSelected: -1,
    });
    expect(h.state.tracks).toMatchObject({ audioSelected: 2, subtitleSelected: 1 });
    // An engine that resets its selection as its lists fill in is corrected again…
    offer(h, { ...h.runner.tracks!, audioSelected: 0, subtitleSelected: -1 });
    expect(h.state.tracks).toMatchObject({ audioSelected: 2, subtitleSelected: 1 });
    // …until the user chooses in this start.
    h.controller.chooseAudio(1);
    offer(h, { ...h.runner.tracks!, audioSelected: 0 });
    expect(h.state.tracks?.audioSelected).toBe(0);
    expect(loadPlaybackSettings().audioLang).toBe('fra');
    h.controller.chooseAudio(2);

    // Subtitles turned off are remembered as off; a channel without the audio language keeps its default.
    h.controller.chooseSubtitle(-1);
    expect(loadPlaybackSettings().subtitleLang).toBe('off');
    h.key('ArrowDown');
    offer(h, {
      audio: [
        { id: 0, lang: 'it', name: '' },
        { id: 1, lang: 'es', name: '' },
      ],
      subtitles: [{ id: 0, lang: 'en', name: '' }],
      audioSelected: 0,
      subtitleSelected: 0,
    });
    expect(h.state.tracks).toMatchObject({ audioSelected: 0, subtitleSelected: -1 });
  });
});

describe('tracks the window cannot switch', () => {
  const TWO_TRACK_MKV: MediaProbe = { container: 'mkv', video: ['h264'], audio: ['aac', 'mp3'], audioTracks: 2, subtitleTracks: 1 };

  it('offers the advanced player, which takes the movie at the current position and names its keys', async () => {
    const h = await open({ queue: [movie('Film')], available: true, probe: TWO_TRACK_MKV });
    await vi.advanceTimersByTimeAsync(400);
    expect(h.runs).toHaveLength(1);
    expect(h.state.tracks).toMatchObject({ mode: 'advanced' });
    h.media.currentTime = 12.5;
    h.controller.openAdvanced();
    await vi.advanceTimersByTimeAsync(400);
    expect(h.runner.destroyed).toBe(true);
    expect(h.lastStart.start).toBe(12.5);
    expect(h.diag.reason).toBe('audio or subtitle choice');
    expect(h.state.tracks).toMatchObject({ mode: 'external' });
    await settle();
    expect(h.lastStart.session.osds).toEqual([translate('tracks_mpv_keys')]);
    // Once per item start: a second request does nothing.
    h.controller.openAdvanced();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.starts).toHaveLength(1);
  });

  it('without an external player the offer does nothing', async () => {
    const h = await open({ queue: [movie('Film')], available: false, probe: TWO_TRACK_MKV });
    h.controller.openAdvanced();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.starts).toHaveLength(0);
    expect(h.runner.destroyed).toBe(false);
  });
});
