import { describe, expect, it } from 'vitest';
import { acceptServiceAddress, resolveServiceAddress } from './address';
import { osVersionText, platformKind, type NavigatorLike } from './platform';

function nav(platform: string, version: unknown, ua = ''): NavigatorLike {
  return {
    userAgent: ua,
    userAgentData: {
      platform,
      getHighEntropyValues: async () => (version instanceof Error ? Promise.reject(version) : { platformVersion: version }),
    },
  };
}

describe('OS version text', () => {
  it.each([
    ['Windows', '15.0.0', 'Windows 11 (15.0.0)'],
    ['Windows', '13.0.0', 'Windows 11 (13.0.0)'],
    ['Windows', '10.0.0', 'Windows 10 (10.0.0)'],
    ['Windows', '0.3.0', 'Windows 10 (0.3.0)'],
    ['Windows', undefined, 'Windows'],
    ['Windows', '', 'Windows'],
    ['Windows', new Error('denied'), 'Windows'],
    ['Windows', '15.0.0.1234567890123456789', 'Windows 11 (15.0.0.1234567890123'],
    ['Linux', '6.1.0', 'Linux (6.1.0)'],
    ['Linux', undefined, 'Linux'],
    ['macOS', '14.2.1', 'macOS (14.2.1)'],
  ])('%s with platformVersion %j gives %j', async (platform, version, text) => {
    const result = await osVersionText(nav(platform, version));
    expect(result).toBe(text);
    expect(result.length).toBeLessThanOrEqual(32);
  });

  it('gives the bare name when the engine has no client hints', async () => {
    expect(await osVersionText({ userAgent: 'Mozilla/5.0 (Windows NT 10.0)' })).toBe('Windows');
    expect(await osVersionText({ userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' })).toBe('Linux');
  });

  it('tells the platform from the hint, else from the user agent', () => {
    expect(platformKind(nav('Windows', '1'))).toBe('windows');
    expect(platformKind({ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2 Chrome/102' })).toBe('linux');
    expect(platformKind({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)' })).toBe('macos');
  });
});

describe('service address', () => {
  const host = (answer: unknown) => () => (answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer));

  it.each([
    [
      'the host inside the shell',
      { inShell: true, fromHost: host('http://127.0.0.1:4100/v1'), buildSetting: 'https://b/v1', query: '?service=http://q/v1' },
      'http://127.0.0.1:4100/v1',
    ],
    [
      'the build setting when the host has none',
      { inShell: true, fromHost: host(new Error('no service')), buildSetting: 'https://b/v1', query: '?service=http://q/v1' },
      'https://b/v1',
    ],
    [
      'the query string in a browser',
      { inShell: false, fromHost: host('http://h/v1'), buildSetting: 'https://b/v1', query: '?service=http%3A%2F%2F127.0.0.1%3A9%2Fv1%2F' },
      'http://127.0.0.1:9/v1',
    ],
    [
      'the build setting in a browser without a query',
      { inShell: false, fromHost: host('http://h/v1'), buildSetting: 'https://b/v1/', query: '' },
      'https://b/v1',
    ],
    [
      'the build setting when the query is not http',
      { inShell: false, fromHost: host('http://h/v1'), buildSetting: 'https://b/v1', query: '?service=javascript:alert(1)' },
      'https://b/v1',
    ],
  ])('comes from %s', async (_name, sources, expected) => {
    await expect(resolveServiceAddress(sources)).resolves.toBe(expected);
  });

  it('fails when there is no address at all', async () => {
    await expect(resolveServiceAddress({ inShell: false, fromHost: host(''), buildSetting: undefined, query: '' })).rejects.toThrow(
      'no playlist service address',
    );
  });

  it.each(['ftp://x/v1', 'http://user:pw@x/v1', 'not a url', '', 42])('refuses %j', (text) => {
    expect(acceptServiceAddress(text)).toBeUndefined();
  });
});
