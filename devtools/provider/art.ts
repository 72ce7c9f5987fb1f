// Pictures for the fake provider's catalogs, drawn instead of fetched: a
// channel logo or a poster as SVG with the item's name on a colour chosen by
// its category, so that a screen of one category reads as one family and the
// demo looks like a real provider's.

export type ArtKind = 'live' | 'movie' | 'series' | 'episode';

export interface ArtSubject {
  /** The channel, movie, series or episode name written on the picture. */
  title: string;
  /** The category name: written small at the top, and the source of the colour. */
  category: string;
}

/** Width × height: logos and episode stills are 16:9, posters 2:3. */
const SIZE: Record<ArtKind, [number, number]> = { live: [320, 180], episode: [320, 180], movie: [300, 450], series: [300, 450] };

function hash(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

/** The hue of a category: the same name always gives the same colour. */
export function categoryHue(category: string): number {
  return hash(category) % 360;
}

function escapeXml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]!);
}

/** Up to `maxLines` lines of at most `width` characters, broken between words; the last ends in "…" when cut. */
export function wrapWords(text: string, width: number, maxLines: number): string[] {
  const lines: string[] = [];
  let line = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const next = line ? `${line} ${word}` : word;
    if (next.length <= width || !line) {
      line = next.length > width ? `${next.slice(0, width - 1)}…` : next;
      continue;
    }
    lines.push(line);
    line = word.length > width ? `${word.slice(0, width - 1)}…` : word;
  }
  if (line) lines.push(line);
  if (lines.length <= maxLines) return lines;
  const kept = lines.slice(0, maxLines);
  kept[maxLines - 1] = `${kept[maxLines - 1].slice(0, width - 1)}…`;
  return kept;
}

function initials(title: string): string {
  const words = title
    .replace(/\(.*?\)/g, ' ')
    .split(/[\s\-–|:]+/)
    .filter((w) => /\p{L}|\d/u.test(w));
  return (
    words
      .slice(0, 2)
      .map((w) => [...w][0].toUpperCase())
      .join('') || '?'
  );
}

/** The picture of `subject` as an SVG document. */
export function artSvg(kind: ArtKind, subject: ArtSubject): string {
  const [w, h] = SIZE[kind];
  const hue = categoryHue(subject.category);
  const poster = h > w;
  const width = poster ? 16 : 24;
  const lines = wrapWords(subject.title, width, poster ? 4 : 2);
  const nameSize = poster ? 26 : 20;
  const firstLine = h - 18 - (lines.length - 1) * (nameSize + 4);
  const text = lines
    .map(
      (l, i) => `<text x="${w / 2}" y="${firstLine + i * (nameSize + 4)}" font-size="${nameSize}" font-weight="600">${escapeXml(l)}</text>`,
    )
    .join('');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="0.4" y2="1">` +
    `<stop offset="0" stop-color="hsl(${hue},62%,46%)"/><stop offset="1" stop-color="hsl(${(hue + 24) % 360},58%,18%)"/>` +
    `</linearGradient></defs>` +
    `<rect width="${w}" height="${h}" fill="url(#g)"/>` +
    `<g font-family="DejaVu Sans, Noto Sans, sans-serif" fill="#fff" text-anchor="middle">` +
    `<text x="${w / 2}" y="${poster ? 34 : 26}" font-size="${poster ? 15 : 13}" fill-opacity="0.8">${escapeXml(wrapWords(subject.category, poster ? 30 : 40, 1)[0] ?? '')}</text>` +
    `<text x="${w / 2}" y="${poster ? h * 0.5 : h * 0.55}" font-size="${poster ? 110 : 64}" font-weight="700" fill-opacity="0.9">${escapeXml(initials(subject.title))}</text>` +
    text +
    `</g></svg>`
  );
}
