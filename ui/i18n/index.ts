// Display language, message lookup and language-aware formatting.
//
// One current language for the whole application (module state), English at
// first. Tables are bundled JSON objects: a plain key maps to a text with
// numbered placeholders `{1}`, `{2}`…; a plural message is stored as variants
// `key#<CLDR category>` with `key#other` always present. English is the complete
// reference table and the fallback for anything another table lacks.

import en from './messages/en.json';
import ar from './messages/ar.json';
import da from './messages/da.json';
import de from './messages/de.json';
import el from './messages/el.json';
import es from './messages/es.json';
import fr from './messages/fr.json';
import it from './messages/it.json';
import ja from './messages/ja.json';
import ko from './messages/ko.json';
import nb from './messages/nb.json';
import nl from './messages/nl.json';
import pl from './messages/pl.json';
import pt from './messages/pt.json';
import ru from './messages/ru.json';
import sv from './messages/sv.json';
import tr from './messages/tr.json';
import zhCN from './messages/zh-CN.json';

export type MessageTable = Readonly<Record<string, string>>;

export interface LanguageChoice {
  code: string;
  /** The language's name in the language itself; never translated. */
  label: string;
}

/** The display languages, in the order the settings screen lists them. */
export const SUPPORTED_LANGUAGES: readonly LanguageChoice[] = Object.freeze([
  { code: 'en', label: 'English' },
  { code: 'ar', label: 'العربية' },
  { code: 'da', label: 'Dansk' },
  { code: 'de', label: 'Deutsch' },
  { code: 'el', label: 'Ελληνικά' },
  { code: 'es', label: 'Español' },
  { code: 'fr', label: 'Français' },
  { code: 'it', label: 'Italiano' },
  { code: 'ja', label: '日本語' },
  { code: 'ko', label: '한국어' },
  { code: 'nb', label: 'Norsk bokmål' },
  { code: 'nl', label: 'Nederlands' },
  { code: 'pl', label: 'Polski' },
  { code: 'pt', label: 'Português' },
  { code: 'ru', label: 'Русский' },
  { code: 'sv', label: 'Svenska' },
  { code: 'tr', label: 'Türkçe' },
  { code: 'zh-CN', label: '简体中文' },
]);

/** Every bundled table by language code. */
export const MESSAGE_TABLES: Readonly<Record<string, MessageTable>> = Object.freeze({
  en,
  ar,
  da,
  de,
  el,
  es,
  fr,
  it,
  ja,
  ko,
  nb,
  nl,
  pl,
  pt,
  ru,
  sv,
  tr,
  'zh-CN': zhCN,
});

const RTL_LANGUAGES = new Set(['ar']);

let current = 'en';
let table: MessageTable = en;

function hasTable(code: string): boolean {
  return Object.prototype.hasOwnProperty.call(MESSAGE_TABLES, code);
}

/**
 * The display language for a stored setting (a code, or null/empty for "follow
 * the system") and the system's preferred language tags in order. An exact
 * table wins; then each system tag by exact match, Chinese of any script or
 * region as simplified Chinese, Norwegian (no, nn) as bokmål, or its base
 * language; then English.
 */
export function resolveLanguage(setting: string | null | undefined, systemLanguages: readonly string[]): string {
  if (setting && hasTable(setting)) return setting;
  for (const tag of systemLanguages) {
    if (!tag) continue;
    if (hasTable(tag)) return tag;
    const base = tag.split('-')[0].toLowerCase();
    if (base === 'zh') return 'zh-CN';
    if (base === 'no' || base === 'nn') return 'nb';
    if (hasTable(base)) return base;
  }
  return 'en';
}

/** The web view's preferred languages, most wanted first. */
export function systemLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  if (navigator.languages && navigator.languages.length > 0) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

/**
 * Makes `code` the current language (English when there is no table for it) and
 * sets the document's `lang` and `dir` so right-to-left layout follows.
 */
