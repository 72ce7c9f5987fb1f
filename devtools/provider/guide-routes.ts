// The provider's guide and catch-up addresses (wired into server.ts):
//
//   /xmltv.php?username=&password=[&days=3][&past=1][&gzip=1]
//       the account's programme guide, generated for its live channels
//       (xmltv.ts); gzip=1 sends the same document gzip-compressed under the
//       same name, as providers do. Generated answers are kept (the last four)
//       since a large guide takes seconds to build.
//   /timeshift/<user>/<password>/<minutes>/<YYYY-MM-DD:HH-MM>/<stream_id>.ts
//       an archived programme: the account's live MPEG-TS clip, with ranges.

import type { IncomingMessage, ServerResponse } from 'node:http';
import { gzipSync } from 'node:zlib';
import type { GeneratedCatalog } from './generate';
import { MEDIA_FILES, type MediaVariant } from './media';
import { generateXmltv, guideChannelsOf } from './xmltv';

interface GuideAccount {
  username: string;
  password: string;
  auth?: number | string;
  status?: string;
  media?: MediaVariant;
  catalog?: { seed: number };
  guide?: boolean;
}

export interface GuideRouteContext<A extends GuideAccount, R> {
  findAccount(user: string | null, password: string | null): A | undefined;
  catalogOf(account: A): { catalog: GeneratedCatalog };
  send(res: ServerResponse, status: number, type: string, body: string | Buffer, rule?: R): void;
  mediaFile(req: IncomingMessage, res: ServerResponse, path: string, type: string): void;
  mediaDir: string;
  now(): number;
}

const TIMESHIFT_DATE = /^\d{4}-\d{2}-\d{2}:\d{2}-\d{2}$/;

/** Answers the request and returns true when the address is one of these. */
export function makeGuideRoutes<A extends GuideAccount, R>(ctx: GuideRouteContext<A, R>) {
  const cache = new Map<string, Buffer>();
  const usable = (a: A | undefined): a is A => !!a && a.auth !== 0 && String(a.status ?? 'Active').toLowerCase() !== 'expired';
  const clamp = (v: string | null, fallback: number, max: number) => {
    const n = v === null ? fallback : Math.floor(Number(v));
    return Number.isFinite(n) ? Math.min(max, Math.max(0, n)) : fallback;
  };

  return (req: IncomingMessage, res: ServerResponse, url: URL, rule?: R): boolean => {
    const path = url.pathname;
    if (path.endsWith('/xmltv.php')) {
      const account = ctx.findAccount(url.searchParams.get('username'), url.searchParams.get('password'));
      if (!usable(account)) {
        ctx.send(res, 403, 'text/plain', 'Forbidden', rule);
        return true;
      }
      if (account.guide === false) {
        ctx.send(res, 404, 'text/plain', 'no guide for this account', rule);
        return true;
      }
      const days = clamp(url.searchParams.get('days'), 3, 14);
      const past = clamp(url.searchParams.get('past'), 1, 7);
      const gzip = url.searchParams.get('gzip') === '1';
      const day = Math.floor(ctx.now() / 86_400_000);
      const key = `${account.username}/${days}/${past}/${gzip}/${day}`;
      let body = cache.get(key);
      if (!body) {
        const { catalog } = ctx.catalogOf(account);
        const text = generateXmltv({
          channels: guideChannelsOf(catalog.live),
          days,
          pastDays: past,
          seed: account.catalog?.seed ?? 0,
          now: ctx.now(),
        });
        body = gzip ? gzipSync(text) : Buffer.from(text, 'utf8');
        cache.set(key, body);
        while (cache.size > 4) cache.delete(cache.keys().next().value as string);
      }
      ctx.send(res, 200, 'application/xml', body, rule);
      return true;
    }
    const parts = path.split('/').filter(Boolean);
    if (parts[0] === 'timeshift' && parts.length === 6) {
      const [, user, pass, minutes, date, file] = parts;
      const account = ctx.findAccount(decodeURIComponent(user), decodeURIComponent(pass));
      if (!usable(account)) {
        ctx.send(res, 403, 'text/plain', 'Forbidden', rule);
        return true;
      }
      if (!/^\d+$/.test(minutes) || Number(minutes) < 1 || !TIMESHIFT_DATE.test(date) || !/^\d+\.ts$/.test(file)) {
        ctx.send(res, 400, 'text/plain', 'bad timeshift address', rule);
        return true;
      }
      const media = MEDIA_FILES.forExtension(ctx.mediaDir, 'live-ts', account.media);
      if (!media) ctx.send(res, 404, 'text/plain', 'no such media', rule);
      else ctx.mediaFile(req, res, media.path, media.type);
      return true;
    }
    return false;
  };
}
