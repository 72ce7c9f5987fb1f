// @vitest-environment happy-dom
// Which sources the host is handed for a playlist's guide, how long it keeps
// it, and what the user may store as the playlist's own address.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CatalogItem } from './catalog';
import { checkGuideAddress, guideFactsOf, guideStartRequest, hasGuideSource, loadGuideAddress, saveGuideAddress } from './guideSources';

const XTREAM = { type: 'xtream' as const, serverUrl: 'http://p:8080', username: 'u', password: 'p w' };
const live = (archiveDays?: number): CatalogItem => ({ id: String(archiveDays), kind: 'live', name: 'c', archiveDays });

describe('guide sources', () => {
  it('hands over every source present; maxAge is the refresh interval and keepPast the widest catch-up window', () => {
    const facts = guideFactsOf({ guideUrls: ['http://g/a.xml', 'http://g/b.xml'], items: [live(), live(3), live(7), live(2)] });
    expect(facts).toEqual({ guideUrls: ['http://g/a.xml', 'http://g/b.xml'], archiveDays: 7 });
    expect(guideStartRequest(5, facts, XTREAM, 'https://me/g.xml.gz', 12)).toEqual({
      playlistId: '5',
      guideUrl: 'https://me/g.xml.gz',
      tvgUrl: 'http://g/a.xml,http://g/b.xml',
      xtream: { server: 'http://p:8080', username: 'u', password: 'p w' },
      maxAge: 43200,
      keepPast: 7 * 86400,
    });
  });

  it('leaves out absent sources; no catch-up keeps nothing past', () => {
    const table: Array<[string, Parameters<typeof guideStartRequest>, Record<string, unknown>]> = [
      [
        'M3U header only',
        ['p', guideFactsOf({ guideUrls: ['http://g/a.xml'], items: [live()] }), undefined, undefined, 24],
        { tvgUrl: 'http://g/a.xml' },
      ],
      [
        'Xtream only',
        ['p', guideFactsOf({ items: [live(1)] }), XTREAM, undefined, 24],
        { xtream: { server: 'http://p:8080', username: 'u', password: 'p w' } },
      ],
      ['user address only, facts unknown', ['p', undefined, undefined, 'http://me/g.xml', 0.5], { guideUrl: 'http://me/g.xml' }],
    ];
    for (const [name, args, sources] of table) {
      const request = guideStartRequest(...args);
      const { playlistId, maxAge, keepPast, ...rest } = request;
      expect(rest, name).toEqual(sources);
      expect(playlistId, name).toBe('p');
      expect(maxAge, name).toBe(Math.round(args[4] * 3600));
      expect(keepPast, name).toBe(name === 'Xtream only' ? 86400 : 0);
      expect(hasGuideSource(request), name).toBe(true);
    }
    expect(hasGuideSource(guideStartRequest('p', guideFactsOf({ items: [] }), undefined, undefined, 24))).toBe(false);
  });
});

describe('the user guide address', () => {
  beforeEach(() => localStorage.clear());

  it('accepts http(s) addresses with a host and blank (clearing); refuses the rest with a reason', () => {
    const cases: Array<[string, ReturnType<typeof checkGuideAddress>]> = [
      ['  https://epg.example/guide.xml.gz  ', { ok: true, address: 'https://epg.example/guide.xml.gz' }],
      ['HTTP://Epg.Example:8080/x?u=1&p=2', { ok: true, address: 'HTTP://Epg.Example:8080/x?u=1&p=2' }],
      ['   ', { ok: true, address: undefined }],
      ['ftp://epg.example/g.xml', { ok: false, reason: 'scheme' }],
      ['file:///etc/passwd', { ok: false, reason: 'scheme' }],
      ['javascript:alert(1)', { ok: false, reason: 'scheme' }],
      ['epg.example/g.xml', { ok: false, reason: 'invalid' }],
      ['http://', { ok: false, reason: 'invalid' }],
      ['http://epg example/g.xml', { ok: false, reason: 'invalid' }],
      [`http://e/${'x'.repeat(2048)}`, { ok: false, reason: 'too_long' }],
    ];
    for (const [text, want] of cases) expect(checkGuideAddress(text), text).toEqual(want);
  });

  it('is stored per playlist; clearing forgets it; a stored value that fails the check is ignored', () => {
    saveGuideAddress(1, 'http://a/g.xml');
    saveGuideAddress('two', 'http://b/g.xml');
    expect([loadGuideAddress(1), loadGuideAddress('two'), loadGuideAddress(3)]).toEqual(['http://a/g.xml', 'http://b/g.xml', undefined]);
    saveGuideAddress(1, undefined);
    expect(loadGuideAddress(1)).toBeUndefined();
    localStorage.setItem('vld.guideUrl.9', JSON.stringify('file:///etc/passwd'));
    expect(loadGuideAddress(9)).toBeUndefined();
  });
});
