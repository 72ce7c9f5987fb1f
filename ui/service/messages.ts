// The controller's own notices. Texts come from the shared message lookup; the
// English texts here stand in only for keys that the lookup does not know yet.

import { translate } from '../content/messages';

const fallbackEnglish: Record<string, string> = {
  pin_wrong: 'Wrong PIN. {1} attempts left.',
  pin_locked: 'Too many wrong attempts. Try again in {1} minutes.',
  cache_cleared: 'Cache cleared',
};

export function message(key: string, vars?: ReadonlyArray<string | number>): string {
  const text = translate(key, vars);
  if (text !== key || !(key in fallbackEnglish)) return text;
  return fallbackEnglish[key].replace(/\{(\d+)\}/g, (whole, n: string) => {
    const value = vars?.[Number(n) - 1];
    return value === undefined ? whole : String(value);
  });
}
