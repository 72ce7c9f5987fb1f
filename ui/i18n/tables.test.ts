// Every bundled table against the English reference: same keys, same
// placeholders, plural variants by the language's own CLDR categories, the
// product name kept, typographic characters instead of ASCII stand-ins.
import { describe, expect, it } from 'vitest';
import { MESSAGE_TABLES, SUPPORTED_LANGUAGES } from './index';

const english = MESSAGE_TABLES.en;
const codes = SUPPORTED_LANGUAGES.map((l) => l.code);

function split(table: Record<string, string>) {
  const plain = new Map<string, string>();
  const plural = new Map<string, Map<string, string>>();
  for (const [key, text] of Object.entries(table)) {
    const hash = key.indexOf('#');
    if (hash < 0) {
      plain.set(key, text);
      continue;
    }
    const base = key.slice(0, hash);
    if (!plural.has(base)) plural.set(base, new Map());
    plural.get(base)!.set(key.slice(hash + 1), text);
  }
  return { plain, plural };
}

const placeholders = (text: string) => [...text.matchAll(/\{\d+\}/g)].map((m) => m[0]).sort();

describe('message tables', () => {
  it('exist for exactly the supported languages, English included', () => {
    expect(Object.keys(MESSAGE_TABLES).sort()).toEqual([...codes].sort());
    expect(codes).toHaveLength(18);
  });

  const reference = split(english);

  it('use lower-case underscore keys and English carries every key the screens need', () => {
    for (const key of reference.plain.keys()) expect(key).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)*$/);
    // A few keys from each group, and the privacy notice's four subjects.
    for (const key of [
      'ok',
      'registering',
      'playlist_expires_pill',
      'pin_locked',
      'loading_content_progress',
      'pc_keys',
      'privacy_text',
      'pc_files_unavailable',
    ]) {
      expect(reference.plain.has(key), key).toBe(true);
    }
    expect(english.privacy_text).toMatch(/Device ID.*secret device key.*settings/);
    expect(english.privacy_text).toMatch(/device model.*version.*playlists.*\(encrypted\).*connection times/);
    expect(english.privacy_text).toMatch(/never pass through VELDRA servers/);
    expect(english.privacy_text).toMatch(/ask support to delete/);
  });

  describe.each(codes.filter((c) => c !== 'en'))('%s', (code) => {
    const table = MESSAGE_TABLES[code];
    const { plain, plural } = split(table);
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;

    it('has the same plain keys as English', () => {
      expect([...plain.keys()].sort()).toEqual([...reference.plain.keys()].sort());
    });

    it('keeps the placeholders of English in every text', () => {
      for (const [key, text] of plain) expect(placeholders(text), key).toEqual(placeholders(english[key]));
      // A form whose category stands for one number only (Arabic zero, one and
      // two) may spell that number out instead of repeating it.
      const rules = new Intl.PluralRules(code);
      const numbersOf = (category: string) => Array.from({ length: 1001 }, (_, n) => n).filter((n) => rules.select(n) === category);
      for (const [base, variants] of plural) {
        for (const [category, text] of variants) {
          const found = placeholders(text);
          if (found.length === 0 && numbersOf(category).length === 1) continue;
          expect(found, `${base}#${category}`).toEqual(['{1}']);
        }
      }
    });

    it('has plural variants for the same messages, in exactly its own categories', () => {
      expect([...plural.keys()].sort()).toEqual([...reference.plural.keys()].sort());
      for (const [base, variants] of plural) {
        expect(variants.has('other'), `${base}#other`).toBe(true);
        expect([...variants.keys()].sort(), base).toEqual([...categories].sort());
      }
    });

    it('keeps the product name and uses typographic characters', () => {
      for (const [key, text] of Object.entries(table)) {
        const englishText = english[key] ?? english[`${key.split('#')[0]}#other`];
        if (/VELDRA/.test(englishText)) expect(text, key).toMatch(/VELDRA/);
        expect(text, key).not.toMatch(/\.\.\./);
        expect(text.trim(), key).not.toBe('');
        // A quoted name keeps real quotation marks, never ASCII ones.
        if (/“\{1\}”/.test(englishText)) expect(text, key).toMatch(/[“”„«»‘’「」]\s?\{1\}\s?[“”«»‘’「」]/);
        if (englishText.includes('·')) expect(text.split('·').length, key).toBe(englishText.split('·').length);
        if (englishText.includes('…')) expect(text, key).toContain('…');
      }
    });
  });

  it('English plural variants cover English categories', () => {
    for (const [base, variants] of reference.plural) expect([...variants.keys()].sort(), base).toEqual(['one', 'other']);
  });
});
