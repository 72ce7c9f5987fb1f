// Gives a fresh device a playlist and walks the real screens to a channel or a
// movie. Works on the desktop app (its embedded playlist service, reached through
// the service's admin command line on the app's data folder) and on the built
// page in Debian's Chromium (a service started by the test).
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page as ChromiumPage } from 'playwright-core';
import type { Page as QtPage } from 'playwright-core-qt';
import { REPO, waitFor, type DesktopApp } from './harness';

const run = promisify(execFile);
export const SERVICE_BINARY = join(REPO, 'build/service/veldra-service');

/** Either Playwright's page; both speak the same protocol. */
export type AnyPage = QtPage | ChromiumPage;
const qt = (page: AnyPage) => page as QtPage;

/** How a playlist reaches the provider, as the service's admin `add` takes it. */
export type PlaylistSource = { m3u: string } | { xtream: string; user: string; password: string };

/** The device code, once the page has registered its device with the playlist service. */
export function registeredDevice(page: AnyPage): Promise<string> {
  return waitFor(
    'the registered device',
    async () => {
      const raw = await qt(page).evaluate(() => localStorage.getItem('vld.identity.v1'));
      const rec = raw ? (JSON.parse(raw) as { code: string; registered: boolean }) : undefined;
      return rec?.registered ? rec.code : undefined;
    },
    60000,
  );
}

/** Runs the service's admin command line on the desktop app's embedded service; answers its output. */
export async function desktopAdmin(app: DesktopApp, args: string[]): Promise<string> {
  const data = join(app.dataHome, 'veldra-player/service');
  const { stdout } = await run(SERVICE_BINARY, [
    'admin',
    '--db',
    join(data, 'service.db'),
    '--key-file',
    join(data, 'service.key'),
    ...args,
  ]);
  return stdout;
}

/** The admin `add` arguments that make `source` the device's default playlist. */
export function addArguments(code: string, name: string, source: PlaylistSource): string[] {
  const how = 'm3u' in source ? ['--m3u', source.m3u] : ['--xtream', source.xtream, '--user', source.user, '--password', source.password];
  return ['add', code, '--name', name, ...how, '--default'];
}

/**
 * From the no-playlist screen: `add` gives the device its playlist (through the
 * service's admin command line), then Reload; waits for the home screen with the
 * catalog loaded. Answers the device code.
 */
export async function seedPlaylist(
  page: AnyPage,
  add: (args: string[]) => Promise<string>,
  name: string,
  source: PlaylistSource,
): Promise<string> {
  const p = qt(page);
  const code = await registeredDevice(page);
  await p.waitForSelector('[data-phase=empty]', { timeout: 30000 });
  await add(addArguments(code, name, source));
  await p.click('[data-phase=empty] .btn:has-text("Reload")');
  await p.waitForSelector('[data-screen=home]', { timeout: 30000 });
  await p.waitForSelector('.loading-overlay', { state: 'detached', timeout: 60000 });
  return code;
}

/** The desktop app's variant of `seedPlaylist`; a failure carries the app's own messages. */
export async function seedDesktopPlaylist(app: DesktopApp, name: string, source: PlaylistSource): Promise<string> {
  try {
    return await seedPlaylist(app.page, (args) => desktopAdmin(app, args), name, source);
  } catch (e) {
    const own = app
      .stderr()
      .split('\n')
      .filter((l) => /veldra|VELDRA|\[page/.test(l))
      .slice(-20)
      .join('\n');
    throw new Error(`${(e as Error).message}\napp messages:\n${own}`);
  }
}

/** Presses Escape until the home screen shows (closes a player first). */
export async function goHome(page: AnyPage): Promise<void> {
  const p = qt(page);
  for (let i = 0; i < 8 && (await p.locator('[data-screen=home]').count()) === 0; i++) {
    await p.keyboard.press('Escape');
    await p.waitForTimeout(150);
  }
  await p.waitForSelector('[data-screen=home]', { timeout: 5000 });
}

/** Home → Live TV → the category named `category`; answers the channel names as listed. */
export async function openLiveCategory(page: AnyPage, category: string): Promise<string[]> {
  const p = qt(page);
  await goHome(page);
  await p.click('.photo-card >> nth=0');
  await p.click(`[data-screen=live] .list-row[data-cat][title="${category}"]`);
  await p.waitForFunction(
    (c) => document.querySelector('[data-screen=live] .list-row.selected[data-cat]')?.getAttribute('title') === c,
    category,
  );
  return p.locator('[data-screen=live] .list-row.channel').evaluateAll((rows) => rows.map((r) => r.getAttribute('title') ?? ''));
}

/** Opens the player on the listed channel named `name` (a double click on its row). */
export async function playChannel(page: AnyPage, name: string): Promise<void> {
  const p = qt(page);
  await p.dblclick(`[data-screen=live] .list-row.channel[title="${name}"]`);
  await p.waitForSelector('[data-screen=player]', { timeout: 10000 });
}

/** Home → Movies → the movie named `name`: its detail screen. Answers the movie's item id. */
export async function openMovie(page: AnyPage, name: string): Promise<string> {
  const p = qt(page);
  await goHome(page);
  await p.click('.photo-card >> nth=1');
  const poster = p.locator(`[data-screen=browse-movie] .poster[title="${name}"]`);
  await poster.waitFor({ timeout: 10000 });
  const id = (await poster.getAttribute('data-id'))!;
  await poster.click();
  await p.waitForSelector('[data-screen=detail]');
  return id;
}

/** The active playlist's id, as the page stores it. */
export function activePlaylistId(page: AnyPage): Promise<string> {
  return qt(page).evaluate(() =>
    String((JSON.parse(localStorage.getItem('vld.prefs.v1') ?? '{}') as { activePlaylistId?: unknown }).activePlaylistId ?? ''),
  );
}

/** Stores a movie's resume point in the page's local storage (`dur` 0: unknown length). */
export async function storeMovieResume(page: AnyPage, movieId: string, pos: number, dur = 0): Promise<void> {
  const playlist = await activePlaylistId(page);
  await qt(page).evaluate(
    ([pl, id, p, d]) => {
      const key = `vld.resume.${pl}`;
      const map = JSON.parse(localStorage.getItem(key) ?? '{}') as Record<string, unknown>;
      map[`movie|${id}`] = { pos: p, dur: d, at: Date.now() };
      localStorage.setItem(key, JSON.stringify(map));
    },
    [playlist, movieId, pos, dur] as const,
  );
}

/** A movie's stored resume point, or null. */
export async function movieResume(page: AnyPage, movieId: string): Promise<{ pos: number; dur: number } | null> {
  const playlist = await activePlaylistId(page);
  return qt(page).evaluate(
    ([pl, id]) => {
      const map = JSON.parse(localStorage.getItem(`vld.resume.${pl}`) ?? '{}') as Record<string, { pos: number; dur: number }>;
      return map[`movie|${id}`] ?? null;
    },
    [playlist, movieId] as const,
  );
}

/** The ids stored as recently watched under `kind` ("live", "movie", "series") of the active playlist. */
export async function recents(page: AnyPage, kind: string): Promise<string[]> {
  const playlist = await activePlaylistId(page);
  return qt(page).evaluate(
    ([pl, k]) => {
      const raw = JSON.parse(localStorage.getItem(`vld.recent.${pl}.${k}`) ?? '[]') as unknown;
      return Array.isArray(raw) ? raw.filter((e): e is string => typeof e === 'string') : [];
    },
    [playlist, kind] as const,
  );
}
