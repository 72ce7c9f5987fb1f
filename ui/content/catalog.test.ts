import { describe, expect, it } from 'vitest';
import { createHash } from 'node:crypto';
import { deriveXtreamSource, hash53, hashSource, isCatalogFresh, normaliseSource, type Catalog, type PlaylistSource } from './catalog';

const HOUR = 3_600_000;
const xt: PlaylistSource = { type: 'xtream', serverUrl: 'http://h:8080', username: 'u', password: 'p' };
const getPhp: PlaylistSource = { type: 'm3u', m3uUrl: 'http://h:8080/get.php?username=u&password=p&type=m3u_plus' };
const plain: PlaylistSource = { type: 'm3u', m3uUrl: 'http://h/list.m3u' };

const catalogOf = async (
  source: PlaylistSource,
  syncedAt: number,
  via: Catalog['via'] = source.type === 'xtream' ? 'xtream' : 'm3u',
): Promise<Catalog> => ({
  playlistId: 1,
  sourceHash: await hashSource(source),
  via,
  syncedAt,
  categories: [],
  items: [],
});

describe('hash53', () => {
  it.each([
    ['abc', '11f9f91ac18c8d'],
    ['', '0bdcb81aee8d83'],
  ])('%j gives %s', (text, hash) => {
    expect(hash53(text)).toBe(hash);
  });

  it('always gives 14 lower-case hex digits and tells similar addresses apart', () => {
    const seen = new Set<string>();
    for (let i = 0; i < 5000; i++) {
      const h = hash53(`http://h/live/u/p/${i}.ts`);
      expect(h).toMatch(/^[0-9a-f]{14}$/);
      seen.add(h);
    }
    expect(seen.size).toBe(5000);
  });
});

describe('source hashing', () => {
  it('keeps only the identifying fields, in a fixed order', () => {
    const noisy = { password: 'p', extra: 1, username: 'u', serverUrl: 'http://h:8080', type: 'xtream' } as unknown as PlaylistSource;
    expect(JSON.stringify(normaliseSource(noisy))).toBe('{"type":"xtream","serverUrl":"http://h:8080","username":"u","password":"p"}');
    expect(JSON.stringify(normaliseSource({ m3uUrl: 'x', type: 'm3u', name: 'n' } as unknown as PlaylistSource))).toBe(
      '{"type":"m3u","m3uUrl":"x"}',
    );
  });

  it('is the SHA-256 of that JSON text', async () => {
    const expected = createHash('sha256').update('{"type":"m3u","m3uUrl":"http://h/list.m3u"}', 'utf8').digest('hex');
    expect(await hashSource(plain)).toBe(expected);
    expect(await hashSource({ type: 'm3u', m3uUrl: 'http://h/é' })).toBe(
      createHash('sha256').update('{"type":"m3u","m3uUrl":"http://h/é"}', 'utf8').digest('hex'),
    );
  });
});

describe('isCatalogFresh', () => {
  const now = 1_800_000_000_000;
  it.each([
    [23, true],
    [23.99, true],
    [24, false],
    [25, false],
  ])('a catalog loaded %s h ago with refresh 24 h: fresh = %s', async (hours, fresh) => {
    expect(await isCatalogFresh(await catalogOf(xt, now - hours * HOUR), xt, 24, now)).toBe(fresh);
  });

  it('goes stale at once when the password changes, and is false without a catalog', async () => {
    const catalog = await catalogOf(xt, now - HOUR);
    expect(await isCatalogFresh(catalog, { ...xt, password: 'new' }, 24, now)).toBe(false);
    expect(await isCatalogFresh(undefined, xt, 24, now)).toBe(false);
    expect(await isCatalogFresh(null, xt, 24, now)).toBe(false);
  });

  it('accepts for a get.php address either its own hash or that of its Xtream account', async () => {
    expect(await isCatalogFresh(await catalogOf(xt, now - HOUR), getPhp, 24, now)).toBe(true);
    expect(await isCatalogFresh(await catalogOf(getPhp, now - HOUR), getPhp, 24, now)).toBe(true);
    expect(await isCatalogFresh(await catalogOf(xt, now - HOUR), plain, 24, now)).toBe(false);
  });
});

describe('deriveXtreamSource', () => {
  it('gives Xtream credentials only where the provider API can be used', async () => {
    const viaXtream = await catalogOf(xt, 0, 'xtream');
    const viaM3u = await catalogOf(getPhp, 0, 'm3u');
    expect(deriveXtreamSource(undefined, viaXtream)).toBeUndefined();
    expect(deriveXtreamSource(xt, undefined)).toBe(xt);
    expect(deriveXtreamSource(getPhp, viaXtream)).toEqual(xt);
    expect(deriveXtreamSource(getPhp, viaM3u)).toBeUndefined();
    expect(deriveXtreamSource(getPhp, undefined)).toBeUndefined();
    expect(deriveXtreamSource(plain, viaXtream)).toBeUndefined();
  });
});
