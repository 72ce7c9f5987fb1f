// The content engine reaches message texts only through this one import: the
// localisation module's tables, in the language on show.
import { translate as lookup } from '../i18n';

/** Looks up a message key; `{1}`, `{2}`… are replaced by `vars` in order. Unknown keys come back as the key. */
export function translate(key: string, vars?: ReadonlyArray<string | number>): string {
  return vars && vars.length > 0 ? lookup(key, ...vars) : lookup(key);
}
