// The stream runner and the probe inside the desktop app's own engine (Qt's
// Chromium 102), whose codec facts differ from Debian's Chromium: AC-3 sound
// cannot be decoded there. The product page does not load the runner yet, so
// the test evaluates the testbed's injectable script in that page.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ensureMedia } from '../../devtools/provider/media';
import { startProvider, type Provider } from '../../devtools/provider/server';
import { buildInjectable } from '../dev/playback/build';
import { ARTIFACTS, startApp, startDisplay, waitFor, type DesktopApp, type Display } from './harness';

interface Snapshot {
  time: number;
  paused: boolean;
  frames: number;
  audioBytes: number | null;
}
interface Vld {
  events: Array<{ at: number; what: string }>;
  start(url: string, live: boolean): number;
  stop(): void;
  playingAfter(since: number, ms: number): Promise<number>;
  snapshot(): Snapshot;
  decide(url: string): Promise<{ probe: unknown; reason: string | null }>;
  audioPlayable(codec: string): boolean;
}
declare const vld: Vld;

let display: Display;
let app: DesktopApp;
let provider: Provider;
const dirs: string[] = [];
const tmp = (prefix: string) => {
  const d = mkdtempSync(join(tmpdir(), prefix));
  dirs.push(d);
  return d;
};

const snapshot = () => app.page.evaluate(() => vld.snapshot());
const events = () => app.page.evaluate(() => vld.events.map((e) => e.what));
async function startAndPlay(url: string, live: boolean) {
  const t0 = await app.page.evaluate(([u, l]) => vld.start(u, l), [url, live] as const);
  await app.page.evaluate(([s]) => vld.playingAfter(s, 20000), [t0] as const);
  const first = await snapshot();
  return waitFor(
    'playback to advance',
    async () => {
      const s = await snapshot();
      return s.time - first.time >= 1 && s.frames > first.frames ? s : undefined;
    },
    20000,
  );
}

beforeAll(async () => {
  const mediaDir = ensureMedia();
  const ac3 = join(tmp('veldra-ac3ts-'), 'ac3.ts');
  execFileSync('ffmpeg', [
    '-hide_banner',
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    'testsrc2=size=320x180:rate=25:duration=8',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=440:sample_rate=48000:duration=8',
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'ac3',
    '-b:a',
    '96k',
    '-f',
    'mpegts',
    ac3,
  ]);
  provider = await startProvider({ mediaDir, m3uFiles: { 'ac3.ts': readFileSync(ac3) } });
  const script = await buildInjectable(tmp('veldra-inject-'));
  display = await startDisplay();
  app = await startApp({ display });
  await app.page.evaluate(script);
  await app.page.waitForFunction(() => typeof (window as unknown as { vld?: unknown }).vld === 'object');
}, 120_000);

afterAll(async () => {
  await app?.page.evaluate(() => vld.stop()).catch(() => {});
  await app?.kill();
  await display?.close();
  await provider?.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

describe('in-window playback in the desktop engine', () => {
  it('shows the diagnostics panel of the product page on Ctrl+Shift+D', async () => {
    await app.page.keyboard.press('Control+Shift+D');
    const panel = app.page.locator('pre[aria-hidden=true]');
    await panel.waitFor();
    await app.page.mouse.click(640, 300);
    const text = (await panel.textContent()) ?? '';
    expect(text).toMatch(/^VLD debug — \d+x\d+ dpr [\d.]+ zoom [\d.]+\nmedia: -\n/);
    expect(text).toMatch(/ click \S+ @640,300 under=\S+/);
    mkdirSync(ARTIFACTS, { recursive: true });
    await app.page.screenshot({ path: join(ARTIFACTS, 'playback-desktop-diagnostics.png') });
    await app.page.keyboard.press('Control+Shift+D');
    expect(await panel.count()).toBe(0);
  });

  it('answers the codec questions as this engine decodes', async () => {
    const answers = await app.page.evaluate(() => ['mp4a.40.2', 'mp3', 'ac-3', 'ec-3'].map((c) => vld.audioPlayable(c)));
    expect(answers).toEqual([true, true, false, false]);
  });

  it('plays a live HLS channel and a live MPEG-TS channel with sound decoded', async () => {
    for (const url of [`${provider.url}/live/demo/demo/11.m3u8`, `${provider.url}/live/demo/demo/12.ts`]) {
      const s = await startAndPlay(url, true);
      expect(s.audioBytes).toBeGreaterThan(0);
      expect(await events()).not.toContainEqual(expect.stringMatching(/^(error|audio)/));
    }
    mkdirSync(ARTIFACTS, { recursive: true });
    await app.page.screenshot({ path: join(ARTIFACTS, 'playback-desktop.png') });
  });

  it('reports AC-3 sound of a live MPEG-TS channel once; the picture keeps playing', async () => {
    await startAndPlay(`${provider.url}/files/ac3.ts`, true);
    const log = await events();
    expect(log.filter((e) => e.startsWith('audio') || e.startsWith('error') || e === 'reconnecting')).toEqual(['audio ac-3']);
  });

  it('decides that a Matroska movie with AC-3 sound needs the external player', async () => {
    expect(await app.page.evaluate((u) => vld.decide(u), `${provider.url}/movie/demo/demo/3.mkv`)).toEqual({
      probe: { container: 'mkv', video: ['h264'], audio: ['ac3'], audioTracks: 1, subtitleTracks: 0 },
      reason: 'ac3',
    });
  });
});
