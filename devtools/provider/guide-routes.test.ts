import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { generateCatalog } from './generate';
import { ensureMedia } from './media';
import { startProvider, type Provider } from './server';
import { generateXmltv, guideChannelsOf, guideStart } from './xmltv';

const NOW = Date.UTC(2026, 11, 16, 19, 30);
let provider: Provider;
beforeAll(async () => {
  const mediaDir = ensureMedia(process.env.VELDRA_MEDIA_CACHE || join(process.cwd(), '.cache/media'));
  provider = await startProvider({ mediaDir, now: () => NOW });
}, 120_000);
afterAll(() => provider.close());

const programmes = (xml: string) =>
  [...xml.matchAll(/<programme start="(\d{14}) ([+-]\d{4})"(?: stop="(\d{14}) ([+-]\d{4})")? channel="([^"]+)">/g)].map((m) => {
    const utc = (t: string, off: string) =>
      Date.UTC(+t.slice(0, 4), +t.slice(4, 6) - 1, +t.slice(6, 8), +t.slice(8, 10), +t.slice(10, 12)) -
      (off[0] === '-' ? -1 : 1) * (+off.slice(1, 3) * 60 + +off.slice(3, 5)) * 60_000;
    return { channel: m[5], start: utc(m[1], m[2]), stop: m[3] ? utc(m[3], m[4]) : null };
  });

describe('guide', () => {
  it('covers every live channel of the account, back to back from the past day, plain or gzip', async () => {
    const plain = await fetch(`${provider.url}/xmltv.php?username=demo&password=demo&days=2&past=1`);
    expect(plain.status).toBe(200);
    const xml = await plain.text();
    const zipped = await fetch(`${provider.url}/xmltv.php?username=demo&password=demo&days=2&past=1&gzip=1`);
    const bytes = Buffer.from(await zipped.arrayBuffer());
    expect([bytes[0], bytes[1]]).toEqual([0x1f, 0x8b]);
    expect(gunzipSync(bytes).toString('utf8')).toBe(xml);

    const live = generateCatalog(1, { live: 40, movies: 40, series: 12 }).live;
    expect(xml.match(/<channel id=/g)).toHaveLength(live.length);
    for (const c of live.filter((c) => c.epg_channel_id)) expect(xml).toContain(`<channel id="${String(c.epg_channel_id)}">`);

    const list = programmes(xml);
    const start = guideStart({ now: NOW, pastDays: 1 });
    const byChannel = new Map<string, typeof list>();
    for (const p of list) byChannel.set(p.channel, [...(byChannel.get(p.channel) ?? []), p]);
    expect(byChannel.size).toBe(live.length);
    for (const [, ps] of byChannel) {
      expect(ps[0].start).toBe(start);
      for (let i = 1; i < ps.length; i++) if (ps[i - 1].stop !== null) expect(ps[i - 1].stop).toBe(ps[i].start);
      expect(ps.at(-1)!.start).toBeLessThan(start + 2 * 86_400_000);
    }
    // Some channels write +0100 times, some programmes lack a stop.
    expect(xml).toMatch(/start="\d{14} \+0100"/);
    expect(list.some((p) => p.stop === null)).toBe(true);
  });

  it('is deterministic and refuses unknown accounts', async () => {
    const shape = {
      channels: guideChannelsOf(generateCatalog(3, { live: 30, movies: 0, series: 0 }).live),
      days: 1,
      pastDays: 0,
      seed: 3,
      now: NOW,
    };
    expect(generateXmltv(shape)).toBe(generateXmltv(shape));
    expect((await fetch(`${provider.url}/xmltv.php?username=demo&password=wrong`)).status).toBe(403);
    expect((await fetch(`${provider.url}/xmltv.php?username=expired&password=expired`)).status).toBe(403);
  });
});

describe('catch-up', () => {
  it('flags archive channels and names the guide and the timeshift address in the M3U export', async () => {
    const live = generateCatalog(1, { live: 40, movies: 40, series: 12 }).live;
    const archived = live.filter((c) => c.tv_archive === 1);
    expect(archived.length).toBeGreaterThan(0);
    expect(archived.every((c) => Number(c.tv_archive_duration) > 0)).toBe(true);
    const m3u = await (await fetch(`${provider.url}/get.php?username=demo&password=demo&type=m3u_plus&output=ts`)).text();
    expect(m3u.split('\n')[0]).toBe(`#EXTM3U url-tvg="${provider.url}/xmltv.php?username=demo&password=demo"`);
    const id = String(archived[0].stream_id);
    expect(m3u).toContain(
      `catchup="default" catchup-days="3" catchup-source="${provider.url}/timeshift/demo/demo/{duration:60}/{utc:Y-m-d:H-M}/${id}.ts"`,
    );
  });

  it('serves timeshift streams and logs them; malformed addresses are refused', async () => {
    const path = '/timeshift/demo/demo/60/2026-12-16:18-00/101.ts';
    const ok = await fetch(provider.url + path);
    expect(ok.status).toBe(200);
    expect((await ok.arrayBuffer()).byteLength).toBeGreaterThan(1000);
    expect(provider.requests(path)).toHaveLength(1);
    for (const bad of [
      '/timeshift/demo/demo/0/2026-12-16:18-00/101.ts',
      '/timeshift/demo/demo/60/2026-12-16T18:00/101.ts',
      '/timeshift/demo/demo/60/2026-12-16:18-00/x.ts',
    ])
      expect((await fetch(provider.url + bad)).status).toBe(400);
    expect((await fetch(`${provider.url}/timeshift/demo/nope/60/2026-12-16:18-00/101.ts`)).status).toBe(403);
  });
});
