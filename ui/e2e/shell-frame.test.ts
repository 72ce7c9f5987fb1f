// The application frame in Debian's Chromium against the real playlist service
// and the fake IPTV provider: phase screens, PIN dialog, overlays, toasts, Back
// keys and the switch to Arabic. Needs `build/ui-dist` (vite build) and the
// service binary (see ui/testing/service-process.ts). Screenshots of every
// phase screen in English and Arabic go to ui/e2e/artifacts/.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer as createTcpServer, type Server as TcpServer, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { startService, type RunningService } from '../testing/service-process';
import { SUPPORTED_LANGUAGES } from '../i18n';
import { ARTIFACTS, REPO } from './harness';
import { serveStatic, type PlainServer } from './fixtures';

const DIST = join(REPO, 'build/ui-dist');
const CHANNELS =
  [
    '#EXTM3U',
    ...Array.from({ length: 30 }, (_, i) => `#EXTINF:-1 group-title="News",Channel ${i + 1}\nhttp://stream.test/${i + 1}.m3u8`),
  ].join('\n') + '\n';

/** Accepts connections and never answers: the service "starting" for as long as the test wants. */
function startSilentServer(): Promise<{ url: string; close(): Promise<void> }> {
  const sockets = new Set<Socket>();
  const server: TcpServer = createTcpServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${(server.address() as { port: number }).port}/v1`,
        close: () => {
          for (const s of sockets) s.destroy();
          return new Promise<void>((r) => server.close(() => r()));
        },
      }),
    ),
  );
}

interface Browser {
  context: BrowserContext;
  page: Page;
  errors: string[];
  close(): Promise<void>;
}

/**
 * A fresh browser profile. The desktop host runs its engine with web security
 * off (cross-origin requests to providers without CORS headers); so does this.
 */
async function openBrowser(language?: string): Promise<Browser> {
  const dir = mkdtempSync(join(tmpdir(), 'veldra-shell-chromium-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 760 },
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
  if (language) {
    await context.addInitScript((lang) => {
      if (!localStorage.getItem('vld.prefs.v1')) localStorage.setItem('vld.prefs.v1', JSON.stringify({ language: lang }));
    }, language);
  }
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

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `shell-${name}.png`) });
}

const dir = (page: Page, selector: string) => page.$eval(selector, (e) => getComputedStyle(e).direction);

/** Elements of the phase screen that stick out of the window or buttons whose label wrapped. */
const overflow = (page: Page, selector: string) =>
  page.$eval(selector, (root) => {
    const bad: string[] = [];
    const zoom = Number(document.documentElement.style.zoom || '1');
    for (const e of Array.from(root.querySelectorAll('*'))) {
      const r = e.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.left < 0 || r.right > window.innerWidth || r.bottom > window.innerHeight) bad.push(`outside: ${e.textContent}`);
      if (e.classList.contains('btn') && r.height / zoom > 50) bad.push(`wrapped: ${e.textContent}`);
      if (e instanceof HTMLElement && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible')
        bad.push(`cut: ${e.textContent}`);
    }
    return bad;
  });

let provider: Provider;
let service: RunningService;
let site: PlainServer;
const browsers: Browser[] = [];

beforeAll(async () => {
  provider = await startProvider({ m3uFiles: { 'news.m3u': CHANNELS } });
  service = await startService(['--pin-attempts', '5']);
  site = await serveStatic(DIST);
});

afterAll(async () => {
  await Promise.all(browsers.map((b) => b.close()));
  await service?.dispose();
  await provider?.close();
  await site?.close();
});

describe('phase screens without a reachable service', () => {
  it.each(['en', 'ar'])('start-up screen (%s)', async (language) => {
    const silent = await startSilentServer();
    const b = await openBrowser(language);
    browsers.push(b);
    try {
      await b.page.goto(`${site.url}/index.html?service=${encodeURIComponent(silent.url)}`);
      await b.page.waitForSelector('[data-phase=starting]');
      await b.page.waitForTimeout(300);
      expect(await b.page.textContent('[data-phase=starting]')).toContain(
        language === 'ar' ? 'جارٍ إعداد هذا الجهاز…' : 'Setting up this device…',
      );
      await shot(b.page, `starting-${language}`);
    } finally {
      await silent.close();
    }
  });

  it.each(['en', 'ar'])('network-error screen with the service stopped (%s)', async (language) => {
    const stopped = await startService();
    await stopped.dispose();
    const b = await openBrowser(language);
    browsers.push(b);
    await b.page.goto(`${site.url}/index.html?service=${encodeURIComponent(stopped.url)}`);
    await b.page.waitForSelector('[data-phase=failed]', { timeout: 30000 });
    const retry = b.page.locator('[data-phase=failed] .btn.primary');
    expect(await retry.evaluate((e) => e === document.activeElement)).toBe(true);
    const code = await b.page.textContent('[data-phase=failed] .device-line .gold');
    expect(code).toMatch(/^VLD-[0-9A-HJKMNP-TV-Z]{6}$/);
    expect(await dir(b.page, '[data-phase=failed] .device-line .gold')).toBe('ltr');
    expect(await b.page.evaluate(() => document.documentElement.dir)).toBe(language === 'ar' ? 'rtl' : 'ltr');
    await shot(b.page, `network-error-${language}`);
    expect(b.errors).toEqual([]);
  });

  it('zooms the whole frame with a larger window, up to 1.5 times', async () => {
    const stopped = await startService();
    await stopped.dispose();
    const b = await openBrowser();
    browsers.push(b);
    await b.page.goto(`${site.url}/index.html?service=${encodeURIComponent(stopped.url)}`);
    await b.page.waitForSelector('[data-phase=failed]', { timeout: 30000 });
    for (const [width, height, zoom] of [
      [1600, 900, '1.18'],
      [2560, 1440, '1.5'],
      [1000, 600, '1'],
    ] as const) {
      await b.page.setViewportSize({ width, height });
      await b.page.waitForFunction((z) => document.documentElement.style.zoom === z, zoom);
      expect(await overflow(b.page, '[data-phase=failed]')).toEqual([]);
    }
    await b.page.setViewportSize({ width: 1600, height: 900 });
    await b.page.waitForFunction(() => document.documentElement.style.zoom === '1.18');
    await shot(b.page, 'network-error-en-1600x900');
  });
});

describe('one device through its phases', () => {
  let b: Browser;
  let code = '';
  const open = () => b.page.goto(`${site.url}/index.html?service=${encodeURIComponent(service.url)}`);

  it('starts on the no-playlist screen with the device code the service registered', async () => {
    b = await openBrowser();
    browsers.push(b);
    await open();
    await b.page.waitForSelector('[data-phase=empty]', { timeout: 30000 });
    code = (await b.page.textContent('[data-phase=empty] .chip'))!.trim();
    expect(code).toMatch(/^VLD-[0-9A-HJKMNP-TV-Z]{6}$/);
    expect(await service.admin(['devices'])).toContain(code);
    // Self-service is off for this service: only "Reload", as the focused primary button.
    const focused = await b.page.evaluate(() => document.activeElement?.textContent);
    expect(focused).toBe('Reload');
    expect(await b.page.locator('[data-phase=empty] .btn').allTextContents()).toEqual(['Reload', 'Settings']);
    await shot(b.page, 'no-playlist-en');
  });

  it('copies the code, and a second notice replaces the first', async () => {
    await b.page.click('[data-phase=empty] .chip');
    await b.page.waitForSelector('.toast');
    expect(await b.page.textContent('.toast')).toBe('Copied to clipboard');
    expect(await b.page.evaluate(() => navigator.clipboard.readText())).toBe(code);
    await service.admin(['add', code, '--name', 'Old', '--m3u', `${provider.url}/files/news.m3u`, '--status', 'disabled']);
    await b.page.click('text=Reload');
    await b.page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'This playlist is disabled.');
    expect(await b.page.locator('.toast').count()).toBe(1);
    // Ready with a playlist that cannot load: the home route shows, nothing loads.
    await b.page.waitForSelector('[data-screen=home]');
  });

  it('asks for the PIN of a protected playlist and loads it after the right one', async () => {
    const id = (
      await service.admin(['add', code, '--name', 'Family', '--m3u', `${provider.url}/files/news.m3u`, '--pin', '4321', '--default'])
    ).trim();
    expect(id).not.toBe('');
    // The first load answers slowly and fails, so the loading overlay and then the error bar show.
    provider.setFaults([{ path: '/files/news.m3u', delayMs: 2500, status: 503, times: 1 }]);
    await open();
    const pin = b.page.locator('.pin');
    await pin.waitFor();
    expect(await pin.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await b.page.textContent('[role=dialog]')).toContain('Family');
    await shot(b.page, 'pin-en');

    await pin.pressSequentially('12ab');
    expect(await pin.inputValue()).toBe('12');
    expect(await b.page.locator('[role=dialog] button[type=submit]').isDisabled()).toBe(true);
    // Escape cancels the dialog as its Cancel button does; the start asks again.
    await b.page.keyboard.press('Escape');
    await b.page.waitForSelector('[role=dialog]', { state: 'detached' });
    await open();
    await pin.waitFor();
    await pin.pressSequentially('1111');
    await b.page.keyboard.press('Enter');
    await b.page.waitForSelector('text=Wrong PIN. 4 attempts left.');
    expect(await pin.inputValue()).toBe('1111');

    await pin.fill('4321');
    await b.page.click('[role=dialog] button[type=submit]');
    await b.page.waitForSelector('[role=dialog]', { state: 'detached' });
    await b.page.waitForSelector('.loading-overlay');
    expect(await b.page.textContent('.loading-overlay')).toMatch(/Loading playlist…|Loading channels and videos…/);
    await shot(b.page, 'loading-en');

    const bar = b.page.locator('.errorbar');
    await bar.waitFor({ timeout: 15000 });
    expect(await bar.textContent()).toContain("Couldn't load the playlist “Family”.");
    expect(await bar.textContent()).toContain('(http_503)');
    await shot(b.page, 'sync-error-en');
    await bar.locator('.btn.primary').click();
    await bar.waitFor({ state: 'detached', timeout: 15000 });
    // The bar goes as soon as the retry starts; its request may reach the provider a little later.
    await expect.poll(() => provider.hits('/files/news.m3u'), { timeout: 15000 }).toBeGreaterThanOrEqual(2);
    await b.page.waitForSelector('[data-screen=home]');
    await shot(b.page, 'home-en');
  });

  it('goes back with Escape anywhere and with Backspace outside text fields', async () => {
    await b.page.keyboard.press('Escape');
    expect(await b.page.locator('[data-screen=home]').count()).toBe(1);
    await b.page.click('.photo-card >> nth=0');
    const search = b.page.locator('[data-screen=live] input.search');
    await search.click();
    await search.pressSequentially('news');
    await b.page.keyboard.press('Backspace');
    expect(await search.inputValue()).toBe('new');
    expect(await b.page.locator('[data-screen=live]').count()).toBe(1);
    await b.page.keyboard.press('Escape');
    await b.page.waitForSelector('[data-screen=home]');
    await b.page.click('[data-screen=home] .round');
    await b.page.waitForSelector('[data-screen=settings]');
    await b.page.locator('[data-screen=settings] h1').click();
    await b.page.keyboard.press('Backspace');
    await b.page.waitForSelector('[data-screen=home]');
  });

  it('switches to Arabic at once: right to left, while the code, numbers and logo stay left to right', async () => {
    await b.page.click('[data-screen=home] .round');
    await b.page.click('[data-screen=settings] button[lang=ar]');
    await b.page.waitForFunction(() => document.documentElement.dir === 'rtl');
    expect(await b.page.textContent('[data-screen=settings] h1')).toBe('الإعدادات');
    // The back button now sits at the right edge, its arrow mirrored.
    const back = (await b.page.locator('[data-screen=settings] .icon-btn').boundingBox())!;
    expect(back.x).toBeGreaterThan(1280 / 2);
    expect(await b.page.$eval('[data-screen=settings] .icon-btn svg', (e) => getComputedStyle(e).transform)).not.toBe('none');
    await shot(b.page, 'settings-ar');
    await b.page.keyboard.press('Escape');
    await b.page.waitForSelector('[data-screen=home]');
    expect(await dir(b.page, '.logo')).toBe('ltr');
    const logo = (await b.page.locator('.logo svg').first().boundingBox())!;
    const word = (await b.page.locator('.logo-name').first().boundingBox())!;
    expect(logo.x).toBeLessThan(word.x);
    await shot(b.page, 'home-ar');

    // The same device with no playlist left: the no-playlist screen in Arabic.
    for (const line of (await service.admin(['playlists', code])).trim().split('\n')) {
      const id = line.trim().split(/\s+/)[0];
      if (id && /^[0-9a-f]+$/i.test(id)) await service.admin(['remove', id]);
    }
    await open();
    await b.page.waitForSelector('[data-phase=empty]', { timeout: 30000 });
    expect(await b.page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    expect(await dir(b.page, '[data-phase=empty] .chip')).toBe('ltr');
    expect(await b.page.textContent('[data-phase=empty] .chip')).toBe(code);
    expect(await b.page.textContent('[data-phase=empty] .no-playlist-text')).toBe('لا توجد قوائم تشغيل بعد.');
    await shot(b.page, 'no-playlist-ar');
    expect(b.errors).toEqual([]);
  });
});

describe('the longest texts fit in every language', () => {
  it('on the network-error and no-playlist screens', async () => {
    const stopped = await startService();
    await stopped.dispose();
    const b = await openBrowser();
    browsers.push(b);
    const problems: string[] = [];
    const failing = `${site.url}/index.html?service=${encodeURIComponent(stopped.url)}`;
    await b.page.goto(failing);
    for (const { code } of SUPPORTED_LANGUAGES) {
      await b.page.evaluate((lang) => localStorage.setItem('vld.prefs.v1', JSON.stringify({ language: lang })), code);
      await b.page.goto(failing);
      await b.page.waitForSelector('[data-phase=failed]', { timeout: 30000 });
      expect(await b.page.evaluate(() => document.documentElement.lang)).toBe(code);
      problems.push(...(await overflow(b.page, '[data-phase=failed]')).map((p) => `${code} failed ${p}`));
      await shot(b.page, `lang-network-error-${code}`);

      await b.page.goto(`${site.url}/index.html?service=${encodeURIComponent(service.url)}`);
      await b.page.waitForSelector('[data-phase=empty]', { timeout: 30000 });
      problems.push(...(await overflow(b.page, '[data-phase=empty]')).map((p) => `${code} empty ${p}`));
      await shot(b.page, `lang-no-playlist-${code}`);
    }
    expect(problems).toEqual([]);
    expect(b.errors).toEqual([]);
  }, 240000);
});
