// The real desktop app under Xvfb, driven over the remote debugging protocol.
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, PLAYER, resizeWindow, startApp, startDisplay, waitFor, windowGeometry, type DesktopApp, type Display } from './harness';
import { startPlainServer, type PlainServer } from './fixtures';

const GUARD = 'VELDRA: custom-protocol IPC disabled, using postMessage';

interface VeldraHost {
  inDesktopShell(): boolean;
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  subscribe<P>(event: string, handler: (e: { payload: P }) => void): Promise<() => void>;
  isWindowFullscreen(): Promise<boolean>;
  setWindowFullscreen(on: boolean): Promise<void>;
}
declare const veldraHost: VeldraHost;

describe('desktop app', () => {
  let display: Display;
  let app: DesktopApp;
  let server: PlainServer;

  beforeAll(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    server = await startPlainServer();
    display = await startDisplay();
    app = await startApp({ display });
  });
  afterAll(async () => {
    await app?.kill();
    await display?.close();
    await server?.close();
  });

  it('loads the page from the embedded assets, in the shell, with the policy in place', async () => {
    const page = app.page;
    expect(page.url()).toBe('veldra://app/index.html');
    expect(await page.title()).toBe('VELDRA PLAYER');
    const facts = await page.evaluate(() => ({
      inShell: veldraHost.inDesktopShell(),
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content'),
      lang: document.documentElement.lang,
      stylesheets: document.styleSheets.length,
      bg: getComputedStyle(document.body).backgroundColor,
    }));
    expect(facts.inShell).toBe(true);
    expect(facts.csp).toBe(
      "default-src 'self'; script-src 'self'; worker-src 'self' blob:; img-src 'self' data: blob: http: https:; " +
        "media-src 'self' data: blob: http: https:; connect-src 'self' data: blob: http: https: ipc: http://ipc.localhost; " +
        "style-src 'self' 'unsafe-inline'; font-src 'self' data:",
    );
    expect(facts.lang).toBe('en');
    expect(facts.stylesheets).toBeGreaterThan(0);
    expect(facts.bg).toBe('rgb(16, 16, 16)');
    // Every embedded asset the page references answers with its type.
    const types = await page.evaluate(async () => {
      const urls = [...document.querySelectorAll('script[src], link[rel=stylesheet]')].map(
        (e) => (e as HTMLScriptElement).src || (e as HTMLLinkElement).href,
      );
      const get = (u: string) =>
        new Promise<string>((resolve) => {
          const x = new XMLHttpRequest();
          x.open('GET', u);
          x.onload = () => resolve(`${x.status} ${x.getResponseHeader('content-type')}`);
          x.onerror = () => resolve('error');
          x.send();
        });
      return Promise.all([...urls, '/missing.js'].map(get));
    });
    expect(types.slice(0, -1).every((t) => /^200 text\/(javascript|css)/.test(t))).toBe(true);
    expect(types[types.length - 1]).not.toMatch(/^200/);
    await page.screenshot({ path: join(ARTIFACTS, 'desktop.png') });
  });

  it('refuses an inline script', async () => {
    const outcome = await app.page.evaluate(
      () =>
        new Promise<{ ran: boolean; violation: string }>((resolve) => {
          let violation = '';
          document.addEventListener('securitypolicyviolation', (e) => (violation = e.violatedDirective), { once: true });
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.body.appendChild(s);
          setTimeout(() => resolve({ ran: (window as { __inlineRan?: boolean }).__inlineRan === true, violation }), 200);
        }),
    );
    expect(outcome.ran).toBe(false);
    expect(outcome.violation).toMatch(/^script-src/);
  });

  it('opens centred at 1280 x 760 and does not shrink below 960 x 560', async () => {
    const g = await windowGeometry(display);
    expect([g.width, g.height]).toEqual([1280, 760]);
    expect(await app.page.evaluate(() => [innerWidth, innerHeight])).toEqual([1280, 760]);
    // Centred on the 1920 x 1080 screen (the frame may shift it by its decoration).
    expect(Math.abs(g.x + g.width / 2 - 960)).toBeLessThanOrEqual(20);
    await resizeWindow(display, g.id, 400, 300);
    // The window manager applies the request as far as the minimum allows.
    const small = await waitFor(
      'the shrink to settle',
      async () => {
        const now = await windowGeometry(display);
        return now.width < 1280 ? now : undefined;
      },
      5000,
    );
    expect([small.width, small.height]).toEqual([960, 560]);
    await resizeWindow(display, g.id, 1280, 760);
  });

  it('answers commands, refuses forbidden ones, and delivers events from a host thread in order', async () => {
    const r = await app.page.evaluate(async () => {
      const available = await veldraHost.invoke<boolean>('mpv_available');
      const refused = await veldraHost.invoke('dialog_save').then(
        () => 'answered',
        (e: Error) => e.message,
      );
      const badArgs = await veldraHost.invoke('mpv_play', { items: [['http://a', 'A', 'extra']], start: 0 }).then(
        () => 'answered',
        (e: Error) => e.message,
      );
      const seqs: number[] = [];
      const done = new Promise<void>((resolve) => {
        void veldraHost
          .subscribe<{ seq: number }>('test-thread-event', (e) => {
            seqs.push(e.payload.seq);
            if (seqs.length === 200) resolve();
          })
          .then(() => veldraHost.invoke('test_emit_from_thread', { count: 200 }));
      });
      await done;
      return { available, refused, badArgs, seqs };
    });
    expect(typeof r.available).toBe('boolean');
    expect(r.refused).toBe('command dialog_save not allowed on window main');
    expect(r.badArgs).toMatch(/^invalid args `items` for command `mpv_play`/);
    expect(r.seqs).toEqual([...Array(200).keys()]);
  });

  it('toggles full screen', async () => {
    await app.page.evaluate(() => veldraHost.setWindowFullscreen(true));
    await waitFor('full screen', async () => ((await app.page.evaluate(() => innerWidth)) === 1920 ? true : undefined), 5000);
    expect(await app.page.evaluate(() => veldraHost.isWindowFullscreen())).toBe(true);
    await app.page.evaluate(() => veldraHost.setWindowFullscreen(false));
    await waitFor('windowed', async () => ((await app.page.evaluate(() => innerWidth)) === 1280 ? true : undefined), 5000);
    expect(await app.page.evaluate(() => veldraHost.isWindowFullscreen())).toBe(false);
  });

  it('guards the pseudo-host, and reaches loopback servers without CORS headers', async () => {
    const r = await app.page.evaluate(async (base) => {
      const attempt = (u: string) =>
        fetch(u).then(
          (res) => `status ${res.status}`,
          (e: Error) => `${e.name}: ${e.message}`,
        );
      return {
        http: await attempt('http://ipc.localhost/mpv_play'),
        https: await attempt('HTTPS://IPC.LOCALHOST/x'),
        longer: await attempt('http://ipc.localhost.invalid/x'),
        data: await fetch(`${base}/data.json`).then((res) => res.json()),
      };
    }, server.url);
    expect(r.http).toBe(`TypeError: ${GUARD}`);
    expect(r.https).toBe(`TypeError: ${GUARD}`);
    expect(r.longer).not.toContain(GUARD);
    expect(r.data).toEqual({ hello: 'loopback' });
  });

  it('plays a video without a user gesture', async () => {
    const r = await app.page.evaluate(async (src) => {
      const v = document.createElement('video');
      v.src = src;
      document.body.appendChild(v);
      try {
        await v.play();
        await new Promise((res) => setTimeout(res, 300));
        return { played: true, muted: v.muted, time: v.currentTime };
      } catch (e) {
        return { played: false, error: String(e) };
      } finally {
        v.remove();
      }
    }, `${server.url}/clip.mp4`);
    expect(r).toMatchObject({ played: true, muted: false });
  });

  it('forwards page warnings to standard error', async () => {
    await app.page.evaluate(() => console.warn('e2e-marker-warning'));
    await waitFor(
      'the forwarded warning',
      async () => (app.stderr().includes('[page warning] e2e-marker-warning') ? true : undefined),
      5000,
    );
  });

  it('keeps local storage across a restart and exits when its window is closed', async () => {
    await app.page.evaluate(() => localStorage.setItem('vld.e2e.v1', 'kept'));
    const code = await app.closeWindow();
    expect(code).toBe(0);
    await app.browser.close().catch(() => {});
    app = await startApp({ display, dataHome: app.dataHome });
    expect(await app.page.evaluate(() => localStorage.getItem('vld.e2e.v1'))).toBe('kept');
  });
});

