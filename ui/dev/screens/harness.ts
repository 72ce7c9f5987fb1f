// Node-side set-up shared by the browser tests and the benchmark of these
// screens: builds the test page, serves it on loopback, starts the real
// playlist service and the fake provider with a 300,000-entry Xtream account,
// and opens Debian's Chromium on a fresh profile.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { startProvider, type Provider } from '../../../devtools/provider/server';
import { startService, type RunningService } from '../../testing/service-process';
import { serveStatic } from '../../testing/net';

export const REPO = fileURLToPath(new URL('../../..', import.meta.url));
export const PAGE_DIST = join(REPO, 'build/screens-dist');
export const PAGE_PATH = '/dev/screens/index.html';

/** Live, movie and series entries of the large account: 300,000 in all. */
export const BIG_CATALOG = { seed: 4, live: 150_000, movies: 130_000, series: 20_000 };

/**
 * Builds the test page into build/screens-dist with the application's build
 * settings; `minify: false` keeps function names readable for profiles.
 */
export async function buildPage(options: { minify?: boolean } = {}): Promise<void> {
  const { build } = await import('vite');
  await build({
    configFile: join(REPO, 'ui/vite.config.ts'),
    logLevel: 'warn',
    build: {
      outDir: PAGE_DIST,
      emptyOutDir: true,
      rollupOptions: { input: join(REPO, 'ui/dev/screens/index.html') },
      ...(options.minify === false ? { minify: false } : {}),
    },
  });
}

/** Serves the built test page on a loopback port. */
export function servePage(): Promise<{ url: string; close(): Promise<void> }> {
  return serveStatic(PAGE_DIST);
}

export interface Backend {
  provider: Provider;
  service: RunningService;
  site: { url: string; close(): Promise<void> };
  close(): Promise<void>;
}

export async function startBackend(): Promise<Backend> {
  const provider = await startProvider({
    accounts: [
      { username: 'big', password: 'big', status: 'Active', auth: 1, allowedOutputFormats: ['m3u8', 'ts'], catalog: BIG_CATALOG },
      {
        username: 'demo',
        password: 'demo',
        status: 'Active',
        auth: 1,
        expDate: '1893456000',
        allowedOutputFormats: ['m3u8', 'ts'],
        catalog: { seed: 1, live: 40, movies: 40, series: 12 },
      },
    ],
  });
  const service = await startService(['--self-service', 'on']);
  const site = await servePage();
  return {
    provider,
    service,
    site,
    async close() {
      await site.close();
      await service.dispose();
      await provider.close();
    },
  };
}

export interface Browser {
  context: BrowserContext;
  page: Page;
  errors: string[];
  close(): Promise<void>;
}

/**
 * A fresh profile with web security off, as the desktop host runs its engine.
 * With `scrollbars`, scrollers take their scrollbar's width from the content as
 * in the desktop window (headless Chromium hides scrollbars otherwise).
 */
export async function openBrowser(viewport = { width: 1280, height: 760 }, options: { scrollbars?: boolean } = {}): Promise<Browser> {
  const dir = mkdtempSync(join(tmpdir(), 'veldra-screens-chromium-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport,
    ...(options.scrollbars ? { ignoreDefaultArgs: ['--hide-scrollbars'] } : {}),
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-web-security',
    ],
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return {
    context,
    page,
    errors,
    close: async () => {
      await context.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export interface PlaylistStart {
  /** The served page, for example "http://127.0.0.1:4000/index.html". */
  pageUrl: string;
  service: RunningService;
  provider: Provider;
  user: string;
  password: string;
  name: string;
}

/**
 * Opens the page on a fresh device, gives it an Xtream account of `provider`
 * as its default playlist through the service's admin command, reloads, and
 * waits until the catalog is loaded and the home screen shows. Answers the
 * device code.
 */
export async function startWithXtreamPlaylist(page: Page, p: PlaylistStart): Promise<string> {
  await page.goto(`${p.pageUrl}?service=${encodeURIComponent(p.service.url)}`);
  await page.waitForSelector('[data-phase=empty]', { timeout: 30000 });
  const code = (await page.textContent('[data-phase=empty] .chip'))!.trim();
  await p.service.admin([
    'add',
    code,
    '--name',
    p.name,
    '--xtream',
    p.provider.url,
    '--user',
    p.user,
    '--password',
    p.password,
    '--default',
    '--expires',
    '2027-06-30',
  ]);
  await page.click('[data-phase=empty] .btn:has-text("Reload")');
  await page.waitForSelector('[data-screen=home]', { timeout: 30000 });
  await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 180000 });
  return code;
}

/** `startWithXtreamPlaylist` with the large account, named "Stadium", on the test page. */
export function startWithBigPlaylist(page: Page, backend: Backend): Promise<string> {
  return startWithXtreamPlaylist(page, {
    pageUrl: `${backend.site.url}${PAGE_PATH}`,
    service: backend.service,
    provider: backend.provider,
    user: 'big',
    password: 'big',
    name: 'Stadium',
  });
}
