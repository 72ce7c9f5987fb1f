// A fake IPTV provider on loopback: the Xtream Codes player API, get.php M3U
// exports, plain M3U files, generated playlists of any size, and media streams,
// with per-request fault injection. For tests, benchmarks and the demo only.

import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  catalogToM3u,
  generateCatalog,
  generateM3uChunks,
  generateSeriesInfo,
  type CatalogCounts,
  type GeneratedCatalog,
} from './generate';
import { artSvg, type ArtKind, type ArtSubject } from './art';
import { defaultMediaDir, HLS2_SEGMENT_SECONDS, MEDIA_FILES, type MediaVariant } from './media';
import { makeGuideRoutes } from './guide-routes';
import { HEVC_HLS_DIR, HEVC_TS, HTML_ANSWER, SHAPE_ACCOUNTS, TRACKS_MKV, hevcSegments, multiMaster, shapeFile } from './stream-shapes';

export interface ProviderAccount {
  username: string;
  password: string;
  /** `user_info.status`; "Expired" makes the account check report an expired account. */
  status?: string;
  /** `user_info.auth`; 0 rejects the login inside a 200 answer. */
  auth?: number | string;
  /** `user_info.exp_date` exactly as sent (seconds, as number or text, or "null"). */
  expDate?: number | string | null;
  allowedOutputFormats?: string[];
  /** Catalog of the account; generated from the seed, or empty. */
  catalog?: { seed: number } & CatalogCounts;
  /**
   * What its stream addresses serve: live MPEG-TS with AC-3 sound, live HLS with
   * 2-second segments, 150-second movies. Default: the 3-second H.264/AAC media.
   */
  media?: MediaVariant & { hlsSegmentSeconds?: 1 | 2 };
  /** False: the account offers no programme guide (xmltv.php answers 404). Default true. */
  guide?: boolean;
}

/**
 * One fault rule. A request matches when every given selector matches; the first
 * matching rule applies. `times` limits how many requests it applies to.
 */
export interface FaultRule {
  /** Request path: exact, or a prefix when it ends with "*". */
  path?: string;
  /** player_api.php action; "" selects the account check. */
  action?: string;
  /** Wait this long before sending the response head. */
  delayMs?: number;
  /** Answer with this status (and a short text body) instead of the real answer. */
  status?: number;
  /** Replace the body with this text, sent with status 200 unless `status` is given. */
  body?: string;
  /** Send the body in pieces of `trickleBytes` every `trickleMs`. */
  trickleMs?: number;
  trickleBytes?: number;
  /** Close the connection without any answer. */
  reset?: boolean;
  /** Send the head and this many body bytes, then reset the connection. */
  resetAfterBytes?: number;
  times?: number;
}

export interface StreamRequest {
  /** Arrival, milliseconds since 1970. */
  at: number;
  /** The Range header as sent, or null. */
  range: string | null;
}

export interface ShapeRequest {
  /** Arrival, milliseconds since 1970. */
  at: number;
  path: string;
  /** The User-Agent header, or "". */
  agent: string;
  /**
   * Whether a web page made it (its fetch metadata or Origin header is
   * present). The app gives the external player the web view's User-Agent,
   * so the agent alone cannot tell the two apart.
   */
  fromPage: boolean;
}

export interface ProviderOptions {
  /** Port to listen on; 0 (default) picks a free one. Always 127.0.0.1. */
  port?: number;
  /** Accounts; replaces the default demo, expired and big accounts. */
  accounts?: ProviderAccount[];
  /** Plain M3U files served at /files/<name>. */
  m3uFiles?: Record<string, string | Buffer>;
  faults?: FaultRule[];
  /** Folder of the generated media (see media.ts). */
  mediaDir?: string;
  /** Clock for programme guide times, milliseconds since 1970. */
  now?: () => number;
}

export interface Provider {
  /** Base address, for example http://127.0.0.1:41234 (no trailing slash). */
  url: string;
  /** Replaces the fault rules. */
  setFaults(rules: FaultRule[]): void;
  /** Adds or replaces a plain M3U file at /files/<name>. */
  setFile(name: string, content: string | Buffer): void;
  /** Number of requests seen per path since start. */
  hits(path: string): number;
  /** Requests seen on a stream address (/live/, /movie/, /series/), oldest first. */
  requests(path: string): StreamRequest[];
  /**
   * Requests of the stream-shape accounts and their media, and of catch-up
   * (timeshift) addresses (paths starting with `prefix`, e.g.
   * "/media/hlshevc/", "/live/hevc/" or "/timeshift/"), oldest first,
   * marked so that the web view's requests can be told from the external
   * player's.
   */
  shapeRequests(prefix: string): ShapeRequest[];
  close(): Promise<void>;
}

