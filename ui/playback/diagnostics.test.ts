// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { describeElement, installDiagnostics, mediaLine, setDiagnosticsMedia, type MediaDiagnostics, type Uninstall } from './diagnostics';

const record = (over: Partial<MediaDiagnostics> = {}): MediaDiagnostics => ({
  item: 'Channel One',
  engine: 'built-in',
  reason: null,
  video: [],
  audio: [],
  mpvAudio: null,
  getAudioBytes: () => 2048,
  ...over,
});

describe('mediaLine', () => {
  it.each([
    [null, 'media: -'],
    [record(), 'media: Channel One | engine built-in | file video ? audio ? | sound decoded 2048 B'],
    [
      record({ item: 'A'.repeat(45), video: ['h264'], audio: ['aac', 'ac3'], getAudioBytes: () => null }),
      `media: ${'A'.repeat(40)} | engine built-in | file video h264 audio aac+ac3`,
    ],
    [
      record({ engine: 'advanced (mpv)', reason: 'ac3', video: ['h264'], audio: ['ac3'], mpvAudio: 'ac3' }),
      'media: Channel One | engine advanced (mpv) (ac3) | file video h264 audio ac3 | mpv audio ac3',
    ],
    [
      record({ engine: 'built-in (advanced player unavailable)', reason: 'no sound decoded', getAudioBytes: () => 0 }),
      'media: Channel One | engine built-in (advanced player unavailable) (no sound decoded) | file video ? audio ? | sound decoded 0 B',
    ],
    [
      record({
        getAudioBytes: () => {
          throw new Error('gone');
        },
      }),
      'media: Channel One | engine built-in | file video ? audio ?',
    ],
  ])('%#', (r, line) => {
    expect(mediaLine(r)).toBe(line);
  });
});

describe('describeElement', () => {
  it('names the tag, the first two classes and the nearest label', () => {
    document.body.innerHTML =
      '<div aria-label="Player"><button class=" pbtn  gold extra" aria-label="Aspect ratio"><svg class="ic"></svg></button><span class="  "></span><p></p></div>';
    expect(describeElement(document.querySelector('button'))).toBe('button.pbtn.gold[Aspect ratio]');
    expect(describeElement(document.querySelector('svg'))).toBe('svg.ic[Aspect ratio]');
    expect(describeElement(document.querySelector('span'))).toBe('span[Player]');
    expect(describeElement(document.body)).toBe('body');
    expect(describeElement(null)).toBe('-');
  });
});

describe('the panel', () => {
  let uninstall: Uninstall = () => {};
  const key = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(e);
    return e;
  };
  const panel = () => document.querySelector('pre');
  const click = (target: Element, x = 10.4, y = 20.6) =>
    target.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: x, clientY: y }));

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<button class="pbtn gold" aria-label="Exit">x</button>';
    uninstall = installDiagnostics(window);
  });
  afterEach(() => {
    uninstall();
    vi.useRealTimers();
  });

  it('toggles on Ctrl+Shift+D before the page sees the key, and is inert for pointers and assistive technology', () => {
    let pageSaw = false;
    document.body.addEventListener('keydown', (e) => (pageSaw = e.defaultPrevented));
    expect(key({ key: 'D', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(pageSaw).toBe(true);
    const pre = panel()!;
    expect(pre.getAttribute('aria-hidden')).toBe('true');
    expect(pre.style.getPropertyValue('pointer-events')).toBe('none');
    expect(pre.style.getPropertyValue('z-index')).toBe('2147483647');
    expect(document.body.lastElementChild).toBe(pre);
    expect(key({ key: 'd', ctrlKey: true, shiftKey: true, altKey: true }).defaultPrevented).toBe(true);
    expect(panel()).toBeNull();
    expect(key({ key: 'd', ctrlKey: true }).defaultPrevented).toBe(false);
    expect(panel()).toBeNull();
  });

  it('shows the window line and the media record, refreshed every second, kept after the player closes', () => {
    document.documentElement.style.removeProperty('zoom');
    key({ key: 'D', ctrlKey: true, shiftKey: true });
    const lines = () => panel()!.textContent!.split('\n');
    expect(lines()[0]).toBe(`VLD debug — ${window.innerWidth}x${window.innerHeight} dpr ${window.devicePixelRatio} zoom 1`);
    setDiagnosticsMedia(record({ item: 'Movie', engine: 'advanced (mpv)', reason: 'avi' }));
    document.documentElement.style.setProperty('zoom', '1.25');
    expect(lines()[1]).not.toContain('Movie');
    vi.advanceTimersByTime(1000);
    expect(lines()[0]).toMatch(/ zoom 1\.25$/);
    expect(lines()[1]).toBe('media: Movie | engine advanced (mpv) (avi) | file video ? audio ?');
  });

  it('logs pointer events only while shown, keeps 12 lines, and keeps them across hiding', () => {
    const button = document.querySelector('button')!;
    click(button);
    key({ key: 'D', ctrlKey: true, shiftKey: true });
    expect(panel()!.textContent!.split('\n')).toHaveLength(2);
    for (let i = 0; i < 13; i++) click(button, i, 5);
    let log = panel()!.textContent!.split('\n').slice(2);
    expect(log).toHaveLength(12);
    expect(log[0]).toMatch(/^\d\d\.\d{3} click button\.pbtn\.gold\[Exit\] @1,5 under=/);
    expect(log[11]).toContain('@12,5 under=');
    key({ key: 'D', ctrlKey: true, shiftKey: true });
    click(button, 99, 99);
    key({ key: 'D', ctrlKey: true, shiftKey: true });
    log = panel()!.textContent!.split('\n').slice(2);
    expect(log).toHaveLength(12);
    expect(log.join('\n')).not.toContain('@99,99');
    button.dispatchEvent(new Event('pointercancel', { bubbles: true }));
    expect(panel()!.textContent!.split('\n').pop()).toMatch(/ pointercancel button\.pbtn\.gold\[Exit\] @- under=-$/);
  });
});
