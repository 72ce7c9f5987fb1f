// The demo: the fake provider with a demo catalog, the player with its embedded
// playlist service in a private data folder, and three playlists given to the
// player's device through the service's admin command line.
//
//   npx tsx devtools/provider/demo.ts --player PATH --service PATH [--data DIR] [--port N]
//
// --player: the veldra-player executable; --service: the veldra-service
// executable (its admin command works on the embedded service's database);
// --data: the demo's data folder, emptied at every start (default
// <repo>/.cache/demo); --port: the provider's port (default 8471, 0 picks one).
// The player is started with remote debugging on a loopback port so that the
// demo can read the device code and press Reload once the playlists exist.
// Ctrl+C (or closing the window) stops everything.

import { execFile, execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { createWriteStream, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core-qt';
import { catalogToM3u, generateCatalog, type CatalogCounts } from './generate';
import { ensureMedia } from './media';
import { DEFAULT_ACCOUNTS, startProvider, type Provider, type ProviderAccount } from './server';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

/** The catalog behind the demo Xtream account and the demo M3U file. */
export const DEMO_CATALOG: { seed: number } & CatalogCounts = { seed: 7, live: 300, movies: 120, series: 30 };
/** Channels of the M3U playlist whose sound is AC-3 (played in mpv). */
const AC3_CHANNELS = 6;

export const DEMO_ACCOUNTS: ProviderAccount[] = [
  // Movies and episodes are the 150-second files: long enough to seek and to resume.
  {
    username: 'demo',
    password: 'demo',
    status: 'Active',
    auth: 1,
    expDate: '1893456000',
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: DEMO_CATALOG,
    media: { longMovies: true },
  },
  {
    username: 'family',
    password: 'family',
    status: 'Active',
    auth: 1,
    expDate: null,
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 8, live: 60, movies: 30, series: 8 },
    media: { longMovies: true },
  },
  ...DEFAULT_ACCOUNTS.filter((a) => a.username !== 'demo'),
];

/** A 12-second H.264 MPEG-TS clip with AC-3 sound, generated once into the media folder. */
function ac3LiveClip(mediaDir: string): Buffer {
  const file = join(mediaDir, 'demo-live-ac3.ts');
  if (!existsSync(file)) {
    execFileSync('ffmpeg', [
      '-hide_banner',
      '-loglevel',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      'testsrc2=size=320x180:rate=25:duration=12',
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:sample_rate=48000:duration=12',
      '-c:v',
      'libx264',
      '-preset',
      'ultrafast',
      '-pix_fmt',
      'yuv420p',
      '-g',
      '25',
      '-c:a',
      'ac3',
      '-b:a',
      '96k',
      '-f',
      'mpegts',
      file,
    ]);
  }
  return readFileSync(file);
}

/** The demo M3U: the demo catalog as MPEG-TS live channels, plus a group of AC-3 channels. */
export function demoM3u(base: string): string {
  let text = catalogToM3u(generateCatalog(DEMO_CATALOG.seed, DEMO_CATALOG, `${base}/logos/demo`), base, 'demo', 'demo', 'ts');
  for (let i = 1; i <= AC3_CHANNELS; i++) {
    text += `#EXTINF:-1 tvg-id="ac3-${i}" tvg-name="Dolby Demo ${i}" tvg-logo="" group-title="Demo | AC-3 sound",Dolby Demo ${i}\n`;
    text += `${base}/files/live-ac3.ts\n`;
  }
  return text;
}

/** Starts the provider with the demo accounts and the demo files (demo.m3u, live-ac3.ts). */
export async function startDemoProvider(port: number): Promise<Provider> {
  const mediaDir = ensureMedia();
  const provider = await startProvider({ port, accounts: DEMO_ACCOUNTS, mediaDir });
  provider.setFile('demo.m3u', demoM3u(provider.url));
  provider.setFile('live-ac3.ts', ac3LiveClip(mediaDir));
  return provider;
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const srv = createServer();
    srv.on('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as { port: number };
      srv.close(() => done(port));
    });
  });
}

async function until<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs: number): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const v = await probe();
      if (v !== undefined) return v;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

/** Runs `veldra-service admin --db … --key-file …` with `args`; resolves with its standard output. */
function admin(service: string, serviceDir: string, args: string[], stdin?: string): Promise<string> {
  return new Promise((done, fail) => {
    const child = execFile(
      service,
      ['admin', '--db', join(serviceDir, 'service.db'), '--key-file', join(serviceDir, 'service.key'), ...args],
      (err, stdout, stderr) => (err ? fail(new Error(`admin ${args[0]}: ${stderr || err.message}`)) : done(stdout.trim())),
    );
    child.stdin!.on('error', () => {}); // a command that reads no input may close it first
    child.stdin!.end(stdin ?? '');
  });
}

interface Options {
  player: string;
  service: string;
  data: string;
  port: number;
}