export const DEFAULT_ACCOUNTS: ProviderAccount[] = [
  {
    username: 'demo',
    password: 'demo',
    status: 'Active',
    auth: 1,
    expDate: '1893456000',
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 1, live: 40, movies: 40, series: 12 },
  },
  {
    username: 'tsonly',
    password: 'tsonly',
    status: 'Active',
    auth: 1,
    expDate: null,
    allowedOutputFormats: ['ts'],
    catalog: { seed: 2, live: 5, movies: 3, series: 2 },
  },
  { username: 'expired', password: 'expired', status: 'Expired', auth: 1, expDate: 1600000000, allowedOutputFormats: [] },
  {
    username: 'empty',
    password: 'empty',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: [],
    catalog: { seed: 3, live: 0, movies: 0, series: 0 },
  },
  {
    username: 'big',
    password: 'big',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 4, live: 120000, movies: 120000, series: 6000 },
  },
  {
    username: 'ac3',
    password: 'ac3',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: ['ts'],
    catalog: { seed: 5, live: 6, movies: 0, series: 0 },
    media: { liveAudio: 'ac3' },
  },
  {
    username: 'hls2',
    password: 'hls2',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 6, live: 30, movies: 0, series: 0 },
    media: { hlsSegmentSeconds: 2 },
  },
  {
    username: 'long',
    password: 'long',
    status: 'Active',
    auth: 1,
    allowedOutputFormats: ['m3u8', 'ts'],
    catalog: { seed: 7, live: 0, movies: 8, series: 2 },
    media: { longMovies: true },
  },
  ...SHAPE_ACCOUNTS,
];

function base64Utf8(text: string): string {
  return Buffer.from(text, 'utf8').toString('base64');
}

