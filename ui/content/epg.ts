// Now-and-next programme listings from the Xtream short guide call.

import { providerField } from './fields';

export interface EpgListing {
  /** Programme title, decoded from the provider's base64. */
  title: string;
  /** Start, milliseconds since 1970. */
  startMs: number;
  /** End, milliseconds since 1970. */
  endMs: number;
}

/**
 * Decodes a base64 title (forgiving: ASCII white space ignored, padding optional)
 * and reads the bytes as UTF-8 with U+FFFD for invalid sequences. Text that is not
 * valid base64 comes back unchanged; plain text that happens to be base64 is decoded.
 */
export function decodeEpgTitle(text: string): string {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return text;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder('utf-8').decode(bytes);
}

/** Listings from a short guide answer, in the provider's order; incomplete ones are skipped. */
export function epgListingsFrom(answer: unknown): EpgListing[] {
  const listings = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>).epg_listings : undefined;
  if (!Array.isArray(listings)) return [];
  const out: EpgListing[] = [];
  for (const element of listings) {
    const title = providerField(element, 'title');
    const start = Number(providerField(element, 'start_timestamp'));
    const stop = Number(providerField(element, 'stop_timestamp'));
    if (title === undefined || !Number.isFinite(start) || start === 0 || !Number.isFinite(stop) || stop === 0) continue;
    out.push({ title: decodeEpgTitle(title), startMs: start * 1000, endMs: stop * 1000 });
  }
  return out;
}
