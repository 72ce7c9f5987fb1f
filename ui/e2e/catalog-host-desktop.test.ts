// The desktop app started with VELDRA_HOST_CATALOG=1: an M3U playlist and an
// Xtream account are loaded and kept by the host, and the Live TV screen draws
// and searches rows it asks the host for. A standalone playlist service and the
// fake provider on loopback.
import { readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core-qt';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { startService, type RunningService } from '../testing/service-process';
import { storedCatalogs } from './fixtures';
import { startApp, startDisplay, type DesktopApp, type Display } from './harness';

const COUNT = 500;
const SEED = 11;

let display: Display;
let provider: Provider;
let service: RunningService;
let app: DesktopApp;
let deviceCode = '';
const pageErrors: string[] = [];

/** Files under `dir` whose names end with `suffix`, at any depth. */
function filesEndingWith(dir: string, suffix: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' }).filter((name) => name.endsWith(suffix));
}

async function toHome(page: Page): Promise<void> {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 5000 });
}

beforeAll(async () => {
  provider = await startProvider({});
  service = await startService(['--self-service', 'on']);
  display = await startDisplay();
  app = await startApp({ display, env: { VELDRA_SERVICE_URL: service.url, VELDRA_HOST_CATALOG: '1' } });
  app.page.on('pageerror', (e) => pageErrors.push(e.message));
}, 120000);

afterAll(async () => {
  await app?.kill();
  await display?.close();
  await service?.dispose();
  await provider?.close();
  if (app) rmSync(app.dataHome, { recursive: true, force: true });
});

describe('catalogs held by the desktop host', () => {
  it('opens Live TV rows of an M3U catalog the host loaded, stored nothing in the page', async () => {
    const page = app.page;
    const url = `${provider.url}/gen.m3u?count=${COUNT}&seed=${SEED}`;
    const lines = (await (await fetch(url)).text()).split('\n');
    const live = lines.flatMap((line, i) => (line.startsWith('http') && line.includes('/live/') ? [lines[i - 1]] : []));
    const firstName = /tvg-name="([^"]*)"/.exec(live[0])?.[1] ?? '';
    expect(firstName).not.toBe('');

    const chip = await page.waitForSelector('[data-phase=empty] .chip', { timeout: 30000 });
    deviceCode = (await chip.textContent())!.trim();
    await service.admin(['add', deviceCode, '--name', 'Host M3U', '--m3u', url, '--default']);
    await page.click('[data-phase=empty] .btn:has-text("Reload")');
    await page.waitForSelector('[data-screen=home]', { timeout: 60000 });
    await toHome(page);
    await page.click('.photo-card >> nth=0');
    await page.waitForFunction((want) => document.querySelector('[data-cat=__all__] .count')?.textContent === want, String(live.length), {
      timeout: 60000,
    });
    // A row of the list, drawn from a window the host answered.
    await page.waitForFunction((name) => document.body.innerText.includes(name), firstName, { timeout: 30000 });

    // The host kept the catalog (its cache file) and the page stored none.
    await expect.poll(() => filesEndingWith(app.dataHome, '.catalog').length, { timeout: 30000 }).toBe(1);
    expect(await storedCatalogs(page)).toBe(0);
    expect(pageErrors).toEqual([]);
  });

  it('opens and searches the Live TV rows of an Xtream account the host loaded', async () => {
    const page = app.page;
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
    await expect.poll(() => filesEndingWith(app.dataHome, '.catalog').length, { timeout: 30000 }).toBe(2);
    expect(await storedCatalogs(page)).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
