// The host's C++ catalog against this one: the same random playlists and
// queries go to both (the host through build/host/veldra-catalog), and the
// catalogs, failure codes and search answers must be the same.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import fc from 'fast-check';
import type { ItemKind } from './catalog';
import { ContentFormatError } from './fetch';
import { buildM3uCatalogFromBytes } from './load';
import { SearchIndex } from './search';

const TOOL = process.env.VELDRA_CATALOG ?? resolve(__dirname, '../../build/host/veldra-catalog');
const haveTool = existsSync(TOOL);
if (!haveTool) console.warn(`differential test skipped: ${TOOL} is missing (build it: cmake --build build --target veldra-catalog)`);

const dir = mkdtempSync(join(tmpdir(), 'veldra-diff-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function tool(args: string[], bytes: Uint8Array): { status: number | null; stdout: string; stderr: string } {
  const file = join(dir, 'p.m3u');
  writeFileSync(file, bytes);
  const run = spawnSync(TOOL, [...args, file], { encoding: 'utf8', maxBuffer: 1 << 28 });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.trim() };
}

/** The catalog this side builds, as JSON text would carry it, or its failure code. */
function pageCatalog(bytes: Uint8Array): { failure?: string; json?: unknown; index?: SearchIndex } {
  try {
    const catalog = buildM3uCatalogFromBytes(1, 'h', bytes, undefined, 0);
    return {
      json: JSON.parse(JSON.stringify({ categories: catalog.categories, items: catalog.items, guideUrls: catalog.guideUrls })),
      index: new SearchIndex(catalog),
    };
  } catch (failure) {
    if (failure instanceof ContentFormatError) return { failure: failure.code };
    throw failure;
  }
}

const encoder = new TextEncoder();
const piece = fc.oneof(
  {
    weight: 6,
    arbitrary: fc.constantFrom(
      '#EXTINF:-1 ',
      '#EXTINF:0,',
      '#EXTGRP:',
      '#EXTM3U',
      'tvg-id=',
      'tvg-name=',
      'tvg-logo="http',
      'tvg-chno="',
      'channel-number=',
      'group-title="',
      'Group-Title=',
      ' url-tvg="',
      ' x-tvg-url=',
      'https://g/',
      ' catchup="',
      ' catchup-source=',
      ' catchup-days="',
      'Catchup=',
      ',',
      '"',
      ' ',
      '\u00a0',
      '\ufeff',
      '\u3000',
      '\r',
      '\n',
      '\n',
      'S01E02',
      's1 e3',
      'S12E345',
      '.mkv',
      '.MP4?x=1',
      '/series/',
      '/Movie/',
      '(2001)',
      '(19',
      'http://h/',
      'Σ',
      'ΟΔΟΣ',
      'Ü',
      '😀',
      '日本',
      '-',
      '|',
      ':',
      '.',
      '7',
      '007',
    ),
  },
  { weight: 2, arbitrary: fc.string({ maxLength: 6 }) },
  { weight: 1, arbitrary: fc.uint8Array({ maxLength: 3 }) },
);
const playlist = fc
  .tuple(fc.constantFrom('', '', '', '#EXTM3U\n', '\ufeff', 'utf16le', 'utf16be'), fc.array(piece, { maxLength: 60 }))
  .map(([head, parts]) => {
    const chunks = parts.map((p) => (typeof p === 'string' ? encoder.encode(p) : p));
    const body = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of chunks) {
      body.set(c, at);
      at += c.length;
    }
    if (head !== 'utf16le' && head !== 'utf16be') return new Uint8Array([...encoder.encode(head), ...body]);
    // A UTF-16 file: the text (invalid bytes replaced) in code units behind a byte-order mark.
    const text = new TextDecoder().decode(body);
    const out = new Uint8Array(2 + text.length * 2);
    const view = new DataView(out.buffer);
    view.setUint16(0, 0xfeff, head === 'utf16le');
    for (let i = 0; i < text.length; i++) view.setUint16(2 + 2 * i, text.charCodeAt(i), head === 'utf16le');
    return out;
  });

