// Streams that used to leave the user in front of a silent black screen, played
// in the real desktop app under Xvfb with the real mpv against the fake
// provider: live HEVC over HLS and over MPEG-TS (handed to mpv), a live
// ".m3u8" that answers a web page and a live ".ts" that never answers (the
// "not available" message after the first-frame limit), and the audio and
// subtitle choice of a two-rendition HLS and a two-track Matroska movie.
// Requests are counted at the provider; the web view's are told from mpv's by
// their fetch metadata. Screenshots: ui/e2e/artifacts/shapes-*.png.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider, type ShapeRequest } from '../../devtools/provider/server';
import { ARTIFACTS, startApp, startDisplay, waitFor, type DesktopApp, type Display } from './harness';
import { expectPlaying, hostEvents, mpvProcesses, playerStatus, recordHostEvents, recordStatus, statusLog } from './player-kit';
import { openLiveCategory, openMovie, playChannel, seedDesktopPlaylist } from './seed';

const UNAVAILABLE = 'This stream is not available right now.\n\nRetry: Enter';
/** The first-frame limit for live channels set in the app's settings for this suite, ms. */
const LIVE_LIMIT_MS = 6000;

const CHANNELS = {
  hevcHls: { name: 'HEVC HLS', path: '/live/hevc/hevc/1.m3u8' },
  hevcTs: { name: 'HEVC TS', path: '/live/hevc/hevc/2.ts' },
  html: { name: 'Web Page', path: '/live/faulty/faulty/1.m3u8' },
  silent: { name: 'Silent', path: '/live/faulty/faulty/2.ts' },
  multiA: { name: 'Multi A', path: '/live/multi/multi/1.m3u8' },
  multiB: { name: 'Multi B', path: '/live/multi/multi/2.m3u8' },
};
const TRACKS_MOVIE = { name: 'Two Tracks', path: '/movie/multi/multi/1.mkv' };
const GROUPS = { hevc: 'HEVC', broken: 'Broken', multi: 'Multi', films: 'Films' };

function m3u(base: string): string {
  const lines = ['#EXTM3U'];
  const add = (group: string, e: { name: string; path: string }) =>
    lines.push(`#EXTINF:-1 group-title="${group}",${e.name}`, `${base}${e.path}`);
  add(GROUPS.hevc, CHANNELS.hevcHls);
  add(GROUPS.hevc, CHANNELS.hevcTs);
  add(GROUPS.broken, CHANNELS.html);
  add(GROUPS.broken, CHANNELS.silent);
  add(GROUPS.multi, CHANNELS.multiA);
  add(GROUPS.multi, CHANNELS.multiB);
  add(GROUPS.films, TRACKS_MOVIE);
  return lines.join('\n') + '\n';
}

/** Requests the app's web view made (mpv gets the same User-Agent but sends no fetch metadata). */
const fromApp = (list: ShapeRequest[]) => list.filter((r) => r.fromPage);

let provider: Provider;
let display: Display;
let app: DesktopApp;
const dirs: string[] = [];

beforeAll(async () => {
  provider = await startProvider({ mediaDir: ensureMedia() });
  provider.setFile('shapes.m3u', m3u(provider.url));
  const mpvHome = mkdtempSync(join(tmpdir(), 'veldra-e2e-mpv-'));
  dirs.push(mpvHome);
  writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=x11\nao=null\n');
  display = await startDisplay();
  app = await startApp({ display, env: { MPV_HOME: mpvHome } });
  await seedDesktopPlaylist(app, 'Stream shapes', { m3u: `${provider.url}/files/shapes.m3u` });
  await app.page.evaluate((ms) => localStorage.setItem('vld.playback.v1', JSON.stringify({ firstFrameLiveMs: ms })), LIVE_LIMIT_MS);
  await recordHostEvents(app.page);
  await recordStatus(app.page);
}, 180_000);