export async function startProvider(options: ProviderOptions = {}): Promise<Provider> {
  const accounts = options.accounts ?? DEFAULT_ACCOUNTS;
  const files = new Map<string, string | Buffer>(Object.entries(options.m3uFiles ?? {}));
  let faults: Array<FaultRule & { used: number }> = (options.faults ?? []).map((f) => ({ ...f, used: 0 }));
  const mediaDir = options.mediaDir ?? defaultMediaDir();
  const now = options.now ?? Date.now;
  const started = Date.now();
  const catalogs = new Map<string, { catalog: GeneratedCatalog; json: Map<string, string>; art?: Map<string, ArtSubject> }>(); // answers cached as text per account
  const hitCounts = new Map<string, number>();
  const streamRequests = new Map<string, StreamRequest[]>();
  const sockets = new Set<Socket>();
  const timers = new Set<NodeJS.Timeout>();
  let base = '';

  const later = (ms: number, fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };

  // Pictures live under the account, whose catalog names what they show.
  const logoBase = (account: ProviderAccount) => `${base}/logos/${encodeURIComponent(account.username)}`;
  const findAccount = (u: string | null, p: string | null) => accounts.find((a) => a.username === u && a.password === p);
  const catalogOf = (account: ProviderAccount) => {
    let entry = catalogs.get(account.username);
    if (!entry) {
      const shape = account.catalog ?? { seed: 0, live: 0, movies: 0, series: 0 };
      entry = { catalog: generateCatalog(shape.seed, shape, logoBase(account)), json: new Map() };
      catalogs.set(account.username, entry);
    }
    return entry;
  };
  const cachedJson = (account: ProviderAccount, key: string, make: () => unknown) => {
    const entry = catalogOf(account);
    let text = entry.json.get(key);
    if (text === undefined) {
      text = JSON.stringify(make());
      entry.json.set(key, text);
    }
    return text;
  };

  /** What the picture /logos/<user>/<kind>/<id>.<ext> shows; an unknown item is drawn by its number. */
  const artSubject = (user: string, kind: ArtKind, id: string): ArtSubject => {
    const account = accounts.find((a) => a.username === user);
    if (!account) return { title: `#${id}`, category: kind };
    const entry = catalogOf(account);
    if (!entry.art) {
      const { catalog } = entry;
      const art = new Map<string, ArtSubject>();
      const add = (k: string, items: Record<string, unknown>[], idKey: string, cats: { category_id: string; category_name: string }[]) => {
        const names = new Map(cats.map((c) => [c.category_id, c.category_name]));
        for (const item of items) {
          art.set(`${k}/${String(item[idKey])}`, { title: String(item.name), category: names.get(String(item.category_id)) ?? k });
        }
      };
      add('live', catalog.live, 'stream_id', catalog.liveCategories);
      add('movie', catalog.vod, 'stream_id', catalog.vodCategories);
      add('series', catalog.series, 'series_id', catalog.seriesCategories);
      entry.art = art;
    }
    if (kind === 'episode') {
      // Episode ids are series id × 10 + season × 3 + episode (seasons 1 and 2, episodes 1 to 3).
      const n = Number(id);
      const series = entry.art.get(`series/${Math.floor(n / 10)}`);
      const season = n % 10 <= 6 ? 1 : 2;
      if (series) return { title: `${series.title} S${season}E${(n % 10) - 3 * season}`, category: series.category };
    }
    return entry.art.get(`${kind}/${id}`) ?? { title: `#${id}`, category: kind };
  };

  const matchRule = (path: string, action: string | null) => {
    for (const rule of faults) {
      if (rule.times !== undefined && rule.used >= rule.times) continue;
      if (rule.path !== undefined) {
        const ok = rule.path.endsWith('*') ? path.startsWith(rule.path.slice(0, -1)) : path === rule.path;
        if (!ok) continue;
      }
      if (rule.action !== undefined && rule.action !== (action ?? '')) continue;
      rule.used++;
      return rule;
    }
    return undefined;
  };

  /** Sends a complete answer, applying the body-shaping parts of a fault rule. */
  const send = (res: ServerResponse, status: number, type: string, body: string | Buffer, rule?: FaultRule) => {
    const bytes = typeof body === 'string' ? Buffer.from(body, 'utf8') : body;
    res.writeHead(status, { 'Content-Type': type, 'Content-Length': String(bytes.length), 'Cache-Control': 'no-store' });
    if (rule?.resetAfterBytes !== undefined) {
      res.write(bytes.subarray(0, rule.resetAfterBytes), () => later(20, () => res.socket?.destroy()));
      return;
    }
    if (rule?.trickleMs !== undefined) {
      const step = Math.max(1, rule.trickleBytes ?? 1);
      let at = 0;
      const next = () => {
        if (res.destroyed) return;
        if (at >= bytes.length) {
          res.end();
          return;
        }
        res.write(bytes.subarray(at, at + step));
        at += step;
        later(rule.trickleMs ?? 0, next);
      };
      next();
      return;
    }
    res.end(bytes);
  };

  const playerApi = (url: URL, res: ServerResponse, rule?: FaultRule) => {
    const account = findAccount(url.searchParams.get('username'), url.searchParams.get('password'));
    const action = url.searchParams.get('action');
    const json = (text: string) => send(res, 200, 'application/json; charset=utf-8', text, rule);
    if (!account) {
      json(JSON.stringify({ user_info: { auth: 0 } }));
      return;
    }
    if (action === null) {
      json(
        JSON.stringify({
          user_info: {
            username: account.username,
            password: account.password,
            auth: account.auth ?? 1,
            status: account.status ?? 'Active',
            exp_date: account.expDate ?? null,
            is_trial: '0',
            active_cons: '0',
            max_connections: '1',
            allowed_output_formats: account.allowedOutputFormats ?? ['m3u8', 'ts'],
          },
          server_info: {
            url: '127.0.0.1',
            port: String(new URL(base).port),
            server_protocol: 'http',
            timezone: 'UTC',
            timestamp_now: Math.floor(now() / 1000),
          },
        }),
      );
      return;
    }
    const { catalog } = catalogOf(account);
    switch (action) {
      case 'get_live_categories':
        return json(cachedJson(account, action, () => catalog.liveCategories));
      case 'get_vod_categories':
        return json(cachedJson(account, action, () => catalog.vodCategories));
      case 'get_series_categories':
        return json(cachedJson(account, action, () => catalog.seriesCategories));
      case 'get_live_streams':
        return json(cachedJson(account, action, () => catalog.live));
      case 'get_vod_streams':
        return json(cachedJson(account, action, () => catalog.vod));
      case 'get_series':
        return json(cachedJson(account, action, () => catalog.series));
      case 'get_series_info': {
        const id = Number(url.searchParams.get('series_id'));
        const series = catalog.series.find((s) => Number(s.series_id) === id);
        if (!series) return json(JSON.stringify({ seasons: [], info: [], episodes: [] }));
        return json(
          JSON.stringify({
            seasons: [],
            info: { name: series.name, cover: series.cover },
            episodes: generateSeriesInfo(id, logoBase(account)),
          }),
        );
      }
      case 'get_vod_info': {
        const id = url.searchParams.get('vod_id');
        const movie = catalog.vod.find((m) => String(m.stream_id) === id);
        if (!movie) return json(JSON.stringify({ info: [], movie_data: {} }));
        return json(
          JSON.stringify({
            info: {
              plot: `The story of ${movie.name}.`,
              description: '',
              duration: '01:45:00',
              releasedate: '1999-05-01',
              genre: 'Drama',
              rating: movie.rating,
              cast: 'A. Actor, B. Actress',
              director: '  ',
            },
            movie_data: { stream_id: movie.stream_id, name: movie.name, container_extension: movie.container_extension },
          }),
        );
      }
      case 'get_short_epg': {
        const hour = 3_600_000;
        const start = Math.floor(now() / hour) * hour;
        const channel = url.searchParams.get('stream_id') ?? '';
        return json(
          JSON.stringify({
            epg_listings: [
              {
                id: '1',
                channel_id: channel,
                title: base64Utf8(`Café du Matin ${channel}`),
                start: '',
                start_timestamp: String(start / 1000),
                stop_timestamp: String((start + hour) / 1000),
              },
              {
                id: '2',
                channel_id: channel,
                title: base64Utf8('Évening Nëws'),
                start_timestamp: (start + hour) / 1000,
                stop_timestamp: (start + 2 * hour) / 1000,
              },
            ],
          }),
        );
      }
      default:
        return json('[]');
    }
  };

  const getPhp = (url: URL, res: ServerResponse, rule?: FaultRule) => {
    const account = findAccount(url.searchParams.get('username'), url.searchParams.get('password'));
    if (!account || account.auth === 0 || String(account.status).toLowerCase() === 'expired') {
      send(res, 401, 'text/plain', 'Unauthorized', rule);
      return;
    }
    const output = url.searchParams.get('output') === 'm3u8' || url.searchParams.get('output') === 'hls' ? 'm3u8' : 'ts';
    const entry = catalogOf(account);
    const key = `get.php:${output}`;
    let text = entry.json.get(key);
    if (text === undefined) {
      text = catalogToM3u(entry.catalog, base, account.username, account.password, output);
      entry.json.set(key, text);
    }
    send(res, 200, 'audio/x-mpegurl', text, rule);
  };

  /**
   * A sliding live window of four segments over the generated HLS stream of 1-second
   * (default) or 2-second segments, looping with a discontinuity.
   */
  const liveHls = (res: ServerResponse, segmentSeconds: 1 | 2, rule?: FaultRule, hevc = false) => {
    const h264 = segmentSeconds === HLS2_SEGMENT_SECONDS ? 'hls2' : 'hls';
    const folder = hevc ? HEVC_HLS_DIR : h264;
    const segments = hevc ? hevcSegments(mediaDir) : MEDIA_FILES.hlsSegments(mediaDir, h264);
    if (segments.length === 0) return send(res, 404, 'text/plain', 'media not generated', rule);
    const sequence = Math.floor((Date.now() - started) / (segmentSeconds * 1000));
    const lines = [
      '#EXTM3U',
      '#EXT-X-VERSION:3',
      `#EXT-X-TARGETDURATION:${segmentSeconds + 1}`,
      `#EXT-X-MEDIA-SEQUENCE:${sequence}`,
      `#EXT-X-DISCONTINUITY-SEQUENCE:${Math.floor(sequence / segments.length)}`,
    ];
    for (let k = 0; k < 4; k++) {
      const n = sequence + k;
      if (k > 0 && n % segments.length === 0) lines.push('#EXT-X-DISCONTINUITY');
      lines.push(`#EXTINF:${segmentSeconds.toFixed(3)},`, `/media/${folder}/${segments[n % segments.length]}`);
    }
    send(res, 200, 'application/vnd.apple.mpegurl', lines.join('\n') + '\n', rule);
  };

  /** Serves a media file with byte ranges. */
  const mediaFile = (req: IncomingMessage, res: ServerResponse, path: string, type: string) => {
    if (!existsSync(path)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('media not generated');
      return;
    }
    const size = statSync(path).size;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    const head = { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store' };
    if (!range || (range[1] === '' && range[2] === '')) {
      res.writeHead(200, { ...head, 'Content-Length': String(size) });
      if (req.method === 'HEAD') return res.end();
      createReadStream(path).pipe(res);
      return;
    }
    let start: number;
    let end: number;
    if (range[1] === '') {
      start = Math.max(0, size - Number(range[2]));
      end = size - 1;
    } else {
      start = Number(range[1]);
      end = range[2] === '' ? size - 1 : Math.min(Number(range[2]), size - 1);
    }
    if (start >= size || start > end) {
      res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
      return;
    }
    res.writeHead(206, { ...head, 'Content-Length': String(end - start + 1), 'Content-Range': `bytes ${start}-${end}/${size}` });
    if (req.method === 'HEAD') return res.end();
    createReadStream(path, { start, end }).pipe(res);
  };

  // ---- stream shapes (stream-shapes.ts): HEVC, broken answers, several tracks ----

  /** Hanging answers, kept until the provider closes (the socket set ends them). */
  const hanging = new Set<ServerResponse>();
  const shapeLog: ShapeRequest[] = [];
  const SHAPE_PATHS =
    /^\/(media\/(hlshevc|hlsmulti)\/|media\/(live-hevc\.ts|tracks\.mkv)$|(live|movie)\/(hevc|faulty|multi)\/|timeshift\/)/;
  const noteShapeRequest = (req: IncomingMessage, path: string) => {
    if (!SHAPE_PATHS.test(path)) return;
    const fromPage = req.headers['sec-fetch-mode'] !== undefined || req.headers.origin !== undefined;
    shapeLog.push({ at: Date.now(), path, agent: String(req.headers['user-agent'] ?? ''), fromPage });
  };

  /** Serves the stream addresses of the shape accounts; answers whether it did. */
  const shapeRoute = (req: IncomingMessage, res: ServerResponse, user: string, kind: string, ext: string, rule?: FaultRule): boolean => {
    if (user === 'hevc' && kind === 'live') {
      if (ext === 'm3u8') liveHls(res, 1, rule, true);
      else mediaFile(req, res, join(mediaDir, HEVC_TS), 'video/mp2t');
      return true;
    }
    if (user === 'faulty' && kind === 'live') {
      if (ext === 'm3u8') {
        send(res, 200, 'text/html; charset=utf-8', HTML_ANSWER, rule);
      } else {
        // The connection is accepted and the request read; no answer ever comes.
        hanging.add(res);
        res.on('close', () => hanging.delete(res));
      }
      return true;
    }
    if (user === 'multi') {
      if (kind === 'live') {
        const master = multiMaster(mediaDir);
        if (master === null) send(res, 404, 'text/plain', 'media not generated', rule);
        else send(res, 200, 'application/vnd.apple.mpegurl', master, rule);
      } else {
        mediaFile(req, res, join(mediaDir, TRACKS_MKV), 'video/x-matroska');
      }
      return true;
    }
    return false;
  };

  // ---- end of stream shapes ----

  const streamRoute = (req: IncomingMessage, res: ServerResponse, parts: string[], rule?: FaultRule) => {
    const [kind, user, pass, file] = parts;
    const account = findAccount(decodeURIComponent(user ?? ''), decodeURIComponent(pass ?? ''));
    if (!account) {
      send(res, 403, 'text/plain', 'Forbidden', rule);
      return;
    }
    const ext = (file ?? '').split('.').pop()?.toLowerCase() ?? '';
    if (shapeRoute(req, res, account.username, kind, ext, rule)) return;
    if (kind === 'live' && ext === 'm3u8') return liveHls(res, account.media?.hlsSegmentSeconds ?? 1, rule);
    const media = MEDIA_FILES.forExtension(mediaDir, kind === 'live' ? 'live-ts' : ext, account.media);
    if (!media) return send(res, 404, 'text/plain', 'no such media', rule);
    mediaFile(req, res, media.path, media.type);
  };

  // ---- Programme guide and catch-up (guide-routes.ts): /xmltv.php, /timeshift/... ----
  const guideRoute = makeGuideRoutes({ findAccount, catalogOf, send, mediaFile, mediaDir, now });
  // ---- end of the guide block ----

  const handle = (req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? '/', base);
    const path = url.pathname;
    hitCounts.set(path, (hitCounts.get(path) ?? 0) + 1);
    noteShapeRequest(req, path);
    // Only stream addresses are logged: catalog paths see millions of requests in benchmarks.
    if (/^\/(live|movie|series|timeshift)\//.test(path)) {
      const log = streamRequests.get(path) ?? [];
      log.push({ at: Date.now(), range: req.headers.range ?? null });
      streamRequests.set(path, log);
    }
    const action = path.endsWith('/player_api.php') ? url.searchParams.get('action') : null;
    const rule = matchRule(path, action);
    const respond = () => {
      if (rule?.reset) {
        req.socket.destroy();
        return;
      }
      if (rule?.status !== undefined && rule.body === undefined) return send(res, rule.status, 'text/plain', `status ${rule.status}`, rule);
      if (rule?.body !== undefined) return send(res, rule.status ?? 200, 'application/json', rule.body, rule);
      route(req, res, url, rule);
    };
    if (rule?.delayMs) later(rule.delayMs, respond);
    else respond();
  };

  const route = (req: IncomingMessage, res: ServerResponse, url: URL, rule?: FaultRule) => {
    const path = url.pathname;
    if (path.endsWith('/player_api.php')) return playerApi(url, res, rule);
    if (guideRoute(req, res, url, rule)) return;
    if (path.toLowerCase().endsWith('/get.php')) return getPhp(url, res, rule);
    if (path.startsWith('/files/')) {
      const file = files.get(decodeURIComponent(path.slice('/files/'.length)));
      if (file === undefined) return send(res, 404, 'text/plain', 'no such file', rule);
      return send(res, 200, 'audio/x-mpegurl', file, rule);
    }
    if (path === '/gen.m3u') {
      const count = Math.min(5_000_000, Math.max(0, Number(url.searchParams.get('count') ?? '1000') || 0));
      const seed = Number(url.searchParams.get('seed') ?? '1') || 1;
      res.writeHead(200, { 'Content-Type': 'audio/x-mpegurl', 'Cache-Control': 'no-store' });
      const chunks = generateM3uChunks({ count, seed, base });
      const pump = () => {
        for (;;) {
          const next = chunks.next();
          if (next.done) return void res.end();
          if (!res.write(next.value)) return void res.once('drain', pump);
        }
      };
      pump();
      return;
    }
    if (path.startsWith('/media/')) {
      const media = MEDIA_FILES.byName(mediaDir, path.slice('/media/'.length)) ?? shapeFile(mediaDir, path.slice('/media/'.length));
      if (!media) return send(res, 404, 'text/plain', 'no such media', rule);
      return mediaFile(req, res, media.path, media.type);
    }
    if (path.startsWith('/logos/')) {
      // Drawn pictures (SVG, whatever extension the address carries).
      const m = /^\/logos\/([^/]+)\/(live|movie|series|episode)\/(\d+)\.\w+$/.exec(path);
      if (!m) return send(res, 404, 'text/plain', 'no such picture', rule);
      const kind = m[2] as ArtKind;
      return send(res, 200, 'image/svg+xml', artSvg(kind, artSubject(decodeURIComponent(m[1]), kind, m[3])), rule);
    }
    const parts = path.split('/').filter(Boolean);
    if (parts.length === 4 && ['live', 'movie', 'series'].includes(parts[0])) return streamRoute(req, res, parts, rule);
    send(res, 404, 'text/plain', 'not found', rule);
  };

  const server = createServer((req, res) => {
    try {
      handle(req, res);
    } catch {
      if (!res.headersSent) res.writeHead(500).end('provider error');
      else res.destroy();
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => resolve());
  });
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  return {
    url: base,
    setFaults(rules) {
      faults = rules.map((f) => ({ ...f, used: 0 }));
    },
    setFile(name, content) {
      files.set(name, content);
    },
    hits(path) {
      return hitCounts.get(path) ?? 0;
    },
    requests(path) {
      return [...(streamRequests.get(path) ?? [])];
    },
    shapeRequests(prefix) {
      return shapeLog.filter((r) => r.path.startsWith(prefix));
    },
    close() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
