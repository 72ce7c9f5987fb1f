// Deterministic fake catalogs: the same seed always gives the same categories,
// channels, movies, series and episodes, so tests and benchmarks can rely on
// exact names and counts. Field types are mixed on purpose (numbers as text and
// text as numbers), as real providers send them.

/** mulberry32: a small seeded generator returning floats in [0, 1). */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ADJECTIVES = [
  'Silent',
  'Golden',
  'Broken',
  'Hidden',
  'Last',
  'Northern',
  'Crimson',
  'Electric',
  'Lost',
  'Wild',
  'Frozen',
  'Secret',
  'Burning',
  'Distant',
  'Iron',
  'Velvet',
];
const NOUNS = [
  'River',
  'Empire',
  'Horizon',
  'Garden',
  'Storm',
  'Kingdom',
  'Harbor',
  'Signal',
  'Frontier',
  'Mirror',
  'Island',
  'Machine',
  'Valley',
  'Winter',
  'Shadow',
  'Promise',
];
const NETWORKS = [
  'BBC',
  'Sky',
  'ITV',
  'CNN',
  'Euro',
  'Nova',
  'Canal',
  'Rai',
  'TVE',
  'ZDF',
  'Fox',
  'Star',
  'Arena',
  'Sport',
  'Kids',
  'Music',
];
const CHANNEL_WORDS = [
  'One',
  'Two',
  'News',
  'Sports',
  'Cinema',
  'Action',
  'Family',
  'Max',
  'Plus',
  'World',
  'Drama',
  'Comedy',
  'Docs',
  'Nature',
  'Live',
  'Extra',
];
const QUALITIES = ['HD', 'FHD', 'SD', '4K', ''];
const COUNTRIES = ['UK', 'US', 'DE', 'FR', 'IT', 'ES', 'PT', 'NL', 'PL', 'TR', 'AR', 'GR'];
const GENRES = ['Action', 'Drama', 'Comedy', 'Thriller', 'Documentary', 'Kids', 'Horror', 'Romance', 'Sci-Fi, Fantasy'];
/** Non-Latin-1 names appear now and then, as in real playlists. */
const INTERNATIONAL = ['Ελληνικά Νέα', 'Канал Новости', 'قناة الأخبار', 'Café Noir', 'Çocuk Dünyası', '日本映画'];

export interface GeneratedCategory {
  category_id: string;
  category_name: string;
  parent_id: number;
}

export interface GeneratedCatalog {
  liveCategories: GeneratedCategory[];
  vodCategories: GeneratedCategory[];
  seriesCategories: GeneratedCategory[];
  live: Record<string, unknown>[];
  vod: Record<string, unknown>[];
  series: Record<string, unknown>[];
}

export interface CatalogCounts {
  live: number;
  movies: number;
  series: number;
}

const pick = <T>(rand: () => number, list: readonly T[]): T => list[Math.floor(rand() * list.length)];

function channelName(rand: () => number, i: number): string {
  if (i % 97 === 13) return `${pick(rand, INTERNATIONAL)} ${i}`;
  const quality = pick(rand, QUALITIES);
  return `${pick(rand, NETWORKS)} ${pick(rand, CHANNEL_WORDS)}${quality ? ' ' + quality : ''}`;
}

function titleName(rand: () => number, i: number): string {
  if (i % 89 === 7) return `${pick(rand, INTERNATIONAL)} ${pick(rand, NOUNS)}`;
  const base = `The ${pick(rand, ADJECTIVES)} ${pick(rand, NOUNS)}`;
  // Some titles hold a comma, which a name parser must not cut.
  return i % 11 === 3 ? `${base}, Part ${1 + (i % 4)}` : base;
}

function categories(rand: () => number, prefix: string, firstId: number, count: number, words: readonly string[]): GeneratedCategory[] {
  const out: GeneratedCategory[] = [];
  for (let i = 0; i < count; i++) {
    out.push({
      category_id: String(firstId + i),
      category_name: `${prefix}${pick(rand, COUNTRIES)} | ${words[i % words.length]}`,
      parent_id: 0,
    });
  }
  return out;
}