describe('start-up refusals', () => {
  it('as root without the sandbox opt-out, says so and exits non-zero', async () => {
    if (process.getuid?.() !== 0) return;
    const env = { ...process.env };
    delete env.QTWEBENGINE_DISABLE_SANDBOX;
    const result = await promisify(execFile)(PLAYER, [], { env, timeout: 10000 }).then(
      () => ({ code: 0, stderr: '' }),
      (e: { code: number; stderr: string }) => ({ code: e.code, stderr: e.stderr }),
    );
    expect(result.code).toBe(1);
    expect(result.stderr).toContain('QTWEBENGINE_DISABLE_SANDBOX=1');
  });
});

describe('the product executable', () => {
  it("offers the page none of the test executable's commands", async () => {
    const display = await startDisplay();
    const app = await startApp({ display, executable: PLAYER }).catch(async (e: unknown) => {
      await display.close();
      throw e;
    });
    try {
      const answers = await app.page.evaluate(async () =>
        Promise.all(
          ['test_drop_files', 'test_emit_from_thread'].map((name) =>
            veldraHost.invoke(name, { paths: [], count: 1 }).then(
              () => 'answered',
              (e: Error) => e.message,
            ),
          ),
        ),
      );
      expect(answers).toEqual([
        'command test_drop_files not allowed on window main',
        'command test_emit_from_thread not allowed on window main',
      ]);
      expect(await app.page.evaluate(() => veldraHost.invoke<boolean>('mpv_available'))).toBe(true);
    } finally {
      await app.kill();
      await display.close();
    }
  });
});

