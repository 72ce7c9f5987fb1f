// Starts the real desktop app under its own virtual display (Xvfb + openbox)
// with remote debugging on loopback, and connects Playwright to its page.
import { spawn, execFile, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { chromium as qtChromium, type Browser, type Page } from 'playwright-core-qt';

export const REPO = fileURLToPath(new URL('../..', import.meta.url));
/** The product executable, exactly as shipped. */
export const PLAYER = join(REPO, 'build/host/veldra-player');
/** The product plus the test commands the suites drive it with (test_drop_files, test_emit_from_thread). */
export const TEST_PLAYER = join(REPO, 'build/host/veldra-player-e2e');
export const ARTIFACTS = join(REPO, 'ui/e2e/artifacts');
const run = promisify(execFile);

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number };
      srv.close(() => resolve(port));
    });
  });
}

export async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 20000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let lastError: unknown;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v !== undefined) return v;
    } catch (e) {
      lastError = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ''}`);
}

export interface Display {
  name: string;
  close(): Promise<void>;
}

/** An Xvfb server on a free display number, with openbox as window manager. */
export async function startDisplay(): Promise<Display> {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const number = await new Promise<string>((resolve, reject) => {
    let out = '';
    xvfb.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const name = `:${number}`;
  const startWm = () => spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: name }, stdio: 'ignore' });
  let wm = startWm();
  // Full screen, size limits and closing by the user all go through it. An
  // openbox that has not taken the display after 10 s (seen once in a full run,
  // cause unknown) is started again, up to three times.
  for (let attempt = 1; ; attempt++) {
    try {
      await waitFor(
        'the window manager',
        async () => {
          const { stdout } = await run('wmctrl', ['-m'], { env: { ...process.env, DISPLAY: name } });
          return /Openbox/i.test(stdout) ? true : undefined;
        },
        10000,
      );
      break;
    } catch (e) {
      const state = wm.exitCode !== null || wm.signalCode !== null ? `exited (${wm.exitCode ?? wm.signalCode})` : 'still running';
      wm.kill('SIGKILL');
      if (attempt === 3) {
        xvfb.kill('SIGTERM');
        throw new Error(`${String(e)}; openbox ${state} after ${attempt} starts`);
      }
      wm = startWm();
    }
  }
  return {
    name,
    async close() {
      wm.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await Promise.all([exited(wm), exited(xvfb)]);
    },
  };
}

function killGroup(p: ChildProcess, signal: NodeJS.Signals): void {
  try {
    process.kill(-p.pid!, signal);
  } catch {
    p.kill(signal);
  }
}

function exited(p: ChildProcess): Promise<number | null> {
  if (p.exitCode !== null || p.signalCode !== null) return Promise.resolve(p.exitCode);
  return new Promise((resolve) => p.once('exit', (code) => resolve(code)));
}

export interface DesktopApp {
  proc: ChildProcess;
  browser: Browser;
  page: Page;
  stderr(): string;
  dataHome: string;
  /** The remote debugging endpoint, for a fresh connection after the page's renderer died. */
  endpoint: string;
  /** Closes the window the way a user does (through the window manager) and waits for the exit code. */
  closeWindow(): Promise<number | null>;
  kill(): Promise<void>;
}

export interface StartOptions {
  display: Display;
  dataHome?: string;
  env?: Record<string, string>;
  /** Run inside a private D-Bus session with an unlocked Secret Service (gnome-keyring). */
  keyring?: boolean;
  /** The player executable; default: the build's test executable (TEST_PLAYER). */
  executable?: string;
}

export async function startApp(opts: StartOptions): Promise<DesktopApp> {
  const port = await freePort();
  const dataHome = opts.dataHome ?? mkdtempSync(join(tmpdir(), 'veldra-e2e-data-'));
  const runtime = mkdtempSync(join(tmpdir(), 'veldra-e2e-run-'));
  mkdirSync(dataHome, { recursive: true });
  let err = '';
  const [command, args] = opts.keyring
    ? [
        'dbus-run-session',
        [
          '--',
          'bash',
          '-c',
          'echo -n e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0"',
          opts.executable ?? TEST_PLAYER,
        ],
      ]
    : [opts.executable ?? TEST_PLAYER, []];
  const proc = spawn(command, args as string[], {
    detached: true,
    env: {
      ...process.env,
      DISPLAY: opts.display.name,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(dataHome, 'config'),
      XDG_CACHE_HOME: join(dataHome, 'cache'),
      XDG_RUNTIME_DIR: runtime,
      // No session bus unless asked for: the secret store then fails fast.
      ...(opts.keyring ? {} : { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/veldra-e2e-bus' }),
      ...opts.env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  proc.stderr!.on('data', (d: Buffer) => (err += d.toString()));
  const endpoint = `http://127.0.0.1:${port}`;
  try {
    await waitFor('the remote debugging endpoint', async () => {
      if (proc.exitCode !== null) throw new Error(`player exited with ${proc.exitCode}: ${err}`);
      const r = await fetch(`${endpoint}/json/version`);
      return r.ok ? true : undefined;
    });
    const browser = await qtChromium.connectOverCDP(endpoint, { noDefaults: true } as never);
    const page = await waitFor('the page', async () => {
      for (const ctx of browser.contexts()) {
        for (const p of ctx.pages()) if (p.url().startsWith('veldra://app/')) return p;
      }
      return undefined;
    });
    await page.waitForSelector('#root > *', { timeout: 20000 });
    return {
      proc,
      browser,
      page,
      dataHome,
      endpoint,
      stderr: () => err,
      async closeWindow() {
        await run('wmctrl', ['-c', 'VELDRA PLAYER'], { env: { ...process.env, DISPLAY: opts.display.name } });
        const code = await Promise.race([exited(proc), new Promise<'hung'>((r) => setTimeout(() => r('hung'), 15000))]);
        if (code === 'hung') {
          killGroup(proc, 'SIGKILL');
          throw new Error('the player did not exit after its window was closed');
        }
        rmSync(runtime, { recursive: true, force: true });
        return code;
      },
      async kill() {
        await browser.close().catch(() => {});
        if (proc.exitCode === null && proc.signalCode === null) {
          killGroup(proc, 'SIGTERM');
          await Promise.race([exited(proc), new Promise((r) => setTimeout(r, 5000))]);
          if (proc.exitCode === null && proc.signalCode === null) killGroup(proc, 'SIGKILL');
        }
        rmSync(runtime, { recursive: true, force: true });
      },
    };
  } catch (e) {
    killGroup(proc, 'SIGKILL');
    throw e;
  }
}

/** The X window id and geometry of the player's main window. */
export async function windowGeometry(display: Display): Promise<{ id: string; width: number; height: number; x: number; y: number }> {
  const env = { ...process.env, DISPLAY: display.name };
  const { stdout: ids } = await run('xdotool', ['search', '--onlyvisible', '--name', '^VELDRA PLAYER$'], { env });
  const id = ids.trim().split('\n')[0];
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id], { env });
  const v = Object.fromEntries(
    stdout
      .trim()
      .split('\n')
      .map((l) => l.split('=')),
  );
  return { id, width: Number(v.WIDTH), height: Number(v.HEIGHT), x: Number(v.X), y: Number(v.Y) };
}

export async function resizeWindow(display: Display, id: string, w: number, h: number): Promise<void> {
  await run('xdotool', ['windowsize', '--sync', id, String(w), String(h)], { env: { ...process.env, DISPLAY: display.name } }).catch(
    () => {},
  );
}
