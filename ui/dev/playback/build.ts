// Builds the testbed page with Vite into a folder of the caller's choice and
// serves it on loopback. Used by the browser tests and the benchmarks only.

import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export async function buildTestbed(outDir: string): Promise<string> {
  await build({
    configFile: false,
    root: here,
    base: './',
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, target: 'chrome102', modulePreload: { polyfill: false }, chunkSizeWarningLimit: 4096 },
  });
  return outDir;
}

export interface Served {
  url: string;
  close(): void;
}

/** Serves `dir` read-only on 127.0.0.1 with an ephemeral port. */
export function serveFolder(dir: string): Promise<Served> {
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ url: `http://127.0.0.1:${(server.address() as { port: number }).port}`, close: () => server.close() }),
    ),
  );
}

/** Chromium flags of the tests: quiet on a closed network, autoplay allowed, and no
 * cross-origin checks, as the desktop host runs its engine. */
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--autoplay-policy=no-user-gesture-required',
  '--disable-web-security',
];

/** Builds the injectable script (one classic script, engines included) and answers its text. */
export async function buildInjectable(outDir: string): Promise<string> {
  await build({
    configFile: false,
    root: here,
    logLevel: 'warn',
    build: {
      outDir,
      emptyOutDir: true,
      target: 'chrome102',
      lib: { entry: join(here, 'inject.ts'), formats: ['iife'], name: 'veldraPlaybackTestbed', fileName: () => 'inject.js' },
    },
  });
  return readFileSync(join(outDir, 'inject.js'), 'utf8');
}
