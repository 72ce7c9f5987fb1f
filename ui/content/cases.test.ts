// The M3U cases shared with the host's C++ catalog (host/tests/content): both
// suites build each case's file and compare the whole catalog.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import m3uCases from './cases/m3u.json';
import searchCases from './cases/search.json';
import xtreamCases from './cases/xtream.json';
import type { ItemKind } from './catalog';
import { ContentFormatError } from './fetch';
import { buildM3uCatalogFromBytes, loadContent } from './load';
import { SearchIndex } from './search';

interface M3uCase {
  name: string;
  m3u?: string;
  hex?: string;
  expect: { failure?: string; items?: Array<Record<string, unknown>>; categories?: unknown[]; guideUrls?: string[] };
}

export function caseBytes(c: { m3u?: string; hex?: string }): Uint8Array {
  if (c.hex !== undefined) return Uint8Array.from(c.hex.match(/../g) ?? [], (h) => parseInt(h, 16));
  return new TextEncoder().encode(c.m3u ?? '');
}

describe('shared M3U cases', () => {
  it.each((m3uCases as { cases: M3uCase[] }).cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    let built;
    try {
      built = buildM3uCatalogFromBytes(1, 'h', caseBytes(c), undefined, 0);
    } catch (failure) {
      expect(failure).toBeInstanceOf(ContentFormatError);
      expect((failure as ContentFormatError).code).toBe(c.expect.failure);
      return;
    }
    expect(c.expect.failure).toBeUndefined();
    // Absent fields as JSON leaves them out; an expected item without an id leaves the id unchecked.
    const items = JSON.parse(JSON.stringify(built.items)) as Array<Record<string, unknown>>;
    const wanted = c.expect.items ?? [];
    items.forEach((item, i) => {
      if (wanted[i] && !('id' in wanted[i])) delete item.id;
    });
    expect(items).toEqual(wanted);
    if (c.expect.categories) expect(built.categories).toEqual(c.expect.categories);
    expect(built.guideUrls).toEqual(c.expect.guideUrls);
  });
});

interface SearchCase {
  name: string;
  m3u: string;
  queries: Array<{ q: string; kind?: ItemKind; limit?: number; expect: string[] }>;
}

describe('shared search cases', () => {
  it.each((searchCases as { cases: SearchCase[] }).cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const index = new SearchIndex(buildM3uCatalogFromBytes(1, 'h', new TextEncoder().encode(c.m3u), undefined, 0));
    for (const q of c.queries) {
      expect(
        index.search(q.kind ?? 'live', q.q, q.limit ?? 300).map((i) => i.name),
        JSON.stringify(q.q),
      ).toEqual(q.expect);
    }
  });
});

interface XtreamCase {
  name: string;
  source: { serverPath: string; username: string; password: string };
  liveFormat: string;
  /** Body of each player_api.php action ("" for the account call); a missing one is an empty body. */
  answers: Record<string, string>;
  expect: { failure?: string; categories?: unknown[]; items?: unknown[] };
}

describe('shared Xtream cases', () => {
  let answers: Record<string, string> = {};
  let origin = '';
  const server = createServer((req, res) => {
    const action = new URL(req.url ?? '/', 'http://h').searchParams.get('action') ?? '';
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(answers[action] ?? '');
  });
  beforeAll(async () => {
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  it.each((xtreamCases as { cases: XtreamCase[] }).cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    answers = c.answers;
    const source = {
      type: 'xtream' as const,
      serverUrl: origin + c.source.serverPath,
      username: c.source.username,
      password: c.source.password,
    };
    const result = await loadContent(1, source, c.liveFormat);
    if (c.expect.failure !== undefined) {
      expect(result.detail).toBe(c.expect.failure);
      return;
    }
    expect(result.detail).toBeUndefined();
    const content = JSON.parse(JSON.stringify({ categories: result.content!.categories, items: result.content!.items }));
    expect(content).toEqual(
      JSON.parse(JSON.stringify({ categories: c.expect.categories, items: c.expect.items }).replaceAll('{origin}', origin)),
    );
  });
});
