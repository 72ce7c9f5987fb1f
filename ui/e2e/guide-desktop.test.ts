// The TV Guide in the desktop app on the demo provider's Xtream account: the
// screen starts the account's guide, the host downloads and stores it, and the
// grid shows programmes with the current-time line; Enter on the programme on
// air plays its channel, Enter on a past one of a catch-up channel plays it
// through the provider's timeshift address. Then the same screen in Arabic, reached from Home.
// A standalone playlist service and the fake provider on loopback.
// Screenshots: ui/e2e/artifacts/guide-en.png and guide-ar.png.
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core-qt';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_ACCOUNTS } from '../../devtools/provider/demo';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { startService, type RunningService } from '../testing/service-process';
import { ARTIFACTS, startApp, startDisplay, type DesktopApp, type Display } from './harness';
import { playerTitle } from './player-kit';

let display: Display;
let provider: Provider;
let service: RunningService;
let app: DesktopApp;
const pageErrors: string[] = [];

async function toHome(page: Page): Promise<void> {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 5000 });
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The boxes of the first row's programmes on air and to come, and the current-time line's. */
async function firstRowBoxes(page: Page): Promise<{ live: Box; future: Box; now: Box }> {
  const box = async (selector: string) => {
    const b = await page.locator(selector).first().boundingBox();
    if (!b) throw new Error(`no box for ${selector}`);
    return b;
  };
  return {
    live: await box('[data-row="0"] .guide-cell[data-kind=live]'),
    future: await box('[data-row="0"] .guide-cell[data-kind=future]'),
    now: await box('.guide-now-line'),
  };
}

/** Waits until the grid draws programmes of the stored guide (the host may be fetching it first). */
async function waitForProgrammes(page: Page): Promise<void> {
  await page.waitForSelector('[data-screen=guide] [data-row="0"] .guide-cell[data-kind=live]', { timeout: 120000 });
  await page.waitForSelector('[data-screen=guide] [data-row="0"] .guide-cell[data-kind=future]', { timeout: 10000 });
  await page.waitForSelector('.guide-now-line', { timeout: 10000 });
}

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  provider = await startProvider({ mediaDir: ensureMedia(), accounts: DEMO_ACCOUNTS });
  service = await startService(['--self-service', 'on']);
  display = await startDisplay();
  app = await startApp({ display, env: { VELDRA_SERVICE_URL: service.url } });
  app.page.on('pageerror', (e) => pageErrors.push(e.message));
}, 180000);

afterAll(async () => {
  await app?.kill();
  await display?.close();
  await service?.dispose();
  await provider?.close();
  if (app) rmSync(app.dataHome, { recursive: true, force: true });
});

