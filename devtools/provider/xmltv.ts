// Deterministic fake programme guides (XMLTV) for a catalog's live channels:
// the same shape always gives the same bytes. Programmes run back to back
// from `pastDays` before today (UTC midnight) for `days` days, grouped by
// channel as most providers send them. Some channels write their times with
// a +0100 offset, some programmes have no stop, some titles hold entities,
// and some catalog channels have no guide entry at all: the cases a reader
// and a channel matcher meet in real guides.

import { seededRandom } from './generate';

export interface GuideChannel {
  /** The guide's channel id. */
  id: string;
  displayName: string;
  icon?: string;
}

export interface GuideShape {
  channels: GuideChannel[];
  days: number;
  pastDays: number;
  seed: number;
  /** Milliseconds since 1970; the guide starts at this day's UTC midnight minus `pastDays`. */
  now: number;
}

const SHOWS = [
  'Morning Live',
  'The Evening News',
  'World Report',
  'Kitchen Stories',
  'Match Day',
  'Night Cinema',
  'Science Hour',
  'Wild Planet',
  'Quiz Time',
  'Drama Theatre',
  'Kids Club',
  'Music Box',
  'Weather',
  'Talk Tonight',
  'Travel Diaries',
  'History Files',
];
const SUBTITLES = [
  'Pilot',
  'The Return',
  'Storm Warning',
  'Final Round',
  'Old Friends',
  'A New Start',
  'Midnight',
  'Crossroads',
  'Homecoming',
  'The Deal',
];
const CATEGORIES = ['News', 'Sports', 'Movie', 'Series', 'Documentary', 'Kids', 'Music', 'Entertainment', 'Lifestyle', 'Nature'];
const WORDS = [
  'river',
  'city',
  'night',
  'team',
  'story',
  'family',
  'journey',
  'secret',
  'market',
  'island',
  'winter',
  'science',
  'music',
  'race',
  'history',
  'garden',
  'friends',
  'mystery',
  'ocean',
  'festival',
];
/** Programme lengths in minutes (mean 53 1/3: about 27 programmes per channel and day). */
const LENGTHS = [15, 30, 30, 45, 60, 60, 60, 90, 90];

const esc = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function xmltvTime(ms: number, offsetMinutes: number): string {
  const d = new Date(ms + offsetMinutes * 60_000);
  const p = (n: number) => String(n).padStart(2, '0');
  const sign = offsetMinutes < 0 ? '-' : '+';
  const off = Math.abs(offsetMinutes);
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())} ${sign}${p(Math.floor(off / 60))}${p(off % 60)}`;
}

/** The first guide instant: `now`'s UTC midnight minus `pastDays`. */
export function guideStart(shape: Pick<GuideShape, 'now' | 'pastDays'>): number {
  return Math.floor(shape.now / 86_400_000) * 86_400_000 - shape.pastDays * 86_400_000;
}

/** The document in pieces of about a channel each, for streaming answers. */
export function* generateXmltvChunks(shape: GuideShape): Generator<string> {
  const rand = seededRandom(shape.seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rand() * list.length)];
  let out = '<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv generator-info-name="veldra fake provider">\n';
  for (const c of shape.channels) {
    out += `  <channel id="${esc(c.id)}">\n    <display-name>${esc(c.displayName)}</display-name>\n${c.icon ? `    <icon src="${esc(c.icon)}"/>\n` : ''}  </channel>\n`;
  }
  yield out;
  const start = guideStart(shape);
  const end = start + shape.days * 86_400_000;
  for (let ci = 0; ci < shape.channels.length; ci++) {
    const c = shape.channels[ci];
    const offset = ci % 4 === 1 ? 60 : 0;
    const noStops = ci % 50 === 7;
    const parts: string[] = [];
    let t = start;
    let n = 0;
    while (t < end) {
      const length = pick(LENGTHS) * 60_000;
      const show = pick(SHOWS);
      const title = n % 37 === 5 ? `${show} & Friends` : show;
      const words: string[] = [];
      for (let w = 0; w < 10; w++) words.push(pick(WORDS));
      const season = 1 + (n % 6);
      const episode = 1 + (n % 24);
      const stop = noStops ? '' : ` stop="${xmltvTime(t + length, offset)}"`;
      parts.push(
        `  <programme start="${xmltvTime(t, offset)}"${stop} channel="${esc(c.id)}">\n` +
          `    <title lang="en">${esc(title)}</title>\n` +
          `    <sub-title>${pick(SUBTITLES)}</sub-title>\n` +
          `    <desc lang="en">A ${words.join(' ')}.</desc>\n` +
          `    <category>${pick(CATEGORIES)}</category>\n` +
          (n % 3 === 0 ? `    <category>${pick(CATEGORIES)}</category>\n` : '') +
          `    <episode-num system="xmltv_ns">${season - 1}.${episode - 1}.</episode-num>\n` +
          `    <episode-num system="onscreen">S${String(season).padStart(2, '0')}E${String(episode).padStart(2, '0')}</episode-num>\n` +
          '  </programme>\n',
      );
      t += length;
      n++;
    }
    yield parts.join('');
  }
  yield '</tv>\n';
}

export function generateXmltv(shape: GuideShape): string {
  let text = '';
  for (const chunk of generateXmltvChunks(shape)) text += chunk;
  return text;
}

/**
 * The guide channels of a catalog's live list, one for each: channels with
 * an `epg_channel_id` appear under it; of those without one, half appear
 * under an id of the guide's own with their name (its quality word changed,
 * so only a normalised name finds them) and half under a name of their own
 * that matches nothing (a matcher leaves those channels unmatched).
 */
export function guideChannelsOf(live: Record<string, unknown>[]): GuideChannel[] {
  const out: GuideChannel[] = [];
  live.forEach((c, i) => {
    const name = String(c.name ?? '');
    const icon = typeof c.stream_icon === 'string' && c.stream_icon ? c.stream_icon : undefined;
    if (c.epg_channel_id) out.push({ id: String(c.epg_channel_id), displayName: name, icon });
    else if (i % 2 === 0)
      out.push({ id: `guide-${String(c.stream_id)}`, displayName: `${name.replace(/ (HD|FHD|SD|4K)$/, '')} FHD`, icon });
    else out.push({ id: `regional-${String(c.stream_id)}`, displayName: `Regional ${String(c.stream_id)}`, icon });
  });
  return out;
}