describe('host services', () => {
  let display: Display;
  beforeAll(async () => {
    display = await startDisplay();
  });
  afterAll(async () => {
    await display?.close();
  });

  it('embeds the playlist service and finds mpv beside the executable', async () => {
    const app = await startApp({ display });
    try {
      const r = await app.page.evaluate(async () => {
        const base = await veldraHost.invoke<string>('service_base_url');
        // The embedded service answers the client's protocol (an unauthenticated call is refused in its envelope).
        const res = await fetch(`${base}/device/status`);
        return { base, status: res.status, body: await res.json(), mpv: await veldraHost.invoke<boolean>('mpv_available') };
      });
      expect(r.base).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/v1$/);
      expect(r.status).toBe(401);
      expect(r.body).toMatchObject({ ok: false, error: { code: 'UNAUTHENTICATED' } });
      expect(r.mpv).toBe(true);
      // Without a session bus the secret store says so at once (the page then protects the key itself).
      const refused = await app.page.evaluate(() =>
        veldraHost.invoke('secret_protect', { value: 'k' }).then(
          () => 'stored',
          (e: Error) => e.message,
        ),
      );
      expect(refused).toBe('secret store unavailable');
      // First start registered the device; its key is stored protected by the page, never in the clear.
      const identity = await waitFor('the registered identity', async () => {
        const raw = await app.page.evaluate(() => localStorage.getItem('vld.identity.v1'));
        const rec = raw ? (JSON.parse(raw) as { code: string; key: string; registered: boolean }) : undefined;
        return rec?.registered ? rec : undefined;
      });
      expect(identity.code).toMatch(/^VLD-[0-9A-HJKMNP-TV-Z]{6}$/);
      expect(identity.key).toMatch(/^wc:/);
    } finally {
      await app.kill();
    }
  });

  it('protects a secret in the Secret Service and reads it back', async () => {
    const app = await startApp({ display, keyring: true });
    try {
      const r = await app.page.evaluate(async () => {
        const handle = await veldraHost.invoke<string>('secret_protect', { value: 'device-key-ÿ-123' });
        const back = await veldraHost.invoke<string>('secret_unprotect', { protected: handle });
        const forged = await veldraHost.invoke('secret_unprotect', { protected: 'keychain:../../etc' }).then(
          () => 'read',
          (e: Error) => e.message,
        );
        const unknown = await veldraHost.invoke('secret_unprotect', { protected: 'keychain:' + '0'.repeat(32) }).then(
          () => 'read',
          (e: Error) => e.message,
        );
        // Forgetting removes the entry; forgetting it again is no failure.
        const forget = (h: string) =>
          veldraHost.invoke('secret_forget', { protected: h }).then(
            (v) => v,
            (e: Error) => e.message,
          );
        const forgot = [await forget(handle), await forget(handle), await forget('keychain:../../etc')];
        const afterForget = await veldraHost.invoke('secret_unprotect', { protected: handle }).then(
          () => 'read',
          (e: Error) => e.message,
        );
        return { handle, back, forged, unknown, forgot, afterForget };
      });
      expect(r.handle).toMatch(/^keychain:[0-9a-f]{32}$/);
      expect(r.back).toBe('device-key-ÿ-123');
      expect(r.forged).toBe('invalid secret handle');
      expect(r.unknown).toBe('secret not found');
      expect(r.forgot).toEqual([null, null, 'invalid secret handle']);
      expect(r.afterForget).toBe('secret not found');
      const identity = await waitFor('the registered identity', async () => {
        const raw = await app.page.evaluate(() => localStorage.getItem('vld.identity.v1'));
        const rec = raw ? (JSON.parse(raw) as { key: string; registered: boolean }) : undefined;
        return rec?.registered ? rec : undefined;
      });
      expect(identity.key).toMatch(/^os:keychain:[0-9a-f]{32}$/);
    } finally {
      await app.kill();
    }
  });
});