/** An Xtream account's catalog, deterministic in `seed` and `counts`. */
export function generateCatalog(seed: number, counts: CatalogCounts, logoBase = 'http://logos.invalid'): GeneratedCatalog {
  const rand = seededRandom(seed);
  const liveCategories = categories(rand, '', 1, Math.max(1, Math.min(40, Math.ceil(counts.live / 50))), CHANNEL_WORDS);
  const vodCategories = categories(rand, 'VOD ', 1001, Math.max(1, Math.min(30, Math.ceil(counts.movies / 50))), GENRES);
  const seriesCategories = categories(rand, 'Series ', 2001, Math.max(1, Math.min(20, Math.ceil(counts.series / 20))), GENRES);
  const live: Record<string, unknown>[] = [];
  for (let i = 0; i < counts.live; i++) {
    const id = 100 + i;
    live.push({
      num: i + 1,
      name: channelName(rand, i),
      stream_type: 'live',
      stream_id: id,
      stream_icon: i % 5 === 0 ? '' : `${logoBase}/live/${id}.png`,
      epg_channel_id: i % 3 === 0 ? null : `ch${id}.tv`,
      added: String(1700000000 + i),
      category_id: pick(rand, liveCategories).category_id,
      // Every tenth channel keeps an archive (catch-up through /timeshift/).
      tv_archive: i % 10 === 1 ? 1 : 0,
      tv_archive_duration: i % 10 === 1 ? 3 : 0,
    });
  }
  const vod: Record<string, unknown>[] = [];
  const extensions = ['mp4', 'mkv', 'avi', 'mp4'];
  for (let i = 0; i < counts.movies; i++) {
    const id = 500000 + i;
    const year = 1960 + Math.floor(rand() * 65);
    const withYearInName = i % 2 === 0;
    vod.push({
      num: i + 1,
      name: withYearInName ? `${titleName(rand, i)} (${year})` : titleName(rand, i),
      stream_type: 'movie',
      stream_id: String(id),
      stream_icon: `${logoBase}/movie/${id}.jpg`,
      rating: (Math.floor(rand() * 90) / 10 + 1).toFixed(1),
      added: 1700000000 + i,
      category_id: Number(pick(rand, vodCategories).category_id),
      container_extension: extensions[i % extensions.length],
      ...(withYearInName ? {} : { year: String(year) }),
    });
  }
  const series: Record<string, unknown>[] = [];
  for (let i = 0; i < counts.series; i++) {
    const id = 900000 + i;
    const year = 1990 + Math.floor(rand() * 35);
    series.push({
      num: i + 1,
      name: titleName(rand, i + 7),
      series_id: id,
      cover: i % 4 === 0 ? 'null' : `${logoBase}/series/${id}.jpg`,
      plot: `Season after season in the ${pick(rand, NOUNS).toLowerCase()}.`,
      genre: pick(rand, GENRES),
      releaseDate: `${year}-0${1 + (i % 9)}-1${i % 10}`,
      rating: String(1 + (i % 9)),
      category_id: pick(rand, seriesCategories).category_id,
    });
  }
  return { liveCategories, vodCategories, seriesCategories, live, vod, series };
}

export interface GeneratedEpisode {
  id: string;
  episode_num: number | string;
  title: string;
  container_extension: string;
  season: number;
  info: Record<string, unknown>;
}

/** Episodes of one series: two seasons of three episodes, grouped by season key. */
export function generateSeriesInfo(seriesId: number, logoBase = 'http://logos.invalid'): Record<string, GeneratedEpisode[]> {
  const groups: Record<string, GeneratedEpisode[]> = {};
  for (let s = 1; s <= 2; s++) {
    const list: GeneratedEpisode[] = [];
    for (let e = 3; e >= 1; e--) {
      const id = seriesId * 10 + s * 3 + e;
      list.push({
        id: String(id),
        episode_num: s === 2 ? String(e) : e,
        title: `Episode ${e}`,
        container_extension: e === 2 ? 'mkv' : 'mp4',
        season: s,
        info: { movie_image: `${logoBase}/episode/${id}.jpg`, plot: `Episode ${e} of season ${s}.`, duration_secs: 2700 + e },
      });
    }
    groups[String(s)] = list;
  }
  return groups;
}

export interface M3uShape {
  count: number;
  seed: number;
  /** Address prefix of the streams, without a trailing slash. */
  base: string;
  /** Account in the stream addresses; "demo" by default, which the provider plays. */
  username?: string;
  password?: string;
}

/**
 * A large M3U playlist, produced in chunks of entries so that a million entries
 * never sit in memory as one string unless the caller joins them. Mix: 40 % live,
 * 40 % movies, 20 % episodes.
 */
