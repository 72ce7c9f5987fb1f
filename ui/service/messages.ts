// The controller's own notices, from the shared message tables. Counts of PIN
// attempts and minutes take their plural variants.
import { translate, translatePlural } from '../i18n';

const COUNTED = new Set(['pin_wrong', 'pin_locked']);

export function message(key: string, vars?: ReadonlyArray<string | number>): string {
  const count = vars?.[0];
  if (COUNTED.has(key) && typeof count === 'number') return translatePlural(key, count);
  return vars && vars.length > 0 ? translate(key, ...vars) : translate(key);
}
