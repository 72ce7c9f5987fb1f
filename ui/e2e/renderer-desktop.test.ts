// The desktop app when its web renderer process dies: the host stops the mpv
// session the page started, reloads the page (which says it recovered), and
// shows a plain error page instead of reloading again when the renderer dies
// a second time within a minute.
import { execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chromium as qtChromium, type Browser, type Page } from 'playwright-core-qt';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { clipMp4 } from './fixtures';
import { startApp, startDisplay, waitFor, type DesktopApp, type Display } from './harness';

interface VeldraHost {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  subscribe<P>(event: string, handler: (e: { payload: P }) => void): Promise<() => void>;
}
declare const veldraHost: VeldraHost;

const run = promisify(execFile);

/** The app's renderer processes (QtWebEngineProcess --type=renderer in the app's process group). */
async function rendererPids(app: DesktopApp): Promise<number[]> {
  const { stdout } = await run('ps', ['-eo', 'pid=,pgid=,args=']);
  return stdout
    .split('\n')
    .map((line) => line.trim().match(/^(\d+)\s+(\d+)\s+(.*)$/))
    .filter((m): m is RegExpMatchArray => m !== null && Number(m[2]) === app.proc.pid)
    .filter((m) => m[3].includes('QtWebEngineProcess') && m[3].includes('--type=renderer'))
    .map((m) => Number(m[1]));
}

async function killRenderer(app: DesktopApp): Promise<void> {
  const pids = await waitFor('the renderer process', async () => {
    const found = await rendererPids(app);
    return found.length > 0 ? found : undefined;
  });
  for (const pid of pids) process.kill(pid, 'SIGKILL');
}

/** A fresh debugging connection and the page at `url` (the old connection saw its target crash). */
async function pageAt(app: DesktopApp, url: RegExp): Promise<{ browser: Browser; page: Page }> {
  let browser: Browser | undefined;
  try {
    return await waitFor(`a page at ${url}`, async () => {
      await browser?.close().catch(() => {});
      browser = await qtChromium.connectOverCDP(app.endpoint, { noDefaults: true } as never);
      // The crashed page keeps its address until the host reloads it: only a
      // page that answers counts.
      for (const ctx of browser.contexts()) {
        for (const p of ctx.pages()) {
          if (!url.test(p.url())) continue;
          const alive = await Promise.race([
            p.evaluate(() => document.readyState !== 'loading').catch(() => false),
            new Promise<boolean>((res) => setTimeout(() => res(false), 2000)),
          ]);
          if (alive) return { browser, page: p };
        }
      }
      return undefined;
    });
  } catch (e) {
    await browser?.close().catch(() => {});
    throw e;
  }
}

describe('desktop app whose renderer dies', () => {
  let display: Display;
  let app: DesktopApp;
  const connections: Browser[] = [];

  beforeAll(async () => {
    const mpvHome = mkdtempSync(join(tmpdir(), 'veldra-e2e-mpv-'));
    writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=null\nao=null\n');
    display = await startDisplay();
    app = await startApp({ display, env: { MPV_HOME: mpvHome } });
  });
  afterAll(async () => {
    for (const b of connections) await b.close().catch(() => {});
    await app?.kill();
    await display?.close();
  });

  const mpvRunning = async () => {
    const { stdout } = await run('pgrep', ['-f', `veldra-mpv-${app.proc.pid}-`]).catch(() => ({ stdout: '' }));
    return stdout.trim() !== '';
  };

  it('stops mpv, reloads the page and shows that the app recovered', async () => {
    const session = await app.page.evaluate(async (path) => {
      let loaded = false;
      await veldraHost.subscribe<{ kind: string }>('mpv-file', (e) => (loaded ||= e.payload.kind === 'loaded'));
      const id = await veldraHost.invoke<number>('mpv_play', {
        items: [
          [path, 'Clip'],
          [path, 'Clip again'],
          [path, 'Clip three'],
        ],
        start: 0,
        live: false,
      });
      const end = Date.now() + 15000;
      while (!loaded && Date.now() < end) await new Promise((res) => setTimeout(res, 50));
      return loaded ? id : -1;
    }, clipMp4());
    expect(session).toBeGreaterThanOrEqual(1);
    expect(await mpvRunning()).toBe(true);

    await killRenderer(app);

    const { browser, page } = await pageAt(app, /^veldra:\/\/app\/index\.html/);
    connections.push(browser);
    const toast = page.locator('.toast[role=status]');
    await toast.waitFor({ timeout: 20000 });
    expect(await toast.textContent()).toBe('The app stopped unexpectedly and has been reloaded');
    // The flag is consumed: the address is the plain entry point again.
    expect(page.url()).toBe('veldra://app/index.html');
    await waitFor('mpv to end', async () => ((await mpvRunning()) ? undefined : true), 10000);
    expect(app.stderr()).toMatch(/the page's renderer ended/);
    expect(app.proc.exitCode).toBeNull();
  });

  it('shows a plain error page with Reload when it dies again within a minute, and Reload brings the app back', async () => {
    await killRenderer(app);
    const { browser, page } = await pageAt(app, /^veldra:\/\/app\/renderer-failed\.html$/);
    connections.push(browser);
    const reload = page.getByRole('button', { name: 'Reload' });
    await reload.waitFor({ timeout: 20000 });
    expect(await page.locator('h1').textContent()).toBe('Something went wrong');
    // It stays there: no reload loop.
    await page.waitForTimeout(1500);
    expect(page.url()).toBe('veldra://app/renderer-failed.html');

    await reload.click();
    await page.waitForURL(/^veldra:\/\/app\/index\.html/, { timeout: 20000 });
    await page.waitForSelector('#root > *', { timeout: 20000 });
    // A load the user asked for is no recovery: no toast.
    expect(await page.locator('.toast').count()).toBe(0);
  });
});