afterAll(async () => {
  await app?.kill();
  await display?.close();
  await provider?.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

const shot = (name: string) => app.page.screenshot({ path: join(ARTIFACTS, `shapes-${name}.png`) });

async function exitPlayer(): Promise<void> {
  await app.page.keyboard.press('Escape');
  await app.page.waitForSelector('[data-screen=player]', { state: 'detached', timeout: 10000 });
  await waitFor('mpv to end', async () => ((await mpvProcesses(app)).length === 0 ? true : undefined), 10000);
}

/** Plays `channel` and waits for mpv's "loaded"; answers ms from the double click to it. */
async function handedToMpv(channel: { name: string }): Promise<{ ms: number; at: number }> {
  const loadedBefore = (await hostEvents(app.page, 'mpv-file')).filter((e) => e.payload.kind === 'loaded').length;
  const clicked = Date.now();
  await playChannel(app.page, channel.name);
  const loaded = await waitFor(
    'mpv "loaded"',
    async () => (await hostEvents(app.page, 'mpv-file')).filter((e) => e.payload.kind === 'loaded')[loadedBefore],
    20000,
  );
  return { ms: loaded.at - clicked, at: loaded.at };
}

describe('live HEVC in the desktop app', () => {
  it('HLS: the web view refuses the codec, the channel goes to mpv before the first-frame limit, and the app stops asking', async () => {
    await openLiveCategory(app.page, GROUPS.hevc);
    const since = Date.now();
    const { ms, at } = await handedToMpv(CHANNELS.hevcHls);
    console.log(`HEVC HLS: double click → mpv loaded ${ms} ms`);
    // The refusal path, not the first-frame limit, hands it over.
    expect(ms).toBeLessThan(LIVE_LIMIT_MS);
    const [mpv] = await mpvProcesses(app);
    expect(mpv.args).toContain(`${provider.url}${CHANNELS.hevcHls.path}`);
    await waitFor(
      'the name in the centre box',
      async () => ((await playerStatus(app.page)) === CHANNELS.hevcHls.name ? true : undefined),
      5000,
    );
    await shot('hevc-hls');
    // Ten more seconds of mpv playing: the app made a handful of requests before the
    // hand-over (playlist, a segment or two) and none afterwards; mpv asks on its own.
    await app.page.waitForTimeout(10_000);
    const app_ = fromApp([...provider.shapeRequests('/live/hevc/'), ...provider.shapeRequests('/media/hlshevc/')]).filter(
      (r) => r.at >= since,
    );
    console.log(`HEVC HLS: app requests ${app_.length}: ${app_.map((r) => r.path.split('/').pop()).join(' ')}`);
    expect(app_.length).toBeGreaterThan(0);
    expect(app_.length).toBeLessThanOrEqual(8);
    expect(app_.filter((r) => r.at > at)).toEqual([]);
    expect(provider.shapeRequests('/media/hlshevc/').length - app_.filter((r) => r.path.startsWith('/media/')).length).toBeGreaterThan(0);
    await exitPlayer();
  }, 120_000);

  it('MPEG-TS: the demuxer names HEVC, the channel goes to mpv, and the app opened the stream once', async () => {
    await openLiveCategory(app.page, GROUPS.hevc);
    const since = Date.now();
    const { ms, at } = await handedToMpv(CHANNELS.hevcTs);
    console.log(`HEVC TS: double click → mpv loaded ${ms} ms`);
    expect(ms).toBeLessThan(LIVE_LIMIT_MS);
    await app.page.waitForTimeout(5000);
    const app_ = fromApp(provider.shapeRequests(CHANNELS.hevcTs.path)).filter((r) => r.at >= since);
    // The preview pane (first click) and the player each open it once at most.
    expect(app_.length).toBeGreaterThanOrEqual(1);
    expect(app_.length).toBeLessThanOrEqual(2);
    expect(app_.filter((r) => r.at > at)).toEqual([]);
    await exitPlayer();
  }, 120_000);
});

describe('live addresses that never deliver', () => {
  it.each([
    ['a web page on a .m3u8', CHANNELS.html],
    ['a .ts that never answers', CHANNELS.silent],
  ])(
    '%s: "Loading…", then "not available" once the first-frame limit has passed; no mpv',
    async (_name, channel) => {
      await openLiveCategory(app.page, GROUPS.broken);
      const since = Date.now();
      await playChannel(app.page, channel.name);
      const shown = await waitFor(
        '"not available"',
        async () => (await statusLog(app.page)).find((e) => e.at >= since && e.text === UNAVAILABLE),
        LIVE_LIMIT_MS * 3 + 10_000,
      ).catch(async (e: Error) => {
        throw new Error(
          `${e.message}; statuses: ${JSON.stringify((await statusLog(app.page)).filter((s) => s.at >= since).map((s) => s.text))}`,
        );
      });
      const seen = (await statusLog(app.page)).filter((e) => e.at >= since && e.text !== '');
      // "Loading…" first and the message last; in between only the runner's own reconnections
      // (a web page ends each MPEG-TS attempt early), all within the one limit.
      const texts = seen.map((e) => e.text);
      expect(texts[0]).toBe('Loading…');
      expect(texts[texts.length - 1]).toBe(UNAVAILABLE);
      expect(texts.slice(1, -1).every((t) => t === 'Reconnecting…')).toBe(true);
      // Not before the limit: the message comes from the watchdog of the last engine.
      expect(shown.at - seen[0].at).toBeGreaterThanOrEqual(LIVE_LIMIT_MS - 500);
      console.log(
        `${channel.name}: "Loading…" → "not available" ${shown.at - seen[0].at} ms, ${provider.shapeRequests(channel.path).length} requests`,
      );
      expect(await mpvProcesses(app)).toEqual([]);
      await shot(channel === CHANNELS.html ? 'html-answer' : 'silent');
      // The message stays; no reconnection loop asks the server again.
      const count = provider.shapeRequests(channel.path).length;
      await app.page.waitForTimeout(4000);
      expect(provider.shapeRequests(channel.path).length).toBe(count);
      expect(await playerStatus(app.page)).toBe(UNAVAILABLE);
      await app.page.keyboard.press('Escape');
      await app.page.waitForSelector('[data-screen=player]', { state: 'detached', timeout: 10000 });
    },
    120_000,
  );
});

/** The names of the options in the open track menu's group `kind`, the checked one marked with "*". */
function menuOptions(kind: 'audio' | 'subtitles'): Promise<string[]> {
  return app.page.evaluate(
    (k) =>
      [...document.querySelectorAll(`.player-tracks-group[data-kind=${k}] [role=menuitemradio]`)].map(
        (b) => `${b.textContent}${b.getAttribute('aria-checked') === 'true' ? '*' : ''}`,
      ),
    kind,
  );
}

async function openTrackMenu(): Promise<void> {
  const button = app.page.locator('[data-screen=player] button[data-action=tracks]');
  await button.waitFor({ timeout: 20000 });
  if ((await button.getAttribute('aria-expanded')) !== 'true') await button.click();
  await app.page.waitForSelector('.player-tracks');
}

describe('audio and subtitle choice', () => {
  it('two-rendition HLS: the menu lists both, switching loads the other rendition, and the language carries to the next channel', async () => {
    await app.page.evaluate(() => localStorage.setItem('vld.playback.v1', JSON.stringify({ firstFrameLiveMs: 6000 })));
    await openLiveCategory(app.page, GROUPS.multi);
    await playChannel(app.page, CHANNELS.multiA.name);
    await expectPlaying(app.page, 1);
    await openTrackMenu();
    expect(await menuOptions('audio')).toEqual(['English*', 'Deutsch']);
    expect(await menuOptions('subtitles')).toEqual(['Off*', 'English']);
    const switched = Date.now();
    await app.page.click('.player-tracks-group[data-kind=audio] >> text=Deutsch');
    await waitFor(
      "the German rendition's segments",
      async () => (fromApp(provider.shapeRequests('/media/hlsmulti/sDeutsch_')).some((r) => r.at >= switched) ? true : undefined),
      15000,
    );
    await app.page.click('.player-tracks-group[data-kind=subtitles] >> text=English');
    await waitFor('the menu to follow', async () => ((await menuOptions('audio'))[1] === 'Deutsch*' ? true : undefined), 10000);
    expect(await menuOptions('subtitles')).toEqual(['Off', 'English*']);
    // Sound keeps being decoded from the German rendition; the subtitles are showing.
    await expectPlaying(app.page, 1);
    expect(
      await app.page.evaluate(() =>
        [...(document.querySelector('[data-screen=player] video') as HTMLVideoElement).textTracks].some((t) => t.mode === 'showing'),
      ),
    ).toBe(true);
    await shot('hls-tracks');

    // The next channel starts with the remembered German audio and English subtitles.
    const zapped = Date.now();
    await app.page.keyboard.press('ArrowDown');
    await waitFor(
      'the German rendition on the next channel',
      async () => (fromApp(provider.shapeRequests('/media/hlsmulti/pDeutsch')).some((r) => r.at >= zapped) ? true : undefined),
      15000,
    );
    await openTrackMenu();
    await waitFor('German checked', async () => ((await menuOptions('audio')).join() === 'English,Deutsch*' ? true : undefined), 10000);
    expect(await menuOptions('subtitles')).toEqual(['Off', 'English*']);
    expect(await app.page.evaluate(() => JSON.parse(localStorage.getItem('vld.playback.v1') ?? '{}'))).toMatchObject({
      audioLang: 'de',
      subtitleLang: 'en',
    });
    await app.page.keyboard.press('Escape');
    await app.page.waitForSelector('[data-screen=player]', { state: 'detached', timeout: 10000 });
  }, 120_000);

  it('two-track Matroska: the choice goes to mpv at the position reached, where # switches the decoded audio track', async () => {
    await openMovie(app.page, TRACKS_MOVIE.name);
    await app.page.click('[data-screen=detail] .btn.primary');
    await app.page.waitForSelector('[data-screen=player]');
    await openTrackMenu();
    const progress = async () => (await hostEvents(app.page, 'mpv-progress')).map((e) => e.payload);
    const before = (await progress()).length;
    if (await app.page.locator('.player-tracks >> text=Open in the advanced player').count()) {
      // The window plays it but cannot switch its tracks: hand it to mpv where it is.
      await expectPlaying(app.page, 2);
      await app.page.click('.player-tracks >> text=Open in the advanced player');
    }
    const [mpv] = await waitFor(
      'mpv',
      async () => {
        const list = await mpvProcesses(app);
        return list.length ? list : undefined;
      },
      20000,
    );
    expect(mpv.args).toContain(`${provider.url}${TRACKS_MOVIE.path}`);
    await app.page.waitForSelector('.player-tracks-keys');
    expect(await app.page.locator('.player-tracks').innerText()).toContain('Audio track: #');
    const first = await waitFor('mpv decoding AAC', async () => (await progress()).slice(before).find((p) => p.audio === 'aac'), 20000);
    expect(first.pos).toBeGreaterThanOrEqual(0);
    await app.page.keyboard.press('#');
    const other = await waitFor(
      'mpv decoding the second track',
      async () => (await progress()).slice(before).find((p) => typeof p.audio === 'string' && /mp3/.test(p.audio)),
      15000,
    );
    console.log(`Matroska tracks in mpv: ${first.audio} → ${other.audio}`);
    await exitPlayer();
  }, 120_000);
});
