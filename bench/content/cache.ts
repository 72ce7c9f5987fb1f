// Content cache in real Chromium (Debian's chromium through playwright-core):
// storeCatalog and readCatalog of a 300,000-item catalog, read + index build, and
// the heap the loaded catalog retains (pointer-compressed, as in the product).
//
//   node --import tsx bench/content/cache.ts [entries=300000]

import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';
import { generateM3uChunks } from '../../devtools/provider/generate';
import { fmt, median } from './common';

const count = Number(process.argv[2] ?? 300_000);
const here = fileURLToPath(new URL('.', import.meta.url));

const out = await build({
  configFile: false,
  logLevel: 'silent',
  build: {
    write: false,
    target: 'chrome102',
    minify: false,
    lib: { entry: join(here, 'cache-page.ts'), formats: ['es'], fileName: 'bench' },
  },
});
const bundle = (Array.isArray(out) ? out[0] : out) as { output: Array<{ type: string; code?: string }> };
const code = bundle.output.find((o) => o.type === 'chunk')?.code ?? '';

const server = createServer((req, res) => {
  const url = new URL(req.url ?? '/', 'http://x');
  if (url.pathname === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><script type="module" src="/bench.js"></script>');
  } else if (url.pathname === '/bench.js') {
    res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(code);
  } else if (url.pathname === '/playlist.m3u') {
    res.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' });
    for (const chunk of generateM3uChunks({ count: Number(url.searchParams.get('count')), seed: 1, base: 'http://provider.example:8080' }))
      res.write(chunk);
    res.end();
  } else res.writeHead(404).end();
});
await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
const port = (server.address() as { port: number }).port;

const profile = mkdtempSync(join(tmpdir(), 'veldra-bench-chromium-'));
// playwright-core refuses --user-data-dir in launch(); a persistent context takes the fresh folder instead.
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    // For the retained-heap figure: a callable gc() and unrounded performance.memory.
    '--js-flags=--expose-gc',
    '--enable-precise-memory-info',
  ],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => 'runCacheBench' in window);
  const r = await page.evaluate(
    (n) =>
      (
        window as unknown as {
          runCacheBench: (
            n: number,
          ) => Promise<{
            items: number;
            loadMs: number;
            downloadMs: number;
            parses: number[];
            retainedBytes: number;
            jsonBytes: number;
            parsedBytes: number;
            jsonParses: number[];
            stores: number[];
            reads: number[];
            indexes: number[];
          }>;
        }
      ).runCacheBench(n),
    count,
  );
  const reads = median(r.reads);
  const indexes = median(r.indexes);
  console.log(
    `Chromium ${context.browser()?.version() ?? (await page.evaluate(() => navigator.userAgent))}: ${r.items} items; loadM3uContent over loopback ${fmt(r.loadMs)}`,
  );
  console.log(
    `download alone (arrayBuffer) ${fmt(r.downloadMs)}; body bytes → catalog median ${fmt(median(r.parses))} (runs ${r.parses.map((x) => x.toFixed(0)).join(', ')}; target <= 600 ms)`,
  );
  console.log(
    `retained heap after load: ${(r.retainedBytes / 1e6).toFixed(1)} MB; catalog JSON ${(r.jsonBytes / 1e6).toFixed(1)} MB; ratio ${(r.retainedBytes / r.jsonBytes).toFixed(2)} (target <= 1.5); the same catalog rebuilt by JSON.parse: ${(r.parsedBytes / 1e6).toFixed(1)} MB`,
  );
  console.log(`storeCatalog median ${fmt(median(r.stores))} (runs ${r.stores.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`readCatalog median ${fmt(reads)} (runs ${r.reads.map((x) => x.toFixed(0)).join(', ')}); index build median ${fmt(indexes)}`);
  console.log(
    `of the read, JSON.parse of the catalog text alone: median ${fmt(median(r.jsonParses))} (runs ${r.jsonParses.map((x) => x.toFixed(0)).join(', ')})`,
  );
  console.log(`read + index build: ${fmt(reads + indexes)} (target <= 1500 ms)`);
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
