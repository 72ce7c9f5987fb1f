import { afterEach, describe, expect, it, vi } from 'vitest';
import { NOT_IN_SHELL, createModuleLoader, invoke, subscribe, type ModuleImporters } from './bridge';
import { listLocalVideosCommand, mpvAvailable } from './commands';

describe('bridge module loader', () => {
  it('loads each module once, shares concurrent first loads, and retries a failed load', async () => {
    const calls: string[] = [];
    let failDialog = true;
    const make = (name: string) => () => {
      calls.push(name);
      if (name === 'dialog' && failDialog) return Promise.reject(new Error('chunk failed'));
      return Promise.resolve({ name } as never);
    };
    const importers = Object.fromEntries(
      ['core', 'event', 'window', 'webview', 'dialog'].map((n) => [n, make(n)]),
    ) as unknown as ModuleImporters;
    const load = createModuleLoader(importers);
    const [a, b] = await Promise.all([load('core'), load('core')]);
    expect(a).toBe(b);
    await load('core');
    await load('event');
    await expect(load('dialog')).rejects.toThrow('chunk failed');
    failDialog = false;
    await load('dialog');
    await load('dialog');
    expect(calls).toEqual(['core', 'event', 'dialog', 'dialog']);
  });
});

describe('outside the desktop shell', () => {
  afterEach(() => vi.useRealTimers());

  it('commands and subscriptions fail without loading any module', async () => {
    await expect(invoke('mpv_available')).rejects.toThrow(NOT_IN_SHELL);
    await expect(subscribe('mpv-ended', () => {})).rejects.toThrow(NOT_IN_SHELL);
    await expect(mpvAvailable()).rejects.toThrow(NOT_IN_SHELL);
    await expect(listLocalVideosCommand()).rejects.toThrow(NOT_IN_SHELL);
  });
});
