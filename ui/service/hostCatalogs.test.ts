import { describe, expect, it } from 'vitest';
import type { CatalogLoadAnswer, CatalogLoadArgs } from '../host/commands';
import type { PlaylistSource } from '../content/catalog';
import { loadThroughHost } from './hostCatalogs';

type Attempt = CatalogLoadArgs['source'];

/** Runs loadThroughHost with the host answering each attempt in turn; returns the attempts and the answer. */
async function run(source: PlaylistSource, answers: CatalogLoadAnswer[]) {
  const attempts: Attempt[] = [];
  const answer = await loadThroughHost(async (attempt) => {
    attempts.push(attempt);
    const next = answers.shift();
    if (next === undefined) throw new Error('unexpected attempt');
    return next;
  }, source);
  return { attempts, answer };
}

const getPhp: PlaylistSource = { type: 'm3u', m3uUrl: 'http://x.test/get.php?username=u&password=p&type=m3u_plus' };
const account: Attempt = { type: 'xtream', serverUrl: 'http://x.test', username: 'u', password: 'p' };
const file: Attempt = { type: 'm3u', m3uUrl: getPhp.type === 'm3u' ? getPhp.m3uUrl : '' };
const ok = (via: 'm3u' | 'xtream'): CatalogLoadAnswer => ({ state: 'ok', via });

describe('loadThroughHost', () => {
  it('loads an Xtream source and a plain M3U address as they are', async () => {
    const xtream = { type: 'xtream', serverUrl: 's', username: 'u', password: 'p', extra: 1 } as PlaylistSource;
    expect(await run(xtream, [ok('xtream')])).toEqual({
      attempts: [{ type: 'xtream', serverUrl: 's', username: 'u', password: 'p' }],
      answer: ok('xtream'),
    });
    const plain: PlaylistSource = { type: 'm3u', m3uUrl: 'http://x.test/list.m3u' };
    expect(await run(plain, [ok('m3u')])).toEqual({ attempts: [plain], answer: ok('m3u') });
  });

  it.each<[string, CatalogLoadAnswer[], Attempt[], CatalogLoadAnswer]>([
    ['the account loads', [ok('xtream')], [account], ok('xtream')],
    [
      'a refused login stands',
      [{ state: 'auth_failed', detail: 'xtream_auth' }],
      [account],
      { state: 'auth_failed', detail: 'xtream_auth' },
    ],
    [
      'an expired account stands',
      [{ state: 'expired', detail: 'xtream_expired' }],
      [account],
      { state: 'expired', detail: 'xtream_expired' },
    ],
    ['too large stands', [{ state: 'invalid', detail: 'too_large' }], [account], { state: 'invalid', detail: 'too_large' }],
    [
      'an empty account stands',
      [{ state: 'invalid', detail: 'empty_playlist' }],
      [account],
      { state: 'invalid', detail: 'empty_playlist' },
    ],
    ['the file after a failed API', [{ state: 'invalid', detail: 'not_xtream' }, ok('m3u')], [account, file], ok('m3u')],
    [
      'both failing name both codes',
      [
        { state: 'unreachable', detail: 'http_502' },
        { state: 'invalid', detail: 'not_m3u' },
      ],
      [account, file],
      { state: 'invalid', detail: 'xt.http_502:m3u.not_m3u' },
    ],
  ])('get.php address: %s', async (_name, answers, attempts, answer) => {
    expect(await run(getPhp, answers)).toEqual({ attempts, answer });
  });

  it('rejects when an attempt is cancelled by a newer load', async () => {
    await expect(loadThroughHost(() => Promise.reject(new Error('cancelled')), getPhp)).rejects.toThrow('cancelled');
  });
});
