// The user's playback settings, kept in the page's local storage next to the
// preferences: the first-frame limits of the stream runner and the remembered
// audio and subtitle languages. Reading never fails: a missing, unreadable or
// out-of-range value reads as its default.

import { DEFAULT_LIMITS, type RunnerLimits } from './runner';

export const PLAYBACK_SETTINGS_KEY = 'vld.playback.v1';

/** Subtitle language value that means "subtitles off". */
export const SUBTITLES_OFF = 'off';

export interface PlaybackSettings extends RunnerLimits {
  /** Language tag of the audio track chosen last, or null (the stream's default). */
  audioLang: string | null;
  /** Language tag of the subtitles chosen last, SUBTITLES_OFF, or null (never chosen). */
  subtitleLang: string | null;
}

/** First-frame limits are kept within these bounds, ms: shorter ones fail healthy slow servers. */
export const FIRST_FRAME_MIN_MS = 3000;
export const FIRST_FRAME_MAX_MS = 120_000;

const DEFAULTS: PlaybackSettings = { ...DEFAULT_LIMITS, audioLang: null, subtitleLang: null };

const limit = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) && value >= FIRST_FRAME_MIN_MS && value <= FIRST_FRAME_MAX_MS ? value : fallback;
// Language tags as streams declare them: letters, digits and hyphens, short.
const lang = (value: unknown) => (typeof value === 'string' && /^[A-Za-z0-9-]{1,35}$/.test(value) ? value : null);

/** The stored settings from `storage`, each invalid field replaced by its default. */
export function loadPlaybackSettings(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): PlaybackSettings {
  let raw: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(PLAYBACK_SETTINGS_KEY) ?? '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) raw = parsed as Record<string, unknown>;
  } catch {
    raw = {};
  }
  return {
    firstFrameLiveMs: limit(raw.firstFrameLiveMs, DEFAULTS.firstFrameLiveMs),
    firstFrameVodMs: limit(raw.firstFrameVodMs, DEFAULTS.firstFrameVodMs),
    audioLang: lang(raw.audioLang),
    subtitleLang: lang(raw.subtitleLang),
  };
}

/** Merges `changes` into the stored settings and answers the result; a storage that refuses keeps the old ones. */
export function updatePlaybackSettings(
  changes: Partial<PlaybackSettings>,
  storage: Pick<Storage, 'getItem' | 'setItem'> | undefined = globalThis.localStorage,
): PlaybackSettings {
  const merged = { ...loadPlaybackSettings(storage), ...changes };
  try {
    storage?.setItem(PLAYBACK_SETTINGS_KEY, JSON.stringify(merged));
  } catch {
    // A full or blocked storage: the choice applies to this item only.
  }
  return loadPlaybackSettings(storage);
}

/** Whether two language tags name the same language ("de", "deu", "de-DE", "ger"). */
export function sameLanguage(a: string, b: string): boolean {
  const base = (tag: string) => {
    const head = tag.toLowerCase().split('-')[0];
    return THREE_LETTER[head] ?? head;
  };
  return a !== '' && b !== '' && base(a) === base(b);
}

// ISO 639-2 codes (bibliographic and terminological) of common languages → ISO 639-1.
const THREE_LETTER: Readonly<Record<string, string>> = {
  eng: 'en',
  deu: 'de',
  ger: 'de',
  fra: 'fr',
  fre: 'fr',
  spa: 'es',
  ita: 'it',
  por: 'pt',
  nld: 'nl',
  dut: 'nl',
  dan: 'da',
  nor: 'no',
  nob: 'no',
  nb: 'no',
  swe: 'sv',
  pol: 'pl',
  rus: 'ru',
  tur: 'tr',
  ell: 'el',
  gre: 'el',
  ara: 'ar',
  jpn: 'ja',
  kor: 'ko',
  zho: 'zh',
  chi: 'zh',
};
