import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { feedBytes, feedText, isTrimmed, m3uDisplayName, M3uParser, parseXtreamM3uUrl, type M3uEntry } from './m3u';

function parse(text: string): { entries: M3uEntry[]; headerSeen: boolean } {
  const entries: M3uEntry[] = [];
  const parser = new M3uParser((e) => entries.push(e));
  feedText(parser, text);
  return { entries, headerSeen: parser.headerSeen };
}

const one = (info: string, url: string) => {
  const { entries } = parse(`${info}\n${url}\n`);
  expect(entries).toHaveLength(1);
  return entries[0];
};

describe('display name', () => {
  it.each([
    [
      'first comma outside quotes keeps commas of the title',
      '#EXTINF:-1,Crouching Tiger, Hidden Dragon (2000)',
      'Crouching Tiger, Hidden Dragon (2000)',
    ],
    ['comma inside a quoted value never splits', '#EXTINF:-1 group-title="News, World",BBC One HD', 'BBC One HD'],
    ['both at once', '#EXTINF:-1 tvg-name="A, B" group-title="x,y",Title, With Comma', 'Title, With Comma'],
    ['no comma', '#EXTINF:-1 tvg-name="X"', ''],
    ['unclosed quote swallows the rest', '#EXTINF:-1 group-title="a,b', ''],
    ['trimmed', '#EXTINF:-1 ,   Spaced  ', 'Spaced'],
  ])('%s', (_label, line, name) => {
    expect(m3uDisplayName(line)).toBe(name);
  });
});

describe('entries', () => {
  it('reads attributes, quoted and unquoted, in any letter case', () => {
    const e = one(
      '#EXTINF:-1 TVG-ID="bbc1.uk" tvg-logo="http://l/x.png" Group-Title="News, World" tvg-chno="101",BBC One HD',
      'http://h/live/u/p/1.ts',
    );
    expect(e).toEqual({
      name: 'BBC One HD',
      url: 'http://h/live/u/p/1.ts',
      kind: 'live',
      tvgId: 'bbc1.uk',
      logo: 'http://l/x.png',
      group: 'News, World',
      number: 101,
    });
  });

  it.each([
    ['unquoted tvg-name stops at the first space', '#EXTINF:-1 tvg-name=Foo Bar,', 'http://h/a', 'Foo'],
    ['no name nor tvg-name: last path segment', '#EXTINF:-1', 'http://h/dir/chan.m3u8', 'chan.m3u8'],
    ['address ending in "/": the whole address', '#EXTINF:-1', 'http://h/dir/', 'http://h/dir/'],
  ])('name fallback: %s', (_l, info, url, name) => {
    expect(one(info, url).name).toBe(name);
  });

  it.each([
    ['BBC One HD', 'http://h/live/u/p/1.ts', 'live', undefined],
    ['Breaking Bad - S01 E02', 'http://h/vod/abc.mkv', 'episode', ['Breaking Bad', 1, 2]],
    ['Pilot', 'http://h/series/u/p/8.mp4', 'episode', ['Shows', undefined, undefined]],
    ['Film (1999) HD', 'http://h/movie/u/p/9.mp4', 'movie', undefined],
    ['News 24', 'http://h/stream.m3u8?v=1.2', 'live', undefined],
    ['Show S1E2 no video ext', 'http://h/x/stream.ts', 'live', undefined],
    ['Show S01E02', 'http://h.example.com/Movie/x', 'movie', undefined],
    ['Show S01E02', 'http://h.mkv/path', 'live', undefined],
    ['Host dot only', 'http://h.example.com', 'live', undefined],
    ['Show S01E02', 'http://h/a.MKV?x=1.2', 'episode', ['Show', 1, 2]],
    ['Query holds series', 'http://h/play?p=/series/1', 'live', undefined],
    ['| Show Name :- s2 e007', 'http://h/v/e.mp4', 'episode', ['Show Name', 2, 7]],
    ['S03E04', 'http://h/v/e.mp4', 'episode', ['Shows', 3, 4]],
  ])('classifies %s at %s as %s', (name, url, kind, series) => {
    const e = one(`#EXTINF:-1 group-title="Shows",${name}`, url);
    expect(e.kind).toBe(kind);
    if (series) expect([e.seriesName, e.season, e.episode]).toEqual(series);
    else expect(e.seriesName).toBeUndefined();
  });

  it.each([
    ['Film (1999) HD', '1999'],
    ['Film (2024) and (1990)', '2024'],
    ['Film (1899) (2001)', '2001'],
    ['Film 1999', undefined],
    ['Film (199)', undefined],
  ])('year of %s', (name, year) => {
    expect(one(`#EXTINF:-1,${name}`, 'http://h/live/1.ts').year).toBe(year);
  });

  it.each([
    ['tvg-chno="5a" channel-number="5"', undefined],
    ['channel-number="7"', 7],
    ['tvg-chno="007"', 7],
    ['tvg-chno=" 12 "', 12],
    ['tvg-chno="-1"', undefined],
    ['tvg-chno="" channel-number="9"', 9],
  ])('channel number from %s', (attrs, number) => {
    expect(one(`#EXTINF:-1 ${attrs},X`, 'http://h/1.ts').number).toBe(number);
  });

  it('keeps a logo only when it begins with "http"', () => {
    expect(one('#EXTINF:-1 tvg-logo="ftp://l/x.png",X', 'http://h/1').logo).toBeUndefined();
    expect(one('#EXTINF:-1 tvg-logo="HTTP://l/x.png",X', 'http://h/1').logo).toBeUndefined();
    expect(one('#EXTINF:-1 tvg-logo="https://l/x.png",X', 'http://h/1').logo).toBe('https://l/x.png');
  });
});