/** Playlists that always hold entries, with names built from the same pieces (no line feeds). */
const namePiece = fc.oneof(
  fc.constantFrom(
    'BBC',
    'One',
    ' ',
    'news',
    'Σ',
    'ΟΔΟΣ',
    'ς',
    'Ü',
    'ü',
    'İ',
    '😀',
    '日本',
    '-',
    '.',
    '7',
    '007',
    'S01E02',
    's1 e3',
    'Show',
    '\u00a0',
    '(2001)',
  ),
  fc.string({ maxLength: 4 }).map((t) => t.replace(/[\r\n]/g, '')),
);
const entries = fc
  .array(
    fc.record({
      name: fc.array(namePiece, { minLength: 1, maxLength: 6 }).map((p) => p.join('')),
      num: fc.option(fc.integer({ min: 0, max: 12 }), { nil: undefined }),
      path: fc.constantFrom('live/1.ts', 'v/x.mkv', 'series/y.mp4', 'movie/z'),
    }),
    { minLength: 1, maxLength: 30 },
  )
  .map((list) =>
    encoder.encode(
      '#EXTM3U\n' +
        list
          .map(
            (e, i) => `#EXTINF:-1${e.num === undefined ? '' : ` tvg-chno="${e.num}"`} group-title="G",${e.name}\nhttp://h/${i}/${e.path}\n`,
          )
          .join(''),
    ),
  );

describe.skipIf(!haveTool)('C++ catalog against the page catalog', () => {
  it('builds the same catalog or fails with the same code', () => {
    fc.assert(
      fc.property(playlist, (bytes) => {
        const page = pageCatalog(bytes);
        const host = tool(['m3u'], bytes);
        if (page.failure !== undefined) {
          expect([host.status, host.stderr]).toEqual([1, page.failure]);
          return;
        }
        expect(host.status).toBe(0);
        expect(JSON.parse(host.stdout)).toEqual(page.json);
      }),
      { numRuns: 200 },
    );
  });

  it('answers searches the same way', () => {
    const query = fc.oneof(
      fc.constantFrom('s', 'e', 'S01', '7', '007', 'σ', 'οδος', 'ü', 'h/', ' ', 'show s1', '日'),
      fc.string({ maxLength: 4 }),
    );
    const kind = fc.constantFrom<ItemKind>('live', 'movie', 'series', 'episode');
    fc.assert(
      fc.property(entries, query, kind, fc.integer({ min: 1, max: 10 }), (bytes, q, k, limit) => {
        const page = pageCatalog(bytes);
        fc.pre(!q.includes('\0'));
        const host = tool(['search', k, q, String(limit)], bytes);
        expect(host.status).toBe(0);
        expect(JSON.parse(host.stdout).ids).toEqual(page.index!.search(k, q, limit).map((i) => i.id));
      }),
      { numRuns: 200 },
    );
  });

  it('answers the same on catalogs large enough for long jumps and common letters', () => {
    const words = [
      'the',
      'silent',
      'river',
      'sky',
      's01',
      'e02',
      'one',
      'hd',
      'bbc',
      'empire',
      'kingdom',
      'ver',
      'pa',
      'a',
      '7',
      '24',
      'ré',
      'ΟΔΟΣ',
    ];
    const name = fc
      .array(fc.tuple(fc.constantFrom(...words), fc.constantFrom(' ', ', ', ' - ', ' (1999) ')), { minLength: 1, maxLength: 5 })
      .map((p) => p.flat().join('').trim());
    const cases = fc.array(name, { minLength: 1000, maxLength: 3000 }).chain((list) => {
      const joined = list.join(' ');
      const cut = fc.tuple(fc.nat(joined.length), fc.integer({ min: 1, max: 12 })).map(([at, len]) => joined.slice(at, at + len));
      const phrase = fc.array(fc.constantFrom(...words), { minLength: 1, maxLength: 3 }).map((w) => w.join(' '));
      return fc.tuple(fc.constant(list), fc.oneof(cut, phrase));
    });
    fc.assert(
      fc.property(cases, ([list, q]) => {
        const bytes = encoder.encode('#EXTM3U\n' + list.map((n, i) => `#EXTINF:-1,${n}\nhttp://h/${i}\n`).join(''));
        const host = tool(['search', 'live', q, '300'], bytes);
        expect(host.status).toBe(0);
        expect(JSON.parse(host.stdout).ids).toEqual(
          pageCatalog(bytes)
            .index!.search('live', q, 300)
            .map((i) => i.id),
        );
      }),
      { numRuns: 40 },
    );
  });
});
