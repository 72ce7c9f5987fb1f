// The desktop app with its default catalog path: an M3U playlist is loaded
// and kept by the host, which caches it in a file and opens that file at the
// next start; the Live TV screen draws rows it asks the host for. The
// scenarios run in order on one data folder, as a user would go through them.
// Then an Xtream account, loaded, held and searched by the host too. A
// standalone playlist service and the fake provider on loopback.
import { readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core-qt';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { startService, type RunningService } from '../testing/service-process';
import { storedCatalogs } from './fixtures';
import { ARTIFACTS, startApp, startDisplay, type DesktopApp, type Display } from './harness';

const COUNT = 500;
const SEED = 11;
const PATH = '/gen.m3u';

let display: Display;
let provider: Provider;
let service: RunningService;
let app: DesktopApp | undefined;
let dataHome: string | undefined;
let liveNames: string[] = [];
let deviceCode = '';
const pageErrors: string[] = [];

/** The host's cache files under the data folder (whole ones: a write in progress ends in .tmp). */
function cacheFiles(): string[] {
  return readdirSync(dataHome!, { recursive: true, encoding: 'utf8' })
    .filter((name) => name.endsWith('.catalog'))
    .map((name) => join(dataHome!, name));
}

async function launch(env: Record<string, string> = {}): Promise<DesktopApp> {
  const started = await startApp({ display, dataHome, env: { VELDRA_SERVICE_URL: service.url, ...env } });
  dataHome = started.dataHome;
  started.page.on('pageerror', (e) => pageErrors.push(e.message));
  return started;
}

async function toHome(page: Page): Promise<void> {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 5000 });
}

/** Opens Live TV and waits for the whole list's count and its first row, drawn from the catalog shown. */
async function expectLiveRows(page: Page): Promise<void> {
  await page.waitForSelector('[data-screen=home]', { timeout: 60000 });
  await toHome(page);
  await page.click('.photo-card >> nth=0');
  await page.waitForFunction(
    (want) => document.querySelector('[data-cat=__all__] .count')?.textContent === want,
    String(liveNames.length),
    {
      timeout: 60000,
    },
  );
  await page.waitForFunction((name) => document.body.innerText.includes(name), liveNames[0], { timeout: 30000 });
  await toHome(page);
}

afterEach(async (context) => {
  if (context.task.result?.state === 'fail' && app) {
    await app.page
      .screenshot({ path: join(ARTIFACTS, `catalog-host-${context.task.name.slice(0, 24).replace(/\W+/g, '-')}.png`) })
      .catch(() => {});
  }
});

async function openAppSettings(page: Page): Promise<void> {
  await toHome(page);
  await page.click('[data-screen=home] .round', { timeout: 10000 });
  await page.click('.set-nav [data-page=app]', { timeout: 10000 });
}

beforeAll(async () => {
  provider = await startProvider({});
  service = await startService(['--self-service', 'on']);
  display = await startDisplay();
}, 120000);

afterAll(async () => {
  await app?.kill();
  await display?.close();
  await service?.dispose();
  await provider?.close();
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
});

