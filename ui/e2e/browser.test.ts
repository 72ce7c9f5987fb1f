// The user interface outside the desktop shell, in Debian's Chromium: no guard,
// every host feature reports itself unavailable, nothing is loaded from the host.
import { join } from 'node:path';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import { REPO } from './harness';
import { serveStatic, type PlainServer } from './fixtures';

const DIST = join(REPO, 'build/ui-dist');

interface VeldraHost {
  inDesktopShell(): boolean;
  invoke(name: string): Promise<unknown>;
  subscribe(event: string, h: () => void): Promise<() => void>;
  isWindowFullscreen(): Promise<boolean>;
  setWindowFullscreen(on: boolean): Promise<void>;
}
declare const veldraHost: VeldraHost;

describe('user interface in a plain browser', () => {
  let browser: Browser;
  let page: Page;
  let served: PlainServer;
  let closeAll: () => Promise<void> = async () => {};
  const messages: string[] = [];
  const requests: string[] = [];

  beforeAll(async () => {
    served = await serveStatic(DIST);
    const context = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'veldra-chromium-')), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });
    browser = context.browser() ?? (context as unknown as Browser);
    closeAll = () => context.close();
    page = context.pages()[0] ?? (await context.newPage());
    page.on('console', (m) => messages.push(`${m.type()}: ${m.text()}`));
    page.on('request', (r) => requests.push(new URL(r.url()).pathname));
    await page.goto(`${served.url}/index.html`);
    await page.waitForSelector('[data-phase]');
  });
  afterAll(async () => {
    await closeAll();
    await served?.close();
  });

  it('mounts without the guard and reports every host feature unavailable', async () => {
    const r = await page.evaluate(async () => ({
      inShell: veldraHost.inDesktopShell(),
      fetchIsNative: fetch.toString().includes('[native code]'),
      invoke: await veldraHost.invoke('mpv_available').then(
        () => 'answered',
        (e: Error) => e.message,
      ),
      subscribe: await veldraHost
        .subscribe('mpv-ended', () => {})
        .then(
          () => 'subscribed',
          (e: Error) => e.message,
        ),
      fullscreen: await veldraHost.isWindowFullscreen(),
      guardFree: await fetch('http://ipc.localhost/x').then(
        () => 'reached',
        (e: Error) => e.message,
      ),
    }));
    expect(r.inShell).toBe(false);
    // No service address outside the shell: the start fails and says so.
    expect(await page.getAttribute('[data-phase]', 'data-phase')).toBe('failed');
    expect(r.fetchIsNative).toBe(true);
    expect(r.invoke).toBe('not in the desktop shell');
    expect(r.subscribe).toBe('not in the desktop shell');
    expect(r.fullscreen).toBe(false);
    expect(r.guardFree).not.toContain('VELDRA');
    // No bridge module or transport script was fetched, and nothing warned.
    expect(requests.filter((p) => /\/(core|event|window|webview|dialog|channel)-|qwebchannel/.test(p))).toEqual([]);
    expect(messages.filter((m) => m.startsWith('warning'))).toEqual([]);
  });
});
