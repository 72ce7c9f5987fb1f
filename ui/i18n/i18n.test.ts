// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import {
  applyLanguage,
  currentLanguage,
  formatClock,
  formatDate,
  formatDuration,
  formatNumber,
  isRtl,
  resolveLanguage,
  translate,
  translatePlural,
} from './index';

afterEach(() => applyLanguage('en'));

describe('resolveLanguage', () => {
  it.each([
    [null, ['de-AT', 'en-US'], 'de'],
    ['fr', ['de-DE'], 'fr'],
    ['xx', ['it-IT', 'en'], 'it'],
    ['', ['sv'], 'sv'],
    [null, ['zh-HK'], 'zh-CN'],
    [null, ['zh-TW', 'en'], 'zh-CN'],
    [null, ['zh-Hans-CN'], 'zh-CN'],
    [null, ['no'], 'nb'],
    [null, ['nn-NO'], 'nb'],
    [null, ['nb-NO'], 'nb'],
    [null, ['pt-BR'], 'pt'],
    [null, ['ar-EG'], 'ar'],
    [null, ['xx-YY', 'ja-JP', 'ko'], 'ja'],
    [null, ['xx-YY'], 'en'],
    [null, [], 'en'],
    ['zh-CN', ['en'], 'zh-CN'],
    ['zh', ['de'], 'de'],
  ])('setting %j with system %j gives %s', (setting, system, expected) => {
    expect(resolveLanguage(setting, system)).toBe(expected);
  });
});

describe('applyLanguage', () => {
  it('sets the document language and direction; unknown codes apply English', () => {
    applyLanguage(resolveLanguage(null, ['ar-EG']));
    expect(currentLanguage()).toBe('ar');
    expect(isRtl()).toBe(true);
    expect(document.documentElement.dir).toBe('rtl');
    expect(document.documentElement.lang).toBe('ar');
    expect(translate('back')).toBe('رجوع');

    applyLanguage('tlh');
    expect(currentLanguage()).toBe('en');
    expect(isRtl()).toBe(false);
    expect(document.documentElement.dir).toBe('ltr');
    expect(translate('back')).toBe('Back');
  });
});

describe('translate', () => {
  it('fills numbered placeholders in order, leaves them without arguments', () => {
    expect(translate('pin_wrong', 2)).toBe('Wrong PIN. 2 attempts left.');
    expect(translate('pin_wrong')).toBe('Wrong PIN. {1} attempts left.');
    expect(translate('playlist_expires_pill', '')).toBe('Playlist expires: ');
    // A placeholder with no matching argument becomes nothing.
    expect(translate('{1} and {2}', 'only one')).toBe('only one and ');
    expect(translate('{1}|{2}|{3}', undefined, null, 0)).toBe('||0');
    expect(translate('version_label', '1.0.4', 'ignored')).toBe('Version: 1.0.4');
  });

  it('returns the key when no table has it, and English when the current table lacks it', () => {
    expect(translate('no_such_key_anywhere')).toBe('no_such_key_anywhere');
    applyLanguage('de');
    expect(translate('no_such_key_anywhere', 1)).toBe('no_such_key_anywhere');
    expect(translate('retry')).toBe('Wiederholen');
  });

  it('splits around a NUL argument so a value can be styled apart', () => {
    const [before, after] = translate('playlist_expires_pill', '\u0000').split('\u0000');
    expect(before).toBe('Playlist expires: ');
    expect(after).toBe('');
    applyLanguage('ja');
    const parts = translate('resume_from', '\u0000').split('\u0000');
    expect(parts).toEqual(['', ' から再開']);
  });
});

describe('translatePlural', () => {
  it.each([
    ['en', 1, 'Wrong PIN. 1 attempt left.'],
    ['en', 0, 'Wrong PIN. 0 attempts left.'],
    ['en', 5, 'Wrong PIN. 5 attempts left.'],
    ['ru', 1, 'Неверный PIN-код. Осталась 1 попытка.'],
    ['ru', 3, 'Неверный PIN-код. Осталось 3 попытки.'],
    ['ru', 5, 'Неверный PIN-код. Осталось 5 попыток.'],
    ['ru', 21, 'Неверный PIN-код. Осталась 21 попытка.'],
    ['pl', 22, 'Błędny PIN. Pozostały 22 próby.'],
    ['pl', 12, 'Błędny PIN. Pozostało 12 prób.'],
    ['ar', 2, 'رمز PIN غير صحيح. تبقّت محاولتان.'],
    ['ar', 3, 'رمز PIN غير صحيح. تبقّت 3 محاولات.'],
    ['ja', 1, 'PIN が違います。残り 1 回です。'],
  ])('%s with %d', (code, count, expected) => {
    applyLanguage(code);
    expect(translatePlural('pin_wrong', count)).toBe(expected);
  });

  it('falls back to the key for a message without variants', () => {
    expect(translatePlural('not_a_plural', 3)).toBe('not_a_plural');
  });
});

describe('formatting', () => {
  it.each([
    [42, '0:42'],
    [3600, '1:00:00'],
    [-5, '0:00'],
    [61.9, '1:01'],
    [3909, '1:05:09'],
    [309, '5:09'],
    [Number.NaN, '0:00'],
  ])('formatDuration(%d) = %s', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });

  it('keeps a bare calendar date on its day west of Greenwich', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      expect(formatDate('2025-03-05')).toBe('Mar 5, 2025');
      expect(formatDate('2025-03-05T12:00:00Z')).toBe('Mar 5, 2025');
      expect(formatDate('2025-03-05T02:00:00Z')).toBe('Mar 4, 2025');
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it('formats dates in the current language and drops what is not a date', () => {
    expect(formatDate('2025-03-05')).toBe('Mar 5, 2025');
    expect(formatDate('')).toBeNull();
    expect(formatDate(null)).toBeNull();
    expect(formatDate('not a date')).toBeNull();
    applyLanguage('de');
    expect(formatDate('2025-03-05')).toBe('5. März 2025');
  });

  it('groups digits the way the current language does', () => {
    expect(formatNumber(12345)).toBe('12,345');
    applyLanguage('de');
    expect(formatNumber(12345)).toBe('12.345');
    expect(translate('loading_content_progress', formatNumber(12345))).toBe('Sender und Videos werden geladen… 12.345');
    applyLanguage('ar');
    expect(formatNumber(12345)).toMatch(/^12.345$/);
    expect(formatDate('2025-03-05')).toMatch(/5.*2025/);
    expect(formatClock(Date.UTC(2025, 2, 5, 9, 7))).toMatch(/\d\d:\d\d/);
  });
});
