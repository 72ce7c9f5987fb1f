// Keyboard and screen-reader checks on the real desktop app under Xvfb: axe-core
// (from node_modules, evaluated in the app's page over the debugging protocol)
// on the main screen states, and a walk through the product by keyboard alone
// that prints how many keys each step took. The provider serves a 300-channel
// Xtream account and a PIN-protected one; the app's embedded service gets them
// through its admin command line.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import type { Page } from 'playwright-core-qt';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { PLAYER, startApp, startDisplay, type DesktopApp, type Display } from './harness';
import { SERVICE_BINARY, goHome, seedDesktopPlaylist } from './seed';

const CHANNELS = 300;
const PIN = '1357';
/** The executable under test; another build may be named to compare its findings. */
const EXECUTABLE = process.env.VELDRA_A11Y_PLAYER || PLAYER;
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let display: Display;
let provider: Provider;
let app: DesktopApp;
let page: Page;
let deviceCode = '';

/** The embedded service's admin command line, with `input` on its standard input. */
function admin(args: string[], input = ''): Promise<string> {
  const data = join(app.dataHome, 'veldra-player/service');
  return new Promise((resolve, reject) => {
    const child = execFile(
      SERVICE_BINARY,
      ['admin', '--db', join(data, 'service.db'), '--key-file', join(data, 'service.key'), ...args],
      (err, stdout, stderr) => (err ? reject(new Error(`admin ${args[0]}: ${stderr || err.message}`)) : resolve(stdout)),
    );
    child.stdin!.end(input);
  });
}

interface Finding {
  id: string;
  impact: string;
  nodes: number;
}

/** Runs axe on the page as it stands; answers its violations. */
async function axe(): Promise<{ violations: Finding[]; passed: number }> {
  await page.waitForTimeout(300);
  const loaded = await page.evaluate(() => typeof (window as unknown as { axe?: unknown }).axe === 'object');
  if (!loaded) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    type Rule = { id: string; impact: string | null; nodes: unknown[] };
    const engine = (window as unknown as { axe: { run: (ctx: Document, opts: object) => Promise<{ violations: Rule[]; passes: Rule[] }> } })
      .axe;
    const result = await engine.run(document, { resultTypes: ['violations'] });
    return {
      violations: result.violations.map((v) => ({ id: v.id, impact: v.impact ?? 'none', nodes: v.nodes.length })),
      passed: result.passes.length,
    };
  });
}

const KEYS: Record<string, number> = {};
/** Presses `key` (`times` times) and counts the presses under `step`. */
async function press(step: string, key: string, times = 1): Promise<void> {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    KEYS[step] = (KEYS[step] ?? 0) + 1;
  }
}

/** Presses Tab (or `key`) until the focused element matches `selector` (at most `max` presses). */
async function tabTo(step: string, selector: string, max = 30, key = 'Tab'): Promise<void> {
  for (let i = 0; i <= max; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    if (i < max) await press(step, key);
  }
  const at = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 160) ?? 'nothing');
  throw new Error(`${step}: ${max} Tab presses did not reach ${selector}; the focus is on ${at}`);
}

const focusedMatches = (selector: string) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);

beforeAll(async () => {
  provider = await startProvider({
    mediaDir: ensureMedia(),
    accounts: [
      {
        username: 'big',
        password: 'big',
        status: 'Active',
        auth: 1,
        expDate: '1893456000',
        allowedOutputFormats: ['m3u8', 'ts'],
        catalog: { seed: 4, live: CHANNELS, movies: 40, series: 6 },
      },
      {
        username: 'family',
        password: 'family',
        status: 'Active',
        auth: 1,
        allowedOutputFormats: ['m3u8', 'ts'],
        catalog: { seed: 9, live: 20, movies: 5, series: 2 },
      },
    ],
  });
  display = await startDisplay();
  app = await startApp({ display, executable: EXECUTABLE });
  page = app.page;
  await page.setViewportSize({ width: 1280, height: 760 }).catch(() => {});
  deviceCode = await seedDesktopPlaylist(app, 'Big', { xtream: provider.url, user: 'big', password: 'big' });
  await admin(
    ['add', deviceCode, '--name', 'Family', '--xtream', provider.url, '--user', 'family', '--password-stdin', '--pin-stdin'],
    `family\n${PIN}\n`,
  );
  await admin(['self-service', deviceCode, 'on']);
  // A fresh start picks up the second playlist and the self-service switch.
  await page.reload();
  await page.waitForSelector('[data-screen=home]', { timeout: 30000 });
  await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
}, 240000);