function parseArgs(argv: string[]): Options {
  const o: Partial<Options> = { data: join(REPO, '.cache/demo'), port: 8471 };
  for (let i = 0; i < argv.length; i++) {
    const v = argv[i + 1];
    if (v === undefined) throw new Error(`${argv[i]} needs a value`);
    if (argv[i] === '--player') o.player = v;
    else if (argv[i] === '--service') o.service = v;
    else if (argv[i] === '--data') o.data = resolve(v);
    else if (argv[i] === '--port') o.port = Number(v);
    else throw new Error(`unknown option ${argv[i]}`);
    i++;
  }
  if (!o.player || !o.service) throw new Error('--player and --service are required');
  if (!Number.isInteger(o.port) || o.port! < 0 || o.port! > 65535) throw new Error('--port expects 0 to 65535');
  return o as Options;
}

const say = (line: string) => process.stdout.write(`${line}\n`);

let player: ChildProcess | undefined;
let browser: Browser | undefined;
let provider: Provider | undefined;
let stopping = false;

/** Stops the player (SIGTERM, then SIGKILL after 5 s) and the provider, then exits with `code`. */
async function stop(code: number): Promise<void> {
  if (stopping) return;
  stopping = true;
  if (player && player.exitCode === null && player.signalCode === null) {
    player.kill('SIGTERM');
    await Promise.race([new Promise((r) => player!.once('exit', r)), new Promise((r) => setTimeout(r, 5000))]);
    if (player.exitCode === null && player.signalCode === null) player.kill('SIGKILL');
  }
  await browser?.close().catch(() => {});
  await provider?.close();
  process.exit(code);
}

async function main(): Promise<void> {
  const opts = parseArgs(process.argv.slice(2));
  process.on('SIGINT', () => void stop(0));
  process.on('SIGTERM', () => void stop(0));

  say('Generating the demo media (first run only) and starting the fake provider…');
  provider = await startDemoProvider(opts.port);
  say(`Fake provider: ${provider.url}`);

  rmSync(opts.data, { recursive: true, force: true });
  mkdirSync(opts.data, { recursive: true });
  const debugPort = await freePort();
  // The player's own messages go to a log file; the terminal keeps the demo's.
  const log = createWriteStream(join(opts.data, 'player.log'));
  player = spawn(opts.player, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(opts.data, 'share'),
      XDG_CONFIG_HOME: join(opts.data, 'config'),
      XDG_CACHE_HOME: join(opts.data, 'cache'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  player.stdout!.pipe(log, { end: false });
  player.stderr!.pipe(log, { end: false });
  player.once('exit', (code) => {
    if (!stopping) say(`The player exited (${code ?? 'signal'}).`);
    void stop(stopping ? 0 : (code ?? 1));
  });

  const endpoint = `http://127.0.0.1:${debugPort}`;
  await until('the player', async () => ((await fetch(`${endpoint}/json/version`)).ok ? true : undefined), 30000).catch((e) => {
    throw new Error(`${(e as Error).message} (see ${join(opts.data, 'player.log')})`);
  });
  browser = await chromium.connectOverCDP(endpoint, { noDefaults: true } as never);
  const page = await until<Page>(
    'the page',
    async () =>
      browser!
        .contexts()
        .flatMap((c) => c.pages())
        .find((p) => p.url().startsWith('veldra://app/')),
    20000,
  );
  await page.waitForSelector('[data-phase=empty] .chip', { timeout: 60000 });
  const code = (await page.textContent('[data-phase=empty] .chip'))!.trim();

  // The embedded service keeps its database in the player's data folder.
  const serviceDir = join(opts.data, 'share', 'veldra-player', 'service');
  const pin = String(randomInt(0, 10000)).padStart(4, '0');
  await admin(opts.service, serviceDir, ['add', code, '--name', 'Demo M3U', '--m3u', `${provider.url}/files/demo.m3u`]);
  await admin(
    opts.service,
    serviceDir,
    [
      'add',
      code,
      '--name',
      'Demo Xtream',
      '--xtream',
      provider.url,
      '--user',
      'demo',
      '--password-stdin',
      '--default',
      '--expires',
      '2030-01-01',
    ],
    'demo\n',
  );
  await admin(
    opts.service,
    serviceDir,
    ['add', code, '--name', 'Family (PIN)', '--xtream', provider.url, '--user', 'family', '--password-stdin', '--pin-stdin'],
    `family\n${pin}\n`,
  );
  await page.click('[data-phase=empty] .btn:has-text("Reload")');
  await page.waitForSelector('[data-screen=home]', { timeout: 60000 });

  say('');
  say(`VELDRA PLAYER is running. Device code: ${code}`);
  say('Playlists:  "Demo Xtream" (active: 300 live channels in HLS, movies in MP4, Matroska with AC-3 and AVI, series, programme guide)');
  say('            "Demo M3U" (the same catalog as MPEG-TS, plus the "Demo | AC-3 sound" channels)');
  say(`            "Family (PIN)": PIN ${pin}`);
  say(`Data folder: ${opts.data} (emptied at the next start); the player's messages: ${join(opts.data, 'player.log')}`);
  say('Press Ctrl+C here, or close the window, to stop.');
}

// Runs only as a command, so that the catalog helpers above can be imported.
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    process.stderr.write(`demo: ${(e as Error).message}\n`);
    void stop(1);
  });
}
