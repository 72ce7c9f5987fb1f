// Small local fixtures for end-to-end tests: a generated clip, a loopback
// HTTP server that sends no CORS headers, and the page's stored catalogs.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { REPO } from './harness';
import type { PlainServer } from '../testing/net';

export { serveStatic, type PlainServer } from '../testing/net';

const CACHE = process.env.VELDRA_MEDIA_CACHE ?? join(REPO, '.cache/media');

/** A 2-second 320x180 H.264/AAC MP4 with the index at the front, generated once. */
export function clipMp4(): string {
  const out = join(CACHE, 'e2e-clip.mp4');
  if (!existsSync(out)) {
    mkdirSync(CACHE, { recursive: true });
    execFileSync('ffmpeg', [
      '-loglevel',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      'testsrc2=size=320x180:rate=25:duration=2',
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:duration=2',
      '-c:v',
      'libx264',
      '-pix_fmt',
      'yuv420p',
      '-c:a',
      'aac',
      '-shortest',
      '-movflags',
      '+faststart',
      out,
    ]);
  }
  return out;
}

/** Serves /data.json and /clip.mp4 with no Access-Control-* headers. */
export function startPlainServer(): Promise<PlainServer> {
  const clip = readFileSync(clipMp4());
  const server: Server = createServer((req, res) => {
    if (req.url === '/data.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ hello: 'loopback' }));
    } else if (req.url === '/clip.mp4') {
      res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': clip.length });
      res.end(clip);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

/** Anything that runs a function in a page: Playwright's page of either build. */
interface Evaluator {
  evaluate<R>(fn: () => R | Promise<R>): Promise<R>;
}

/** How many catalogs the page holds in its IndexedDB cache (0 before the store exists). */
export function storedCatalogs(page: Evaluator): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const open = indexedDB.open('veldra');
        open.onsuccess = () => {
          const db = open.result;
          if (![...db.objectStoreNames].includes('content')) return resolve(0);
          const count = db.transaction('content').objectStore('content').count();
          count.onsuccess = () => {
            db.close();
            resolve(count.result);
          };
        };
      }),
  );
}
