// The desktop app with an M3U playlist whose header names its guide
// (url-tvg): when the catalog is shown the page starts the host's guide from
// that address, and the Live TV preview's now/next comes from it, whether the
// page or the host (VELDRA_HOST_CATALOG=1) holds the catalog. The playlist is
// a plain M3U file (not an Xtream export), so no short guide exists to answer
// instead. A standalone playlist service and the fake provider on loopback.
import { rmSync } from 'node:fs';
import type { Page } from 'playwright-core-qt';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { startService, type RunningService } from '../testing/service-process';
import { startApp, startDisplay, type DesktopApp, type Display } from './harness';

let display: Display;
let provider: Provider;
let service: RunningService;

interface LiveStream {
  stream_id: number | string;
  name: string;
  epg_channel_id?: string;
}

/** Titles of the guide's programmes of one channel, entities decoded. */
function titlesOf(xmltv: string, channelId: string): Set<string> {
  const decode = (s: string) =>
    s
      .replace(/&lt;/g, '<')
      .replace(/&gt;/g, '>')
      .replace(/&quot;/g, '"')
      .replace(/&apos;/g, "'")
      .replace(/&amp;/g, '&');
  const titles = new Set<string>();
  const re = /<programme\b[^>]*\bchannel="([^"]*)"[^>]*>\s*<title[^>]*>([^<]*)<\/title>/g;
  for (let m = re.exec(xmltv); m; m = re.exec(xmltv)) if (decode(m[1]) === channelId) titles.add(decode(m[2]));
  return titles;
}

async function toHome(page: Page): Promise<void> {
  for (let i = 0; i < 6 && (await page.locator('[data-screen=home]').count()) === 0; i++) await page.keyboard.press('Escape');
  await page.waitForSelector('[data-screen=home]', { timeout: 5000 });
}

beforeAll(async () => {
  provider = await startProvider({});
  service = await startService(['--self-service', 'on']);
  display = await startDisplay();
}, 120000);

afterAll(async () => {
  await display?.close();
  await service?.dispose();
  await provider?.close();
});

describe.each([
  ['the page', '0'],
  ['the host', '1'],
])('the guide of an M3U playlist whose catalog %s holds', (_who, hostCatalog) => {
  let app: DesktopApp | undefined;
  afterAll(async () => {
    await app?.kill();
    if (app) rmSync(app.dataHome, { recursive: true, force: true });
  });

  it('shows now/next in the preview from the guide its header names', async () => {
    app = await startApp({ display, env: { VELDRA_SERVICE_URL: service.url, VELDRA_HOST_CATALOG: hostCatalog } });
    const pageErrors: string[] = [];
    app.page.on('pageerror', (e) => pageErrors.push(e.message));
    const page = app.page;
    const guideUrl = `${provider.url}/xmltv.php?username=demo&password=demo`;
    const xmltv = await (await fetch(guideUrl)).text();
    const streams = (await (
      await fetch(`${provider.url}/player_api.php?username=demo&password=demo&action=get_live_streams`)
    ).json()) as LiveStream[];
    // Channels the guide has programmes for, kept in the provider's order.
    const guided = streams.filter((s) => s.epg_channel_id && titlesOf(xmltv, s.epg_channel_id).size > 0).slice(0, 3);
    expect(guided.length).toBe(3);
    const lines = [`#EXTM3U url-tvg="${guideUrl}"`];
    for (const s of guided) {
      lines.push(`#EXTINF:-1 tvg-id="${s.epg_channel_id}" group-title="Guided",${s.name}`);
      lines.push(`${provider.url}/live/demo/demo/${s.stream_id}.m3u8`);
    }
    provider.setFile('guided.m3u', lines.join('\n') + '\n');

    const chip = await page.waitForSelector('[data-phase=empty] .chip', { timeout: 30000 });
    const deviceCode = (await chip.textContent())!.trim();
    await service.admin(['add', deviceCode, '--name', 'Guided M3U', '--m3u', `${provider.url}/files/guided.m3u`, '--default']);
    await page.click('[data-phase=empty] .btn:has-text("Reload")');
    await page.waitForSelector('[data-screen=home]', { timeout: 60000 });
    await toHome(page);
    await page.click('.photo-card >> nth=0');
    const first = page.locator('[data-screen=live] .list-row.channel').first();
    await first.waitFor({ timeout: 30000 });
    await first.click();

    // The guide is fetched in the background; the pane asks again on a new selection.
    const wanted = titlesOf(xmltv, guided[0].epg_channel_id!);
    const shown = async () => {
      const titles = await page.locator('.live-preview .epg-title').allTextContents();
      if (titles.length > 0) return titles;
      await page.locator('[data-screen=live] .list-row.channel').nth(1).click();
      await first.click();
      return titles;
    };
    await expect.poll(shown, { timeout: 60000, interval: 1500 }).not.toEqual([]);
    const titles = await page.locator('.live-preview .epg-title').allTextContents();
    expect(titles.length).toBe(2);
    for (const t of titles) expect(wanted.has(t), `${t} is one of the channel's guide titles`).toBe(true);
    expect(await page.locator('.live-preview .epg-label').allTextContents()).toEqual(['Now', 'Next']);
    expect(pageErrors).toEqual([]);
  }, 180000);
});