afterAll(async () => {
  await app?.kill();
  await display?.close();
  await provider?.close();
});

describe('axe on the main screen states', () => {
  it('finds nothing serious or critical and no content outside landmarks', async () => {
    const states: Array<[string, () => Promise<void>]> = [
      ['home', async () => goHome(page)],
      [
        'live tv with the preview',
        async () => {
          await goHome(page);
          await page.click('.photo-card >> nth=0');
          await page.click('[data-screen=live] .list-row.channel >> nth=0');
          await page.waitForSelector('[data-screen=live] .epg-entry', { timeout: 15000 }).catch(() => {});
        },
      ],
      [
        'player',
        async () => {
          await page.click('[data-screen=live] .list-row.channel >> nth=0');
          await page.waitForSelector('[data-screen=player]', { timeout: 10000 });
        },
      ],
      [
        'movies grid',
        async () => {
          await goHome(page);
          await page.click('.photo-card >> nth=1');
          await page.waitForSelector('[data-screen=browse-movie] .poster');
        },
      ],
      [
        'movie detail',
        async () => {
          await page.locator('[data-screen=browse-movie] .poster').first().dispatchEvent('click');
          await page.waitForSelector('[data-screen=detail]');
        },
      ],
      [
        'series grid',
        async () => {
          await goHome(page);
          await page.click('.photo-card >> nth=2');
          await page.waitForSelector('[data-screen=browse-series] .poster');
        },
      ],
      [
        'series detail',
        async () => {
          // The grid may still be settling its columns; the click need not wait for that.
          await page.locator('[data-screen=browse-series] .poster').first().dispatchEvent('click');
          await page.waitForSelector('[data-screen=detail] .seasons button', { timeout: 15000 });
        },
      ],
      ...(['language', 'player', 'app', 'privacy'] as const).map((id): [string, () => Promise<void>] => [
        `settings: ${id}`,
        async () => {
          if ((await page.locator('[data-screen=settings]').count()) === 0) {
            await goHome(page);
            await page.click('button.round[aria-label=Settings]');
          }
          await page.click(`.set-nav [data-page=${id}]`);
        },
      ]),
      [
        'playlists',
        async () => {
          await goHome(page);
          await page.click('.playlist-pill');
          await page.waitForSelector('[data-screen=playlists]');
        },
      ],
      [
        'add playlist with errors',
        async () => {
          await page.click('[data-screen=playlists] .btn:has-text("Add Playlist")', { timeout: 15000 });
          await page.click('[data-screen=add] button[type=submit]');
          await page.waitForSelector('[data-screen=add] .field-err[data-field]');
        },
      ],
      [
        'PIN dialog with a wrong PIN',
        async () => {
          await goHome(page);
          await page.click('.playlist-pill');
          await page.click('[data-screen=playlists] .pl-row:has-text("Family")');
          await page.fill('input.pin', '0000');
          await page.keyboard.press('Enter');
          await page.waitForSelector('.pin-err', { timeout: 15000 });
          // Tab cycles inside the dialog: the screen behind it is inert.
          for (let i = 0; i < 6; i++) {
            await page.keyboard.press('Tab');
            expect(
              await page.evaluate(() => document.querySelector('.pin-card')?.contains(document.activeElement) ?? false),
              `Tab ${i + 1}`,
            ).toBe(true);
          }
        },
      ],
      [
        'arabic home',
        async () => {
          await page.click('.pin-actions .btn >> nth=0');
          await goHome(page);
          await page.click('button.round[aria-label=Settings]');
          await page.click('.set-nav [data-page=language]');
          await page.click('.opt[lang=ar]');
          await page.waitForFunction(() => document.documentElement.lang === 'ar');
          await goHome(page);
        },
      ],
    ];
    const found: Array<[string, Finding[]]> = [];
    for (const [name, reach] of states) {
      await reach();
      const { violations, passed } = await axe();
      // A run that checked nothing would pass anything.
      expect(passed, name).toBeGreaterThan(10);
      found.push([name, violations]);
    }
    // Back to English and to the open playlist for the walk (the PIN step left
    // the protected one chosen, which asks again on every start).
    await page.click('.playlist-pill');
    await page.click('[data-screen=playlists] .pl-row:has-text("Big")');
    await page.waitForSelector('[data-screen=home]');
    await page.evaluate(() => {
      const prefs = JSON.parse(localStorage.getItem('vld.prefs.v1') ?? '{}') as Record<string, unknown>;
      localStorage.setItem('vld.prefs.v1', JSON.stringify({ ...prefs, language: null }));
    });

    const byRule = new Map<string, { impact: string; nodes: number; states: number }>();
    for (const [, list] of found) {
      for (const f of list) {
        const r = byRule.get(f.id) ?? { impact: f.impact, nodes: 0, states: 0 };
        r.nodes += f.nodes;
        r.states += 1;
        byRule.set(f.id, r);
      }
    }
    console.log(`axe on ${found.length} states (${EXECUTABLE}):`);
    for (const [id, r] of [...byRule].sort())
      console.log(`  ${id.padEnd(28)} ${r.impact.padEnd(9)} ${String(r.nodes).padStart(4)} nodes on ${r.states} states`);
    for (const [name, list] of found) console.log(`  ${name}: ${list.map((f) => `${f.id}(${f.impact}, ${f.nodes})`).join(' ') || 'none'}`);

    const blocking = found.flatMap(([name, list]) =>
      list
        .filter((f) => f.impact === 'serious' || f.impact === 'critical' || f.id === 'region')
        .map((f) => `${name}: ${f.id} (${f.impact}, ${f.nodes} nodes)`),
    );
    expect(blocking).toEqual([]);
  }, 300000);
});