describe('local videos', () => {
  it('lists the video files of the user folders, newest first', async () => {
    const { mkdtempSync, mkdirSync, writeFileSync, utimesSync } = await import('node:fs');
    const { tmpdir } = await import('node:os');
    const home = mkdtempSync(join(tmpdir(), 'veldra-e2e-home-'));
    mkdirSync(join(home, 'Videos/Shows'), { recursive: true });
    mkdirSync(join(home, 'Downloads'), { recursive: true });
    writeFileSync(join(home, 'Videos/Shows/Episode 2.mkv'), 'xx');
    writeFileSync(join(home, 'Downloads/film.MP4'), 'xxxx');
    writeFileSync(join(home, 'Downloads/readme.txt'), 'x');
    utimesSync(join(home, 'Videos/Shows/Episode 2.mkv'), new Date('2024-01-02T00:00:00Z'), new Date('2024-01-02T00:00:00Z'));
    utimesSync(join(home, 'Downloads/film.MP4'), new Date('2025-05-06T00:00:00Z'), new Date('2025-05-06T00:00:00Z'));
    const display = await startDisplay();
    const app = await startApp({ display, env: { HOME: home } });
    try {
      const list = await app.page.evaluate(() => veldraHost.invoke<unknown[]>('list_local_videos'));
      expect(list).toEqual([
        {
          path: join(home, 'Downloads/film.MP4'),
          name: 'film.MP4',
          dir: join(home, 'Downloads'),
          size: 4,
          modified: Date.parse('2025-05-06T00:00:00Z'),
        },
        {
          path: join(home, 'Videos/Shows/Episode 2.mkv'),
          name: 'Episode 2.mkv',
          dir: join(home, 'Videos/Shows'),
          size: 2,
          modified: Date.parse('2024-01-02T00:00:00Z'),
        },
      ]);
    } finally {
      await app.kill();
      await display.close();
    }
  });
});

describe('external player from the page', () => {
  it.each([
    ['closing the window', (app: DesktopApp) => app.closeWindow()],
    // As the session ending or `kill` asks: the player quits as if closed, not dying with mpv left playing.
    [
      'a termination signal',
      (app: DesktopApp) =>
        new Promise<number | null>((done) => {
          app.proc.once('exit', (code) => done(code));
          app.proc.kill('SIGTERM');
        }),
    ],
  ])('plays a clip in mpv with events, and %s ends mpv', async (_how, end) => {
    const { mkdtempSync, writeFileSync } = await import('node:fs');
    const { tmpdir } = await import('node:os');
    const { clipMp4 } = await import('./fixtures');
    const mpvHome = mkdtempSync(join(tmpdir(), 'veldra-e2e-mpv-'));
    writeFileSync(join(mpvHome, 'mpv.conf'), 'vo=null\nao=null\n');
    const clip = clipMp4();
    const display = await startDisplay();
    const app = await startApp({ display, env: { MPV_HOME: mpvHome } });
    try {
      const r = await app.page.evaluate(async (path) => {
        const events: { name: string; payload: Record<string, unknown> }[] = [];
        for (const name of ['mpv-file', 'mpv-progress']) {
          await veldraHost.subscribe<Record<string, unknown>>(name, (e) => events.push({ name, payload: e.payload }));
        }
        // A queue of the same clip twice keeps mpv busy long enough to close the window under it.
        const session = await veldraHost.invoke<number>('mpv_play', {
          items: [
            [path, 'Clip'],
            [path, 'Clip again'],
            [path, 'Clip three'],
          ],
          start: 0,
          live: false,
        });
        const end = Date.now() + 15000;
        while (!events.some((e) => e.name === 'mpv-file' && e.payload.kind === 'loaded') && Date.now() < end) {
          await new Promise((res) => setTimeout(res, 50));
        }
        return { session, events };
      }, clip);
      expect(r.session).toBeGreaterThanOrEqual(1);
      expect(r.events).toContainEqual({ name: 'mpv-file', payload: { session: r.session, kind: 'loaded' } });
      // The session's IPC endpoint names the host's process id.
      const pid = app.proc.pid!;
      const mpvRunning = async () => {
        const { stdout } = await promisify(execFile)('pgrep', ['-f', `veldra-mpv-${pid}-`]).catch(() => ({ stdout: '' }));
        return stdout.trim() !== '';
      };
      expect(await mpvRunning()).toBe(true);
      expect(await end(app)).toBe(0);
      expect(await mpvRunning()).toBe(false);
    } finally {
      await app.kill();
      await display.close();
    }
  });
});