describe('season, episode and year marks', () => {
  it('agree with the plain expressions on random names', () => {
    const mark = /s(\d{1,2})\s?e(\d{1,3})/i;
    const year = /\(((?:19|20)\d\d)\)/;
    const piece = fc.constantFrom(
      's',
      'S',
      'e',
      'E',
      '0',
      '1',
      '2',
      '9',
      '19',
      '20',
      '(',
      ')',
      ' ',
      '\u00a0',
      '\u3000',
      '-',
      'x',
      'ſ',
      'Show',
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 14 }), (parts) => {
        const name = 'N' + parts.join('');
        const e = one(`#EXTINF:-1 group-title="G",${name}`, 'http://h/v/x.mkv');
        const m = mark.exec(name);
        expect(e.kind).toBe(m ? 'episode' : 'movie');
        expect([e.season, e.episode]).toEqual(m ? [Number(m[1]), Number(m[2])] : [undefined, undefined]);
        if (m) expect(e.name.slice(0, m.index)).toContain(e.seriesName === 'G' ? '' : e.seriesName);
        expect(e.year).toBe(year.exec(name)?.[1]);
      }),
      { numRuns: 3000 },
    );
  });
});

describe('line handling', () => {
  it('pairs the last #EXTINF with the next address and drops unpaired lines', () => {
    const { entries, headerSeen } = parse(
      [
        'http://h/orphan', // address without #EXTINF: nothing
        '#EXTINF:-1,First',
        '#EXTINF:-1,Second', // replaces First
        '# a comment',
        'http://h/2',
        '#extinf:-1,lower case directive is a comment',
        'http://h/3',
        '#EXTINF:-1,Trailing without address',
      ].join('\n'),
    );
    expect(headerSeen).toBe(false);
    expect(entries.map((e) => [e.name, e.url])).toEqual([['Second', 'http://h/2']]);
  });

  it('#EXTGRP supplies the group before or after #EXTINF, never to the next entry', () => {
    const { entries } = parse(
      [
        '#EXTM3U',
        '#EXTGRP:Before',
        '#EXTINF:-1,A',
        'http://h/a',
        '#EXTINF:-1,B',
        '#EXTGRP: After ',
        'http://h/b',
        '#EXTINF:-1,C',
        'http://h/c',
        '#EXTGRP:G',
        '#EXTINF:-1 group-title="Own",D',
        'http://h/d',
      ].join('\n'),
    );
    expect(entries.map((e) => e.group)).toEqual(['Before', 'After', undefined, 'Own']);
  });

  it('handles CRLF, a byte-order mark, blank lines and a header on any line', () => {
    const { entries, headerSeen } = parse('\ufeff#EXTINF:-1,A\r\nhttp://h/a\r\n\r\n  \r\n#EXTM3U\r\n');
    expect(headerSeen).toBe(true);
    expect(entries.map((e) => [e.name, e.url])).toEqual([['A', 'http://h/a']]);
  });

  it('a lone carriage return does not end a line', () => {
    const { entries } = parse('#EXTINF:-1,A\rhttp://h/a\nhttp://h/b\n');
    expect(entries.map((e) => [e.name, e.url])).toEqual([['A\rhttp://h/a', 'http://h/b']]);
  });

  it('never throws on arbitrary lines, and every entry is well formed', () => {
    const piece = fc.oneof(
      fc.string({ unit: 'binary', maxLength: 40 }),
      fc.constantFrom(
        '#EXTINF:-1',
        '#EXTINF',
        '#EXTGRP:',
        '#EXTM3U',
        'tvg-id=',
        'tvg-chno="',
        'group-title="',
        ',',
        '"',
        ' ',
        'S01E02',
        '.mkv',
        '/series/',
        '?',
        '(2001)',
        'http://h/',
      ),
    );
    const line = fc.array(piece, { maxLength: 8 }).map((parts) => parts.join(''));
    fc.assert(
      fc.property(fc.array(line, { maxLength: 12 }), (lines) => {
        const entries: M3uEntry[] = [];
        const parser = new M3uParser((e) => entries.push(e));
        for (const l of lines) parser.feed(l);
        for (const e of entries) {
          expect(e.name.length).toBeGreaterThan(0);
          expect(e.url.length).toBeGreaterThan(0);
          expect(['live', 'movie', 'episode']).toContain(e.kind);
          if (e.number !== undefined) expect(Number.isInteger(e.number)).toBe(true);
          if (e.kind === 'episode') expect(typeof e.seriesName).toBe('string');
        }
      }),
      { numRuns: 2000 },
    );
  });
});