describe('by keyboard alone', () => {
  it('walks Home, Live TV, a channel, the player, Movies, a movie, Settings and the language', async () => {
    await page.reload();
    await page.waitForSelector('[data-screen=home]', { timeout: 30000 });
    await page.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
    await page.waitForFunction(() => document.documentElement.lang === 'en');

    await tabTo('home → live tv', '.photo-card:nth-child(1)');
    await press('home → live tv', 'Enter');
    await page.waitForSelector('[data-screen=live] .list-row.channel');

    await tabTo('live tv → a channel', '[data-screen=live] .list-row.channel');
    // The list holds one Tab stop; End reaches its last channel.
    await press('channel list → its end', 'End');
    const last = await page.evaluate(() => document.activeElement?.closest('[data-index]')?.getAttribute('data-index'));
    expect(Number(last)).toBe(CHANNELS - 1);
    await press('channel list → its end', 'Home');
    await press('a channel → play', 'Enter');
    await press('a channel → play', 'Enter');
    await page.waitForSelector('[data-screen=player]', { timeout: 10000 });
    expect(await page.evaluate(() => document.querySelector('[data-screen=player]')!.contains(document.activeElement))).toBe(true);

    await tabTo('player → exit', '[data-screen=player] button[aria-label=Exit]', 12);
    await press('player → exit', 'Enter');
    await page.waitForSelector('[data-screen=player]', { state: 'detached' });
    expect(await focusedMatches('[data-screen=live] .list-row.channel')).toBe(true);

    await press('live tv → home', 'Escape');
    await page.waitForSelector('[data-screen=home]');
    await tabTo('home → movies', '.photo-card:nth-child(2)');
    await press('home → movies', 'Enter');
    await page.waitForSelector('[data-screen=browse-movie] .poster');
    await tabTo('movies → a movie', '[data-screen=browse-movie] .poster');
    await press('movies → a movie', 'Enter');
    await page.waitForSelector('[data-screen=detail]');
    await tabTo('a movie → play', '[data-screen=detail] .btn.primary');
    await press('a movie → play', 'Enter');
    await page.waitForSelector('[data-screen=player]', { timeout: 10000 });
    await press('player → back', 'Escape');
    await page.waitForSelector('[data-screen=player]', { state: 'detached' });
    expect(await focusedMatches('[data-screen=detail] .btn.primary')).toBe(true);
    await press('back → home', 'Escape', 2);
    await page.waitForSelector('[data-screen=home]');

    // The settings button sits in the header, before the cards that hold the focus.
    await tabTo('home → settings', 'button.round[aria-label=Settings]', 30, 'Shift+Tab');
    await press('home → settings', 'Enter');
    await page.waitForSelector('[data-screen=settings]');
    await tabTo('settings → arabic', '.opt[lang=ar]');
    await press('settings → arabic', 'Enter');
    await page.waitForFunction(() => document.documentElement.lang === 'ar' && document.documentElement.dir === 'rtl');
    await tabTo('arabic → english', '.opt[lang=en]', 40, 'Shift+Tab');
    await press('arabic → english', 'Enter');
    await page.waitForFunction(() => document.documentElement.lang === 'en');

    console.log('keystrokes by step:');
    for (const [step, n] of Object.entries(KEYS)) console.log(`  ${step.padEnd(26)} ${n}`);
    expect(KEYS['channel list → its end']).toBe(2);
  }, 180000);
});
