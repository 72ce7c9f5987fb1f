// The user interface outside the desktop shell, in Debian's Chromium: no guard,
// every host feature reports itself unavailable, nothing is loaded from the host.
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';
import { REPO } from './harness';

const DIST = join(REPO, 'build/ui-dist');
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.webp': 'image/webp' };

export function serveDist(): Promise<{ url: string; server: Server }> {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(DIST, path === '/' ? 'index.html' : path);
    if (!file.startsWith(DIST) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${(server.address() as { port: number }).port}`, server })),
  );
}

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
  let served: { url: string; server: Server };
  let closeAll: () => Promise<void> = async () => {};
  const messages: string[] = [];
  const requests: string[] = [];

  beforeAll(async () => {
    served = await serveDist();
    const context = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'veldra-chromium-')), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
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
    served?.server.close();
  });

  it('mounts without the guard and reports every host feature unavailable', async () => {
    const r = await page.evaluate(async () => ({
      inShell: veldraHost.inDesktopShell(),
      fetchIsNative: fetch.toString().includes('[native code]'),
      invoke: await veldraHost.invoke('mpv_available').then(() => 'answered', (e: Error) => e.message),
      subscribe: await veldraHost.subscribe('mpv-ended', () => {}).then(() => 'subscribed', (e: Error) => e.message),
      fullscreen: await veldraHost.isWindowFullscreen(),
      guardFree: await fetch('http://ipc.localhost/x').then(() => 'reached', (e: Error) => e.message),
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
