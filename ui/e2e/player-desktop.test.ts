// The player screen in the real desktop app under Xvfb, with the real mpv, driven
// through the real screens (home → Live TV → channel; home → Movies → detail →
// Resume) against the fake provider. One M3U playlist mixes live HLS, live
// MPEG-TS with AAC and with AC-3 sound, a 150-second Matroska movie with AC-3
// sound, a 150-second MP4 with its index at the end, and an AVI.
// Screenshots: ui/e2e/artifacts/player-*.png.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { ARTIFACTS, startApp, startDisplay, waitFor, type DesktopApp, type Display } from './harness';
import {
  AC3,
  GROUPS,
  MIXED,
  MOVIES,
  executableWithoutMpv,
  expectPlaying,
  hostEvents,
  mpvProcesses,
  playerM3u,
  playerStatus,
  playerTitle,
  recordHostEvents,
  recordStatus,
  statusLog,
} from './player-kit';
import { movieResume, openLiveCategory, openMovie, playChannel, recents, seedDesktopPlaylist, storeMovieResume } from './seed';

const run = promisify(execFile);
const CODEC_MESSAGE = 'This device cannot play this video format.';
const RETRY_HINT = 'Retry: Enter';

let provider: Provider;
const dirs: string[] = [];
const tmp = (prefix: string) => {
  const d = mkdtempSync(join(tmpdir(), prefix));
  dirs.push(d);
  return d;
};

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  provider = await startProvider({ mediaDir: ensureMedia() });
  provider.setFile('player.m3u', playerM3u(provider.url));
}, 120_000);

