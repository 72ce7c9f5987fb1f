// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const windowModule = { isFullscreen: vi.fn(), setFullscreen: vi.fn() };
vi.mock('./bridge', () => ({ loadBridgeModule: vi.fn(async () => windowModule) }));

import { copyText, isWindowFullscreen, setWindowFullscreen } from './window';

function setPageFullscreen(element: Element | null) {
  Object.defineProperty(document, 'fullscreenElement', { value: element, configurable: true });
}

describe('window full screen and clipboard', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  let request: ReturnType<typeof vi.fn>;
  let exit: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    request = vi.fn(async () => {});
    exit = vi.fn(async () => {});
    document.documentElement.requestFullscreen = request as never;
    document.exitFullscreen = exit as never;
    setPageFullscreen(null);
    windowModule.isFullscreen.mockReset();
    windowModule.setFullscreen.mockReset();
  });
  afterEach(() => {
    delete (globalThis as { qt?: unknown }).qt;
    vi.useRealTimers();
    warn.mockRestore();
  });

  it('outside the shell answers from the page, without a warning', async () => {
    expect(await isWindowFullscreen()).toBe(false);
    setPageFullscreen(document.body);
    expect(await isWindowFullscreen()).toBe(true);
    await setWindowFullscreen(false);
    expect(exit).toHaveBeenCalledTimes(1);
    await setWindowFullscreen(true);
    expect(request).toHaveBeenCalledTimes(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('in the shell asks the window', async () => {
    (globalThis as { qt?: unknown }).qt = { webChannelTransport: {} };
    windowModule.isFullscreen.mockResolvedValue(true);
    windowModule.setFullscreen.mockResolvedValue(undefined);
    expect(await isWindowFullscreen()).toBe(true);
    await setWindowFullscreen(true);
    expect(windowModule.setFullscreen).toHaveBeenCalledWith(true);
    expect(request).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });

  it('in the shell falls back to the page with a warning when the window fails or times out', async () => {
    (globalThis as { qt?: unknown }).qt = { webChannelTransport: {} };
    windowModule.isFullscreen.mockRejectedValue(new Error('boom'));
    setPageFullscreen(document.body);
    expect(await isWindowFullscreen()).toBe(true);
    expect(warn).toHaveBeenCalledWith('isFullscreen failed', expect.any(Error));

    vi.useFakeTimers();
    windowModule.setFullscreen.mockReturnValue(new Promise(() => {}));
    const pending = setWindowFullscreen(true);
    await vi.advanceTimersByTimeAsync(2000);
    await pending;
    expect(warn).toHaveBeenLastCalledWith(
      'setFullscreen failed, using the page full screen',
      expect.objectContaining({ message: 'timed out after 2000 ms' }),
    );
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('copyText reports success and failure', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    expect(await copyText('abc')).toBe(true);
    expect(await copyText('abc')).toBe(false);
    expect(writeText).toHaveBeenCalledWith('abc');
  });
});