describe('lines read in place', () => {
  it('trims exactly what String.prototype.trim trims', () => {
    const differ: number[] = [];
    for (let c = 0; c < 0x10000; c++) {
      if (isTrimmed(c) !== (String.fromCharCode(c).trim() === '')) differ.push(c);
    }
    expect(differ).toEqual([]);
  });

  it('a whole text gives what its lines fed one by one give', () => {
    // Lines are read as ranges of the text; nothing may look past a line's end.
    const piece = fc.oneof(
      fc.string({ unit: 'binary', maxLength: 12 }),
      fc.constantFrom(
        '#EXTINF:-1',
        '#EXTGRP:',
        '#EXTM3U',
        'tvg-id=',
        'tvg-name=',
        'tvg-logo="http',
        'tvg-chno="',
        'channel-number=',
        'group-title="',
        ',',
        '"',
        ' ',
        '\u00a0',
        '\ufeff',
        '\r',
        '\n',
        'S01E02',
        '.mkv',
        '/series/',
        '(2001)',
        'http://h/',
      ),
    );
    const line = fc
      .tuple(fc.constantFrom('#EXTINF:-1 ', '#EXTINF:0,', '#EXTGRP:', '#EXTM3U', 'http://h/', ''), fc.array(piece, { maxLength: 6 }))
      .map(([head, rest]) => head + rest.join(''));
    fc.assert(
      fc.property(fc.array(line, { maxLength: 12 }), (lines) => {
        const text = lines.join('\n');
        const byLine: M3uEntry[] = [];
        const parser = new M3uParser((e) => byLine.push(e));
        for (const line of text.split('\n')) parser.feed(line);
        const whole = parse(text);
        expect(whole.entries).toEqual(byLine);
        expect(whole.headerSeen).toBe(parser.headerSeen);
      }),
      { numRuns: 3000 },
    );
  });
});

describe('feeding bytes', () => {
  const viaBytes = (bytes: Uint8Array) => {
    const entries: M3uEntry[] = [];
    const parser = new M3uParser((e) => entries.push(e));
    feedBytes(parser, bytes);
    return { entries, headerSeen: parser.headerSeen };
  };

  it('gives what decoding the whole file gives, for any bytes', () => {
    const piece = fc.oneof(
      fc.constantFrom('#EXTINF:-1 group-title="Ü, x",', '#EXTM3U', '\n', '\r\n', '\r', '\ufeff', 'http://h/é.mkv', 'Σ S01E02', ' ', '日本'),
      fc.uint8Array({ maxLength: 6 }).map((b) => new TextDecoder('latin1').decode(b)),
    );
    const bytesOf = (parts: Array<string | Uint8Array>) => {
      const chunks = parts.map((p) => (typeof p === 'string' ? new TextEncoder().encode(p) : p));
      const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
      let at = 0;
      for (const c of chunks) {
        out.set(c, at);
        at += c.length;
      }
      return out;
    };
    const part = fc.oneof(
      piece,
      fc.uint8Array({ maxLength: 4 }),
      fc.constantFrom(new Uint8Array([0xe2, 0x82]), new Uint8Array([0xff]), new Uint8Array([0xef, 0xbb, 0xbf])),
    );
    fc.assert(
      fc.property(fc.array(part, { maxLength: 30 }), (parts) => {
        const bytes = bytesOf(parts);
        expect(viaBytes(bytes)).toEqual(parse(new TextDecoder().decode(bytes)));
      }),
      { numRuns: 2000 },
    );
  });

  it('keeps lines whole across decoding blocks, with characters of every width', () => {
    let text = '\ufeff#EXTM3U\n';
    for (let i = 0; i < 3000; i++)
      text += `#EXTINF:-1 group-title="G${i % 9}",${i % 50 === 0 ? 'Ελληνικά ' : 'Channel '}${i}${i % 400 === 7 ? ' 😀' : ''}\r\nhttp://h/live/${i}.ts\n`;
    const bytes = new TextEncoder().encode(text);
    const fromBytes = viaBytes(bytes);
    expect(fromBytes.entries).toHaveLength(3000);
    expect(fromBytes).toEqual(parse(text));
  });
});

describe('parseXtreamM3uUrl', () => {
  it.each([
    ['http://h:8080/get.php?username=u&password=p&type=m3u_plus', { serverUrl: 'http://h:8080', username: 'u', password: 'p' }],
    ['http://h/Panel/GET.PHP?username=u&password=p', { serverUrl: 'http://h/Panel', username: 'u', password: 'p' }],
    ['https://h/get.php?password=a%26b&username=x+y', { serverUrl: 'https://h', username: 'x y', password: 'a&b' }],
    ['http://h/Panel/GET.PHP?username=u', undefined],
    ['http://h/get.php?username=&password=p', undefined],
    ['ftp://h/get.php?username=u&password=p', undefined],
    ['http://h/get.php5?username=u&password=p', undefined],
    ['not a url', undefined],
  ])('%s', (address, expected) => {
    expect(parseXtreamM3uUrl(address)).toEqual(expected);
  });
});