describe('the TV Guide in the desktop app', () => {
  it('opens from Live TV, shows programmes and the current-time line, and Enter on air plays the channel', async () => {
    const page = app.page;
    const chip = await page.waitForSelector('[data-phase=empty] .chip', { timeout: 30000 });
    const deviceCode = (await chip.textContent())!.trim();
    await service.admin(
      ['add', deviceCode, '--name', 'Demo Xtream', '--xtream', provider.url, '--user', 'demo', '--password-stdin', '--default'],
      'demo\n',
    );
    await page.click('[data-phase=empty] .btn:has-text("Reload")');
    await page.waitForSelector('[data-screen=home]', { timeout: 60000 });
    await toHome(page);

    await page.click('.photo-card >> nth=0');
    await page.waitForSelector('[data-screen=live]');
    await page.click('[data-screen=live] [data-action=guide]');
    await page.waitForSelector('[data-screen=guide] .guide-grid');
    await waitForProgrammes(page);
    expect(provider.hits('/xmltv.php')).toBeGreaterThan(0);

    // The line stands inside the programme on air, and a later programme lies to its right.
    const { live, future, now } = await firstRowBoxes(page);
    expect(now.x).toBeGreaterThanOrEqual(live.x);
    expect(now.x).toBeLessThanOrEqual(live.x + live.width);
    expect(future.x).toBeGreaterThan(live.x);
    expect(await page.locator('[data-screen=guide] .guide-slot').count()).toBeGreaterThan(2);
    expect(await page.getAttribute('[data-screen=guide] .guide-grid', 'data-has-guide')).toBe('true');

    // The focus starts on the first channel's programme on air; its details show.
    await page.focus('[data-screen=guide] .guide-grid');
    const liveTitle = (await page.textContent('[data-row="0"] .guide-cell[data-kind=live] .guide-title'))!;
    await page.waitForFunction((t) => document.querySelector('.guide-details-title')?.textContent === t, liveTitle, { timeout: 10000 });
    await page.screenshot({ path: join(ARTIFACTS, 'guide-en.png') });

    // Down one channel, Enter: the player opens on that channel.
    const channel = (await page.getAttribute('.guide-channel[data-row="1"]', 'title'))!;
    expect(channel).not.toBe('');
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('[data-row="1"] .guide-cell.focused[data-kind=live]', { timeout: 10000 });
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-screen=player]', { timeout: 20000 });
    await expect.poll(() => playerTitle(page), { timeout: 20000 }).toContain(channel);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-screen=player]', { state: 'detached', timeout: 10000 });
    await page.waitForSelector('[data-screen=guide]', { timeout: 10000 });
    expect(pageErrors).toEqual([]);
  });

  it("Enter on a past programme of a catch-up channel plays it through the provider's timeshift address", async () => {
    const page = app.page;
    // The second demo channel keeps 3 days of catch-up; the focus is still on its programme on air.
    await page.focus('[data-screen=guide] .guide-grid');
    await page.waitForSelector('[data-row="1"] .guide-cell.focused[data-kind=live]', { timeout: 10000 });
    await page.keyboard.press('ArrowLeft');
    const past = page.locator('[data-row="1"] .guide-cell.focused[data-kind=catchup]');
    await past.waitFor({ timeout: 10000 });
    const title = (await past.locator('.guide-title').textContent())!;
    expect(await page.textContent('.guide-details')).toContain(title);
    const before = provider.shapeRequests('/timeshift/').length;
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-screen=player]', { timeout: 20000 });
    await expect.poll(() => playerTitle(page), { timeout: 20000 }).toContain(title);
    await expect.poll(() => provider.shapeRequests('/timeshift/').length, { timeout: 20000 }).toBeGreaterThan(before);
    // The account's own address, minutes and start as the provider's zone gives them.
    expect(provider.shapeRequests('/timeshift/').at(-1)!.path).toMatch(
      /^\/timeshift\/demo\/demo\/\d+\/\d{4}-\d{2}-\d{2}:\d{2}-\d{2}\/\d+\.ts$/,
    );
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-screen=guide]', { timeout: 10000 });
    expect(pageErrors).toEqual([]);
  });

  it('runs right to left in Arabic, reached from Home', async () => {
    const page = app.page;
    await toHome(page);
    await page.click('[data-screen=home] .round');
    await page.click('[data-screen=settings] button[lang=ar]');
    await page.waitForFunction(() => document.documentElement.dir === 'rtl');
    await toHome(page);
    await page.click('[data-screen=home] [data-action=tv_guide]');
    await waitForProgrammes(page);
    expect(await page.textContent('[data-screen=guide] h1')).toBe('دليل البرامج');

    // Time runs from right to left: a later programme lies to the left, the
    // channel names stand at the right edge, and the line is still on air.
    const { live, future, now } = await firstRowBoxes(page);
    expect(future.x).toBeLessThan(live.x);
    expect(now.x).toBeGreaterThanOrEqual(live.x);
    expect(now.x).toBeLessThanOrEqual(live.x + live.width);
    const name = (await page.locator('.guide-channel[data-row="0"]').boundingBox())!;
    expect(name.x).toBeGreaterThan(live.x);
    await page.focus('[data-screen=guide] .guide-grid');
    await page.screenshot({ path: join(ARTIFACTS, 'guide-ar.png') });
    // The arrow pointing left moves forward in time.
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('[data-row="0"] .guide-cell.focused[data-kind=future]', { timeout: 10000 });
    expect(pageErrors).toEqual([]);
  });
});
