// Temporary English message table. The localisation module replaces this file's
// `translate` with its own; everything in this folder reaches message texts only
// through this one import so the swap touches nothing else.

const english: Record<string, string> = {
  error_network: "Can't reach the VELDRA servers. Check your internet connection.",
  playlist_disabled: 'This playlist is disabled.',
  playlist_expired: 'This playlist has expired.',
  self_service_disabled: 'Adding playlists from the app is disabled. Contact support.',
  err_invalid_url: 'Enter a valid http:// or https:// address',
  validation_auth_failed: 'The playlist server rejected the login.',
  validation_invalid: 'This is not a valid playlist.',
  validation_expired: 'The playlist account has expired.',
  error_generic: 'Something went wrong. Please try again.',
};

/** Looks up a message key; `{1}`, `{2}`… are replaced by `vars` in order. Unknown keys come back as the key. */
export function translate(key: string, vars?: ReadonlyArray<string | number>): string {
  const text = english[key] ?? key;
  if (!vars || vars.length === 0) return text;
  return text.replace(/\{(\d+)\}/g, (whole, n: string) => {
    const value = vars[Number(n) - 1];
    return value === undefined ? whole : String(value);
  });
}
