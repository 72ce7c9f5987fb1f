// Tolerant readers for provider records, whose fields arrive as numbers or texts
// alike, with "null" and "" standing for missing values.

/**
 * A field of a provider record as text, or undefined when it is missing: absent,
 * null, an object or array where a scalar belongs, or the texts "null" and "".
 * Numbers read in their shortest decimal form, so 123 and "123" read alike.
 * White space alone is not missing.
 */
export function providerField(record: unknown, fieldName: string): string | undefined {
  if (record === null || typeof record !== 'object' || Array.isArray(record)) return undefined;
  if (!Object.prototype.hasOwnProperty.call(record, fieldName)) return undefined;
  const value = (record as Record<string, unknown>)[fieldName];
  let text: string;
  switch (typeof value) {
    case 'string':
      text = value;
      break;
    case 'number':
    case 'boolean':
    case 'bigint':
      text = String(value);
      break;
    default:
      return undefined;
  }
  return text === '' || text === 'null' ? undefined : text;
}

/** Keeps a value only when it begins with "http://" or "https://" (any letter case). */
export function acceptHttpUrl(text: string | undefined): string | undefined {
  if (text === undefined) return undefined;
  const head = text.slice(0, 8).toLowerCase();
  return head.startsWith('http://') || head === 'https://' ? text : undefined;
}