afterAll(async () => {
  await provider?.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

const shot = (app: DesktopApp, name: string) => app.page.screenshot({ path: join(ARTIFACTS, `player-${name}.png`) });

/** The whole virtual screen (the app's window and mpv's), as a user sees it. */
async function screenShot(display: Display, name: string): Promise<void> {
  await run('ffmpeg', [
    '-hide_banner',
    '-loglevel',
    'error',
    '-y',
    '-f',
    'x11grab',
    '-video_size',
    '1920x1080',
    '-i',
    display.name,
    '-frames:v',
    '1',
    join(ARTIFACTS, `player-${name}.png`),
  ]);
}

/** The diagnostics panel's text, opened for the reading and closed again. */
async function panelText(app: DesktopApp, shotName?: string): Promise<string> {
  await app.page.keyboard.press('Control+Shift+D');
  const panel = app.page.locator('pre[aria-hidden=true]');
  await panel.waitFor();
  await app.page.waitForTimeout(1100);
  const text = (await panel.textContent()) ?? '';
  if (shotName) await shot(app, shotName);
  await app.page.keyboard.press('Control+Shift+D');
  await panel.waitFor({ state: 'detached' });
  return text;
}

const mediaLine = (panel: string) => panel.split('\n')[1] ?? '';

async function waitForTitle(app: DesktopApp, name: string): Promise<void> {
  await waitFor(`the player's title "${name}"`, async () => ((await playerTitle(app.page)).includes(name) ? true : undefined), 10000);
}

async function exitPlayer(app: DesktopApp): Promise<void> {
  await app.page.keyboard.press('Escape');
  await app.page.waitForSelector('[data-screen=player]', { state: 'detached', timeout: 10000 });
}

describe('player screen in the desktop app with mpv', () => {
  let display: Display;
  let app: DesktopApp;

  beforeAll(async () => {
    // A real window (x11 on the virtual screen) so that mpv can be closed as a user closes it; no sound device.
    const mpvHome = tmp('veldra-e2e-mpv-');
    writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=x11\nao=null\n');
    display = await startDisplay();
    app = await startApp({ display, env: { MPV_HOME: mpvHome } });
    await seedDesktopPlaylist(app, 'Player tests', { m3u: `${provider.url}/files/player.m3u` });
    await recordHostEvents(app.page);
    await recordStatus(app.page);
  }, 120_000);

  afterAll(async () => {
    await app?.kill();
    await display?.close();
  });

  it('plays a live HLS and a live MPEG-TS channel in the window: time advances, frames and sound decode', async () => {
    expect(await openLiveCategory(app.page, GROUPS.mixed)).toEqual(MIXED.map((e) => e.name));
    await playChannel(app.page, 'HLS One');
    await waitForTitle(app, 'HLS One');
    const hls = await expectPlaying(app.page, 1.5);
    expect(hls.src).toMatch(/^blob:/);
    expect(hls.audioBytes).toBeGreaterThan(0);
    await shot(app, 'live-hls');
    // The diagnostics line of an in-window channel: no probe, built-in engine, sound counted.
    expect(mediaLine(await panelText(app, 'diagnostics'))).toMatch(
      /^media: HLS One \| engine built-in \| file video \? audio \? \| sound decoded [1-9]\d* B$/,
    );

    await app.page.keyboard.press('ArrowDown');
    await waitForTitle(app, 'TS Two');
    const ts = await expectPlaying(app.page, 1);
    expect(ts.audioBytes).toBeGreaterThan(0);
    expect(provider.requests('/live/demo/demo/2.ts').length).toBeGreaterThanOrEqual(1);
    expect(await mpvProcesses(app)).toEqual([]);
  }, 120_000);

  it('zaps with the arrow keys through the listed channels and wraps at both ends', async () => {
    // Still on "TS Two" (index 1 of 4).
    const seen: string[] = [];
    for (const key of ['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'] as const) {
      await app.page.keyboard.press(key);
      await app.page.waitForTimeout(250);
      seen.push(await playerTitle(app.page));
    }
    expect(seen.map((t) => MIXED.find((e) => t.includes(e.name))?.name)).toEqual([
      'HLS One',
      'Drop Four',
      'HLS One',
      'TS Two',
      'HLS Three',
      'Drop Four',
    ]);
    // The last channel really plays, and every channel started entered the recents.
    await expectPlaying(app.page, 1);
    expect(provider.requests('/live/demo/demo/4.m3u8').length).toBeGreaterThanOrEqual(1);
    expect((await recents(app.page, 'live')).length).toBeGreaterThanOrEqual(4);
  }, 120_000);

  it('reconnects a live channel that the provider drops, 2 s later, and plays again', async () => {
    // On "Drop Four", playing.
    const path = MIXED[3].path;
    provider.setFaults([{ path, status: 503 }]);
    const since = Date.now();
    const shown = await waitFor(
      '"Reconnecting…"',
      async () => (await statusLog(app.page)).find((e) => e.at >= since && e.text === 'Reconnecting…')?.at,
      40000,
    );
    provider.setFaults([]);
    const next = await waitFor('the reconnection request', async () => provider.requests(path).find((r) => r.at > shown), 15000);
    // The runner shows "Reconnecting…" and tries again 2 s later (the new engine's first request
    // comes later still on a loaded machine).
    expect(next.at - shown).toBeGreaterThanOrEqual(1800);
    expect(next.at - shown).toBeLessThan(8000);
    await waitFor('the status to clear', async () => ((await playerStatus(app.page)) === '' ? true : undefined), 15000);
    await expectPlaying(app.page, 1);
    await exitPlayer(app);
  }, 90_000);

  it('probes an MP4 whose index is at the end with two requests and plays it in the window from its resume position', async () => {
    const id = await openMovie(app.page, MOVIES.mp4.name);
    await storeMovieResume(app.page, id, 40);
    // The detail screen reads the resume point when it opens.
    await app.page.keyboard.press('Escape');
    await openMovie(app.page, MOVIES.mp4.name);
    await app.page.click('text=Resume from 0:40');
    const s = await expectPlaying(app.page, 1);
    expect(s.time).toBeGreaterThanOrEqual(40);
    expect(s.time).toBeLessThan(60);
    expect(s.src).toBe(`${provider.url}${MOVIES.mp4.path}`);
    const ranges = provider.requests(MOVIES.mp4.path).map((r) => r.range);
    // The probe: the head, then the tail where the index is; then the element's own requests.
    expect(ranges[0]).toMatch(/^bytes=0-\d+$/);
    expect(ranges[1]).toMatch(/^bytes=(-[1-9]\d*|[1-9]\d*-\d*)$/);
    expect(mediaLine(await panelText(app))).toMatch(
      /^media: Long MP4 \| engine built-in \| file video h264 audio aac \| sound decoded [1-9]\d* B$/,
    );
    await shot(app, 'movie-mp4');
    await exitPlayer(app);
    // Leaving past 5 s stored the position and the recent entry.
    expect((await movieResume(app.page, id))!.pos).toBeGreaterThanOrEqual(40);
    expect(await recents(app.page, 'movie')).toContain(id);
  }, 120_000);

  it('hands a Matroska movie with AC-3 sound to mpv at its resume position; progress stores resume points; closing mpv closes the player', async () => {
    const id = await openMovie(app.page, MOVIES.mkv.name);
    await storeMovieResume(app.page, id, 40);
    await app.page.keyboard.press('Escape');
    await openMovie(app.page, MOVIES.mkv.name);
    const loadedBefore = (await hostEvents(app.page, 'mpv-file')).length;
    const clicked = Date.now();
    await app.page.click('text=Resume from 0:40');
    await app.page.waitForSelector('[data-screen=player]');
    const [mpv] = await waitFor(
      'mpv',
      async () => {
        const list = await mpvProcesses(app);
        return list.length ? list : undefined;
      },
      15000,
    );
    expect(mpv.args).toContain('--start=40');
    expect(mpv.args).toContain(`${provider.url}${MOVIES.mkv.path}`);
    await waitFor(
      'mpv "loaded"',
      async () =>
        (await hostEvents(app.page, 'mpv-file')).slice(loadedBefore).some((e) => e.payload.kind === 'loaded') ? true : undefined,
      15000,
    );
    // "Loading…" while probing, then the centre box names the movie while mpv plays it; the screen has the idle look.
    await waitFor('the name in the centre box', async () => ((await playerStatus(app.page)) === MOVIES.mkv.name ? true : undefined), 5000);
    const shown = (await statusLog(app.page))
      .filter((e) => e.at >= clicked)
      .map((e) => e.text)
      .filter((t) => t !== '');
    expect(shown).toEqual(['Loading…', MOVIES.mkv.name]);
    expect(await app.page.evaluate(() => document.querySelector('[data-screen=player]')!.classList.contains('idle'))).toBe(true);
    // Progress reports move the stored resume point on.
    const moved = await waitFor(
      'a stored resume point past 42 s',
      async () => {
        const p = await movieResume(app.page, id);
        return p && p.pos > 42 ? p : undefined;
      },
      20000,
    );
    expect(moved.dur).toBeCloseTo(150, 0);
    await shot(app, 'handover-screen');
    const panel = mediaLine(await panelText(app, 'handover-diagnostics'));
    expect(panel).toBe('media: Long Matroska | engine advanced (mpv) (ac3) | file video h264 audio ac3 | mpv audio ac3');
    await screenShot(display, 'handover');

    // The user closes mpv's window.
    const env = { ...process.env, DISPLAY: display.name };
    const { stdout: windows } = await run('xdotool', ['search', '--pid', String(mpv.pid)], { env });
    for (const w of windows.trim().split('\n').filter(Boolean))
      await run('wmctrl', ['-i', '-c', `0x${Number(w).toString(16)}`], { env }).catch(() => {});
    await app.page.waitForSelector('[data-screen=player]', { state: 'detached', timeout: 15000 });
    expect(await app.page.locator('[data-screen=detail]').count()).toBe(1);
    expect(await mpvProcesses(app)).toEqual([]);
    expect((await movieResume(app.page, id))!.pos).toBeGreaterThan(42);
    expect(await recents(app.page, 'movie')).toContain(id);
  }, 90_000);

  it('hands a live MPEG-TS channel with AC-3 sound to mpv, zaps inside the same mpv, and reloads the ended stream after 1 s', async () => {
    expect(await openLiveCategory(app.page, GROUPS.ac3)).toEqual(AC3.map((e) => e.name));
    const before = (await hostEvents(app.page)).length;
    await playChannel(app.page, AC3[0].name);
    const [mpv] = await waitFor(
      'mpv',
      async () => {
        const list = await mpvProcesses(app);
        return list.length ? list : undefined;
      },
      20000,
    );
    expect(mpv.args).toContain('--idle=yes');
    const loads = async () => (await hostEvents(app.page, 'mpv-file')).filter((e) => e.payload.kind === 'loaded').length;
    await waitFor('mpv "loaded"', async () => ((await loads()) > 0 ? true : undefined), 15000);
    await waitFor('the name in the centre box', async () => ((await playerStatus(app.page)) === AC3[0].name ? true : undefined), 5000);
    expect(mediaLine(await panelText(app, 'live-handover-diagnostics'))).toMatch(
      /^media: AC3 01 \| engine advanced \(mpv\) \(sound not decodable here \(ac-3\)\) \| file video \? audio \?( \| mpv audio ac3)?$/,
    );
    await waitFor(
      "mpv's audio codec in the panel",
      async () => (/ \| mpv audio ac3$/.test(mediaLine(await panelText(app))) ? true : undefined),
      10000,
    );

    // Arrow keys zap inside mpv: the title follows, mpv loads the next channel, no new process.
    for (const [n, name] of [
      [1, AC3[1].name],
      [2, AC3[2].name],
      [0, AC3[0].name],
    ] as const) {
      const loaded = await loads();
      await app.page.keyboard.press('ArrowDown');
      await waitForTitle(app, name);
      await waitFor(`mpv loading ${name}`, async () => ((await loads()) > loaded ? true : undefined), 10000);
      expect(provider.requests(AC3[n].path).length).toBeGreaterThanOrEqual(1);
    }
    expect((await mpvProcesses(app)).map((p) => p.pid)).toEqual([mpv.pid]);
    expect((await recents(app.page, 'live')).length).toBeGreaterThanOrEqual(3);
    await screenShot(display, 'live-handover');

    // The 12-second stream ends at the provider: mpv loads the same channel again 1 s later.
    const lastLoad = (await hostEvents(app.page, 'mpv-file')).filter((e) => e.payload.kind === 'loaded').pop()!;
    const eof = await waitFor(
      "the stream's end",
      async () => (await hostEvents(app.page, 'mpv-file')).find((e) => e.payload.kind === 'eof' && e.at > lastLoad.at),
      30000,
    );
    const requestsBefore = provider.requests(AC3[0].path).filter((r) => r.at <= eof.at).length;
    const again = await waitFor('the reload', async () => provider.requests(AC3[0].path).find((r) => r.at > eof.at), 10000);
    expect(again.at - eof.at).toBeGreaterThanOrEqual(900);
    expect(again.at - eof.at).toBeLessThan(2500);
    expect(requestsBefore).toBeGreaterThanOrEqual(1);
    expect((await mpvProcesses(app)).map((p) => p.pid)).toEqual([mpv.pid]);

    await exitPlayer(app);
    await waitFor('mpv to end', async () => ((await mpvProcesses(app)).length === 0 ? true : undefined), 10000);
  }, 120_000);
});

describe('player screen in the desktop app without mpv', () => {
  let display: Display;
  let app: DesktopApp;

  beforeAll(async () => {
    const exe = executableWithoutMpv();
    dirs.push(dirname(exe));
    display = await startDisplay();
    app = await startApp({ display, executable: exe });
    await seedDesktopPlaylist(app, 'Player tests', { m3u: `${provider.url}/files/player.m3u` });
    await recordStatus(app.page);
  }, 120_000);

  afterAll(async () => {
    await app?.kill();
    await display?.close();
  });

  it('shows the codec message with the retry hint for an AVI movie, and Enter retries it', async () => {
    expect(
      await app.page.evaluate(() =>
        (window as unknown as { veldraHost: { invoke(n: string): Promise<boolean> } }).veldraHost.invoke('mpv_available'),
      ),
    ).toBe(false);
    await openMovie(app.page, MOVIES.avi.name);
    await app.page.click('[data-screen=detail] .btn.primary');
    await app.page.waitForSelector('[data-screen=player]');
    await waitFor(
      'the codec message',
      async () => ((await playerStatus(app.page)) === `${CODEC_MESSAGE}\n\n${RETRY_HINT}` ? true : undefined),
      20000,
    );
    await shot(app, 'codec-error');
    // No external player: no "Loading…" (no probe) before the message.
    // Without mpv there is no probe: the element asked for the file itself, from its start.
    expect(provider.requests(MOVIES.avi.path).map((r) => r.range)).not.toContainEqual(expect.stringMatching(/^bytes=0-\d+$/));
    // "Loading…" stands until the first frame or, as here, the final message.
    expect((await statusLog(app.page)).map((e) => e.text).filter((t) => t !== '')).toEqual([
      'Loading…',
      `${CODEC_MESSAGE}\n\n${RETRY_HINT}`,
    ]);
    const before = (await statusLog(app.page)).length;
    await app.page.keyboard.press('Enter');
    const again = await waitFor(
      'the codec message again',
      async () => {
        const shown = (await statusLog(app.page))
          .slice(before)
          .map((e) => e.text)
          .filter((t) => t !== '');
        return shown[shown.length - 1] === `${CODEC_MESSAGE}\n\n${RETRY_HINT}` ? shown : undefined;
      },
      20000,
    );
    // The restart clears the box and shows "Loading…" (once per render of the new start) until the message.
    expect(again.slice(0, -1).length).toBeGreaterThan(0);
    expect(again.slice(0, -1).every((t) => t === 'Loading…')).toBe(true);
    await exitPlayer(app);
  }, 120_000);
});
