// The File Manager screen in the real desktop app: local videos listed from the
// user's folders and played in the real mpv.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, copyFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, REPO, startApp, startDisplay, waitFor, type DesktopApp, type Display } from './harness';
import { clipMp4 } from './fixtures';

const run = promisify(execFile);
const SERVICE = join(REPO, 'build/service/veldra-service');

describe('File Manager', () => {
  let display: Display;
  let app: DesktopApp;
  let m3u: Server;
  let home: string;

  beforeAll(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    home = mkdtempSync(join(tmpdir(), 'veldra-e2e-files-'));
    mkdirSync(join(home, 'Videos/Series'), { recursive: true });
    for (const n of [1, 2, 10]) copyFileSync(clipMp4(), join(home, `Videos/Series/Episode ${n}.mp4`));
    const mpvHome = join(home, 'mpv-home');
    mkdirSync(mpvHome);
    writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=null\nao=null\n');
    // A tiny playlist so that the home screen (and its File Manager link) shows.
    m3u = createServer((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' });
      res.end('#EXTM3U\n#EXTINF:-1 group-title="News",Channel One\nhttp://127.0.0.1:9/one.m3u8\n');
    });
    await new Promise<void>((r) => m3u.listen(0, '127.0.0.1', () => r()));
    display = await startDisplay();
    app = await startApp({ display, env: { HOME: home, MPV_HOME: mpvHome } });
  });
  afterAll(async () => {
    await app?.kill();
    await display?.close();
    m3u?.close();
  });

  it('lists the videos and plays a folder from the chosen file in mpv; Escape stops it', async () => {
    const page = app.page;
    const code = await waitFor('the registered device', async () => {
      const raw = await page.evaluate(() => localStorage.getItem('vld.identity.v1'));
      const rec = raw ? (JSON.parse(raw) as { code: string; registered: boolean }) : undefined;
      return rec?.registered ? rec.code : undefined;
    });
    const data = join(app.dataHome, 'veldra-player/service');
    const port = (m3u.address() as { port: number }).port;
    await run(SERVICE, [
      'admin',
      '--db',
      join(data, 'service.db'),
      '--key-file',
      join(data, 'service.key'),
      'add',
      code,
      '--name',
      'Test',
      '--m3u',
      `http://127.0.0.1:${port}/list.m3u`,
      '--default',
    ]);
    await page.getByRole('button', { name: 'Reload' }).click();
    await page.waitForSelector('[data-screen=home]', { timeout: 20000 });
    await page.getByRole('button', { name: 'File Manager' }).click();
    await page.waitForSelector('.file-row', { timeout: 20000 });
    const rows = await page.$$eval('.file-row', (els) => els.map((e) => e.getAttribute('title')));
    expect(rows).toHaveLength(3);
    await page.screenshot({ path: join(ARTIFACTS, 'files.png') });

    // Row "Episode 2": the queue is Episode 2, then Episode 10 (numbers by value).
    await page.locator('.file-row', { hasText: 'Episode 2.mp4' }).click();
    await page.waitForSelector('.now-playing', { timeout: 15000 });
    expect(await page.textContent('.now-playing')).toContain('Episode 2.mp4');
    const pid = app.proc.pid!;
    const mpvArgs = await waitFor('mpv', async () => {
      const { stdout } = await run('pgrep', ['-af', `veldra-mpv-${pid}-`]).catch(() => ({ stdout: '' }));
      return stdout.trim() || undefined;
    });
    expect(mpvArgs.indexOf('Episode 2.mp4')).toBeLessThan(mpvArgs.indexOf('Episode 10.mp4'));
    expect(mpvArgs).not.toContain('Episode 1.mp4');
    await page.screenshot({ path: join(ARTIFACTS, 'files-playing.png') });
    // The 2-second clip ends and mpv moves on: the row follows its playlist position.
    await page.waitForFunction(() => document.querySelector('.now-playing')?.textContent?.includes('Episode 10.mp4'), null, {
      timeout: 20000,
    });

    await page.keyboard.press('Escape');
    await page.waitForSelector('.now-playing', { state: 'detached', timeout: 10000 });
    await waitFor('mpv to end', async () => {
      const { stdout } = await run('pgrep', ['-f', `veldra-mpv-${pid}-`]).catch(() => ({ stdout: '' }));
      return stdout.trim() === '' ? true : undefined;
    });
    // Escape was taken by the session: the screen is still the File Manager.
    expect(await page.$('[data-screen=files]')).not.toBeNull();
  });

  it('plays dropped videos in name order, ignoring other files, and reports a broken file', async () => {
    const page = app.page;
    const dir = join(home, 'Dropped');
    mkdirSync(dir, { recursive: true });
    copyFileSync(clipMp4(), join(dir, 'b 10.mp4'));
    copyFileSync(clipMp4(), join(dir, 'b 9.mp4'));
    writeFileSync(join(dir, 'notes.txt'), 'not a video');
    writeFileSync(join(dir, 'broken.mkv'), 'this is text, not Matroska\n'.repeat(50));
    const pid = app.proc.pid!;
    const drop = (paths: string[]) =>
      page.evaluate(
        (p) =>
          (globalThis as unknown as { veldraHost: { invoke(n: string, a: object): Promise<unknown> } }).veldraHost.invoke(
            'test_drop_files',
            { paths: p },
          ),
        paths,
      );

    await drop([join(dir, 'notes.txt'), join(dir, 'b 10.mp4'), join(dir, 'b 9.mp4')]);
    await page.waitForFunction(() => document.querySelector('.now-playing')?.textContent?.includes('b 9.mp4'), null, { timeout: 15000 });
    const args = await waitFor('mpv', async () => {
      const { stdout } = await run('pgrep', ['-af', `veldra-mpv-${pid}-`]).catch(() => ({ stdout: '' }));
      return stdout.trim() || undefined;
    });
    expect(args.indexOf('b 9.mp4')).toBeLessThan(args.indexOf('b 10.mp4'));
    expect(args).not.toContain('notes.txt');

    // A drop of nothing playable changes nothing.
    await drop([join(dir, 'notes.txt')]);
    expect(await page.textContent('.now-playing')).toContain('b ');

    await drop([join(dir, 'broken.mkv')]);
    const alert = await page.waitForSelector('.field-err[role=alert]', { timeout: 20000 });
    expect(await alert.textContent()).toBe('This device cannot play this video format.');
    expect(await page.$('.now-playing')).toBeNull();
  });
});