export function applyLanguage(code: string): void {
  current = hasTable(code) ? code : 'en';
  table = MESSAGE_TABLES[current];
  pluralRules = undefined;
  numberFormat = undefined;
  clockFormat = undefined;
  if (typeof document !== 'undefined') {
    document.documentElement.lang = current;
    document.documentElement.dir = isRtl() ? 'rtl' : 'ltr';
  }
}

export function currentLanguage(): string {
  return current;
}

export function isRtl(): boolean {
  return RTL_LANGUAGES.has(current);
}

function fill(text: string, args: readonly unknown[]): string {
  return text.replace(/\{(\d+)\}/g, (_whole, n: string) => {
    const value = args[Number(n) - 1];
    return value === undefined || value === null ? '' : String(value);
  });
}

/**
 * The current table's text for `key`, else English's, else the key itself.
 * With arguments, `{n}` becomes the n-th argument as plain text (nothing when
 * there is no n-th, or it is undefined or null); without, placeholders are left
 * in place.
 */
export function translate(key: string, ...args: unknown[]): string {
  const text = table[key] ?? en[key as keyof typeof en] ?? key;
  return args.length === 0 ? text : fill(text, args);
}

let pluralRules: Intl.PluralRules | null | undefined;

function pluralCategory(language: string, count: number, cached: boolean): string {
  try {
    if (!cached) return new Intl.PluralRules(language).select(count);
    if (pluralRules === undefined) pluralRules = new Intl.PluralRules(language);
    return pluralRules ? pluralRules.select(count) : 'other';
  } catch {
    if (cached) pluralRules = null;
    return 'other';
  }
}

/**
 * The plural variant of `key` for `count` in the current language (falling
 * back to its `#other`, then to English's variant for the count), with every
 * `{1}` replaced by the count.
 */
export function translatePlural(key: string, count: number): string {
  const category = pluralCategory(current, count, true);
  const englishVariant = en[`${key}#${pluralCategory('en', count, false)}` as keyof typeof en];
  const text = table[`${key}#${category}`] ?? table[`${key}#other`] ?? englishVariant ?? key;
  return text.split('{1}').join(String(count));
}

/**
 * The locale for number, date and time formatting: the current language with
 * Western digits, so counts, dates and clock times match the codes, durations
 * and addresses around them (older engines format Arabic with Arabic-Indic digits).
 */
function formattingLocale(): string {
  return isRtl() ? `${current}-u-nu-latn` : current;
}

let numberFormat: Intl.NumberFormat | undefined;

/** A count with the current language's digit grouping, for running text. */
export function formatNumber(value: number): string {
  if (!numberFormat) numberFormat = new Intl.NumberFormat(formattingLocale());
  return numberFormat.format(value);
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

/**
 * "Mar 5, 2025" in the current language; null for no text or a text that is not
 * a date. A bare calendar date (YYYY-MM-DD) is that day everywhere, so it is not
 * shifted into the local time zone (where it could fall on the day before).
 */
export function formatDate(iso: string | null | undefined): string | null {
  if (!iso) return null;
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return null;
  const options: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };
  if (DATE_ONLY.test(iso.trim())) options.timeZone = 'UTC';
  return new Intl.DateTimeFormat(formattingLocale(), options).format(date);
}

// Kept per language: making one costs far more than formatting with it, and
// the guide formats hundreds of times per frame while it scrolls.
let clockFormat: Intl.DateTimeFormat | undefined;

/** Local time of an instant (milliseconds since 1970) with two-digit hours and minutes. */
export function formatClock(ms: number): string {
  if (!clockFormat) clockFormat = new Intl.DateTimeFormat(formattingLocale(), { hour: '2-digit', minute: '2-digit' });
  return clockFormat.format(new Date(ms));
}

/** Seconds as m:ss, or h:mm:ss from one hour; fractions are cut and negatives count as 0. */
export function formatDuration(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}