export function* generateM3uChunks(shape: M3uShape, entriesPerChunk = 2000): Generator<string> {
  const rand = seededRandom(shape.seed);
  const user = encodeURIComponent(shape.username ?? 'demo');
  const pass = encodeURIComponent(shape.password ?? 'demo');
  let out = '#EXTM3U x-tvg-url="http://epg.invalid/guide.xml"\n';
  for (let i = 0; i < shape.count; i++) {
    const r = i % 10;
    const country = pick(rand, COUNTRIES);
    if (r < 4) {
      const id = 100 + i;
      const name = channelName(rand, i);
      out += `#EXTINF:-1 tvg-id="ch${id}.${country.toLowerCase()}" tvg-name="${name}" tvg-logo="http://logos.invalid/live/${id}.png" tvg-chno="${i + 1}" group-title="${country} | ${pick(rand, CHANNEL_WORDS)}",${name}\n${shape.base}/live/${user}/${pass}/${id}.ts\n`;
    } else if (r < 8) {
      const id = 500000 + i;
      const name = `${titleName(rand, i)} (${1960 + Math.floor(rand() * 65)})`;
      out += `#EXTINF:-1 tvg-id="" tvg-name="${name}" tvg-logo="http://logos.invalid/movie/${id}.jpg" group-title="VOD ${country} | ${pick(rand, GENRES)}",${name}\n${shape.base}/movie/${user}/${pass}/${id}.${i % 3 === 0 ? 'mkv' : 'mp4'}\n`;
    } else {
      const show = Math.floor(i / 40);
      const season = 1 + (Math.floor(i / 10) % 4);
      const episode = 1 + (i % 2) + 2 * (Math.floor(i / 10) % 10);
      const name = `${titleName(seededRandom(show), show)} S${String(season).padStart(2, '0')} E${String(episode).padStart(2, '0')}`;
      out += `#EXTINF:-1 tvg-id="" tvg-name="${name}" tvg-logo="http://logos.invalid/series/${show}.jpg" group-title="Series ${country}",${name}\n${shape.base}/series/${user}/${pass}/${700000 + i}.mp4\n`;
    }
    if ((i + 1) % entriesPerChunk === 0) {
      yield out;
      out = '';
    }
  }
  if (out.length > 0) yield out;
}

/** The whole generated playlist as one string (benchmarks). */
export function generateM3u(shape: M3uShape): string {
  let text = '';
  for (const chunk of generateM3uChunks(shape)) text += chunk;
  return text;
}

/** The M3U export of an account's catalog, as a panel's get.php gives it. */
export function catalogToM3u(catalog: GeneratedCatalog, base: string, username: string, password: string, liveExtension: string): string {
  const u = encodeURIComponent(username);
  const p = encodeURIComponent(password);
  const names = (cats: GeneratedCategory[]) => new Map(cats.map((c) => [c.category_id, c.category_name]));
  const liveNames = names(catalog.liveCategories);
  const vodNames = names(catalog.vodCategories);
  const seriesNames = names(catalog.seriesCategories);
  const attr = (v: unknown) => String(v ?? '').replace(/"/g, "'");
  // The account's guide, and catch-up attributes on channels with an archive.
  const lines = [`#EXTM3U url-tvg="${base}/xmltv.php?username=${u}&password=${p}"`];
  for (const c of catalog.live) {
    const catchup = c.tv_archive
      ? ` catchup="default" catchup-days="${attr(c.tv_archive_duration)}" catchup-source="${base}/timeshift/${u}/${p}/{duration:60}/{utc:Y-m-d:H-M}/${attr(c.stream_id)}.ts"`
      : '';
    lines.push(
      `#EXTINF:-1 tvg-id="${attr(c.epg_channel_id)}" tvg-name="${attr(c.name)}" tvg-logo="${attr(c.stream_icon)}" group-title="${attr(liveNames.get(String(c.category_id)))}"${catchup},${c.name}`,
    );
    lines.push(`${base}/live/${u}/${p}/${c.stream_id}.${liveExtension}`);
  }
  for (const m of catalog.vod) {
    lines.push(
      `#EXTINF:-1 tvg-id="" tvg-name="${attr(m.name)}" tvg-logo="${attr(m.stream_icon)}" group-title="${attr(vodNames.get(String(m.category_id)))}",${m.name}`,
    );
    lines.push(`${base}/movie/${u}/${p}/${m.stream_id}.${m.container_extension}`);
  }
  for (const s of catalog.series) {
    const groups = generateSeriesInfo(Number(s.series_id));
    for (const [season, episodes] of Object.entries(groups)) {
      for (const e of episodes) {
        const name = `${s.name} S${season.padStart(2, '0')} E${String(e.episode_num).padStart(2, '0')}`;
        lines.push(
          `#EXTINF:-1 tvg-id="" tvg-name="${attr(name)}" tvg-logo="${attr(s.cover)}" group-title="${attr(seriesNames.get(String(s.category_id)))}",${name}`,
        );
        lines.push(`${base}/series/${u}/${p}/${e.id}.${e.container_extension}`);
      }
    }
  }
  return lines.join('\n') + '\n';
}
