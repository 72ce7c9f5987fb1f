// Small local fixtures for end-to-end tests: a generated clip and a loopback
// HTTP server that sends no CORS headers.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { REPO } from './harness';

const CACHE = process.env.VELDRA_MEDIA_CACHE ?? join(REPO, '.cache/media');

/** A 2-second 320x180 H.264/AAC MP4 with the index at the front, generated once. */
export function clipMp4(): string {
  const out = join(CACHE, 'e2e-clip.mp4');
  if (!existsSync(out)) {
    mkdirSync(CACHE, { recursive: true });
    execFileSync('ffmpeg', [
      '-loglevel', 'error', '-y',
      '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=2',
      '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart',
      out,
    ]);
  }
  return out;
}

export interface PlainServer {
  url: string;
  close(): Promise<void>;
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
