// Runs inside Chromium: loads the benchmark playlist from the page's own server,
// then times storeCatalog, readCatalog and the index build on the real IndexedDB.

import { clearCatalogs, readCatalog, storeCatalog } from '../../ui/content/cache';
import { buildM3uCatalogFromBytes, loadM3uContent } from '../../ui/content/load';
import { SearchIndex } from '../../ui/content/search';

interface ChromeMemory {
  usedJSHeapSize: number;
}
const heapUsed = () => (performance as unknown as { memory: ChromeMemory }).memory.usedJSHeapSize;
const gc = () => (window as unknown as { gc: () => void }).gc();

async function run(count: number) {
  gc();
  gc();
  const heapBefore = heapUsed();
  const loadStart = performance.now();
  const result = await loadM3uContent('bench', { type: 'm3u', m3uUrl: `/playlist.m3u?count=${count}` });
  const loadMs = performance.now() - loadStart;
  const catalog = result.content!;
  // Two collections a task apart: one alone can leave the download's last
  // buffers (released by the fetch machinery after the load's task) counted.
  await new Promise((r) => setTimeout(r, 0));
  gc();
  await new Promise((r) => setTimeout(r, 0));
  gc();
  const retainedBytes = heapUsed() - heapBefore;
  const jsonText = JSON.stringify(catalog);
  const jsonBytes = new Blob([jsonText]).size;
  // The same catalog as JSON.parse rebuilds it (what readCatalog gives after a restart).
  gc();
  const parsedBefore = heapUsed();
  let t0 = performance.now();
  const parsed = JSON.parse(jsonText) as unknown;
  // readCatalog's own JSON.parse of the items, timed apart from the IndexedDB read.
  const jsonParses = [performance.now() - t0];
  gc();
  const parsedBytes = heapUsed() - parsedBefore;
  if (!parsed) throw new Error('unreachable');
  for (let i = 0; i < 2; i++) {
    gc();
    t0 = performance.now();
    JSON.parse(jsonText);
    jsonParses.push(performance.now() - t0);
  }
  await clearCatalogs();
  const stores: number[] = [];
  const reads: number[] = [];
  const indexes: number[] = [];
  for (let i = 0; i < 3; i++) {
    let t = performance.now();
    await storeCatalog(catalog);
    stores.push(performance.now() - t);
    t = performance.now();
    const back = await readCatalog('bench');
    reads.push(performance.now() - t);
    if (!back || back.items.length !== catalog.items.length) throw new Error('catalog did not round-trip');
    t = performance.now();
    new SearchIndex(back);
    indexes.push(performance.now() - t);
  }
  // The parse alone, in this engine: the downloaded bytes to the finished catalog.
  const downloadStart = performance.now();
  const bytes = new Uint8Array(await (await fetch(`/playlist.m3u?count=${count}`)).arrayBuffer());
  const downloadMs = performance.now() - downloadStart;
  const parses: number[] = [];
  for (let i = 0; i < 3; i++) {
    gc();
    const t = performance.now();
    buildM3uCatalogFromBytes('bench', 'hash', bytes);
    parses.push(performance.now() - t);
  }
  return {
    items: catalog.items.length,
    loadMs,
    downloadMs,
    parses,
    retainedBytes,
    jsonBytes,
    parsedBytes,
    jsonParses,
    stores,
    reads,
    indexes,
  };
}

(window as unknown as { runCacheBench: typeof run }).runCacheBench = run;