describe('catalogs held and cached by the desktop host', { timeout: 180000 }, () => {
  it('with the host path off (VELDRA_HOST_CATALOG=0) the page loads and stores the catalog itself', async () => {
    app = await launch({ VELDRA_HOST_CATALOG: '0' });
    const page = app.page;
    const url = `${provider.url}${PATH}?count=${COUNT}&seed=${SEED}`;
    const lines = (await (await fetch(url)).text()).split('\n');
    const live = lines.flatMap((line, i) => (line.startsWith('http') && line.includes('/live/') ? [lines[i - 1]] : []));
    liveNames = live.map((line) => /tvg-name="([^"]*)"/.exec(line)?.[1] ?? '');
    expect(liveNames[0]).not.toBe('');

    const chip = await page.waitForSelector('[data-phase=empty] .chip', { timeout: 30000 });
    deviceCode = (await chip.textContent())!.trim();
    await service.admin(['add', deviceCode, '--name', 'Host M3U', '--m3u', url, '--default']);
    await page.click('[data-phase=empty] .btn:has-text("Reload")');
    await expectLiveRows(page);
    await expect.poll(() => storedCatalogs(page), { timeout: 30000 }).toBe(1);
    expect(cacheFiles()).toEqual([]);
    expect(await app.closeWindow()).toBe(0);
  });

  it('on the first start with the host path, the page catalogs go and the host loads and caches the catalog', async () => {
    const before = provider.hits(PATH);
    app = await launch();
    await expectLiveRows(app.page);
    expect(provider.hits(PATH)).toBe(before + 1);
    await expect.poll(() => cacheFiles().length, { timeout: 30000 }).toBe(1);
    expect(await storedCatalogs(app.page)).toBe(0);
    expect(await app.closeWindow()).toBe(0);
  });

  it('a cold start with the catalog cached shows its rows without asking the provider', async () => {
    const before = provider.hits(PATH);
    app = await launch();
    await expectLiveRows(app.page);
    // The cached catalog is fresh: nothing was asked for, and nothing is asked afterwards.
    await app.page.waitForTimeout(1000);
    expect(provider.hits(PATH)).toBe(before);
    expect(await storedCatalogs(app.page)).toBe(0);
  });

  it('a reload that fails keeps the rows shown and says so', async () => {
    const page = app!.page;
    provider.setFaults([{ path: PATH, status: 503 }]);
    const before = provider.hits(PATH);
    await openAppSettings(page);
    await page.click('text=Reload playlists', { timeout: 10000 });
    await page.waitForSelector('.errorbar', { timeout: 30000 });
    expect(await page.textContent('.errorbar')).toContain('http_503');
    expect(provider.hits(PATH)).toBe(before + 1);
    await toHome(page);
    await expectLiveRows(page);
    expect(cacheFiles()).toHaveLength(1);
  });

  it('clear cache deletes the cache file and the catalog held, then loads and caches it again', async () => {
    const page = app!.page;
    // The next load waits, so that the file is seen gone before it is written again.
    provider.setFaults([{ path: PATH, delayMs: 3000 }]);
    const [file] = cacheFiles();
    const written = statSync(file).mtimeMs;
    const before = provider.hits(PATH);
    await openAppSettings(page);
    await page.click('text=Clear cache', { timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'Cache cleared');
    expect(cacheFiles()).toEqual([]);
    await expect.poll(() => provider.hits(PATH), { timeout: 20000 }).toBe(before + 1);
    await expect.poll(() => cacheFiles().length, { timeout: 30000 }).toBe(1);
    expect(statSync(cacheFiles()[0]).mtimeMs).toBeGreaterThan(written);
    provider.setFaults([]);
    await toHome(page);
    await expectLiveRows(page);
    expect(await storedCatalogs(page)).toBe(0);
    expect(pageErrors).toEqual([]);
  });

  it('opens and searches the Live TV rows of an Xtream account the host loaded', async () => {
    const page = app!.page;
    const api = `${provider.url}/player_api.php?username=demo&password=demo`;
    const live = (await (await fetch(`${api}&action=get_live_streams`)).json()) as Array<{ name: string }>;
    expect(live.length).toBeGreaterThan(2);
    // A word of one channel's name that not every channel has.
    const word = live
      .flatMap((c) => c.name.split(/\s+/))
      .find((w) => w.length > 3 && !live.every((c) => c.name.toLowerCase().includes(w.toLowerCase())));
    expect(word).toBeDefined();

    await service.admin(
      ['add', deviceCode, '--name', 'Host Xtream', '--xtream', provider.url, '--user', 'demo', '--password-stdin'],
      'demo\n',
    );
    await toHome(page);
    await page.click('.conn-pill');
    await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
    await toHome(page);
    await page.click('.playlist-pill');
    await page.waitForSelector('[data-screen=playlists]');
    await page.click('[data-screen=playlists] .pl-row:has-text("Host Xtream")');
    await page.waitForFunction(() => document.querySelector('.playlist-pill')?.textContent?.includes('Host Xtream'), undefined, {
      timeout: 30000,
    });
    await toHome(page);
    await page.click('.photo-card >> nth=0');
    await page.waitForFunction((want) => document.querySelector('[data-cat=__all__] .count')?.textContent === want, String(live.length), {
      timeout: 60000,
    });
    await page.waitForFunction((name) => document.body.innerText.includes(name), live[0].name, { timeout: 30000 });

    // The search runs in the host: every row drawn matches, and fewer than all of them.
    await page.fill('[data-screen=live] input.search', word!);
    await page.waitForFunction(
      ([w, all]) => {
        const rows = [...document.querySelectorAll('[aria-label="Live TV"] .list-row')];
        return (
          rows.length > 0 &&
          rows.length < Number(all) &&
          rows.every((r) => (r.getAttribute('title') ?? '').toLowerCase().includes(w.toLowerCase()))
        );
      },
      [word!, String(live.length)] as const,
      { timeout: 30000 },
    );

    // The host keeps both catalogs; the page stored none.
    await expect.poll(() => cacheFiles().length, { timeout: 30000 }).toBe(2);
    expect(await storedCatalogs(page)).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
