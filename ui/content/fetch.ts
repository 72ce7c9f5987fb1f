// Fetching layer for everything downloaded from an IPTV provider: a GET with a
// time limit on the response head, privacy-preserving request options, a UTF-8
// body read with byte progress, and the reduction of failures to short codes.

import { translate } from './messages';

/** A provider answered with a status outside 200–299. */
export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number) {
    super(`HTTP ${status}`);
    this.name = 'HttpStatusError';
    this.status = status;
  }
}

/** The time limit ran out before the response head arrived. */
export class TimeoutError extends Error {
  constructor() {
    super('timeout');
    this.name = 'TimeoutError';
  }
}

export type ContentFormatCode = 'not_xtream' | 'not_m3u' | 'empty_playlist';

/** The answer arrived but is not usable content; the message is the failure code. */
export class ContentFormatError extends Error {
  readonly code: ContentFormatCode;
  constructor(code: ContentFormatCode) {
    super(code);
    this.name = 'ContentFormatError';
    this.code = code;
  }
}

/**
 * The answer is larger than the player loads (`too_large`): a safety net far
 * above every real playlist, so that a runaway answer fails instead of taking
 * the page's memory.
 */
export class TooLargeError extends Error {
  readonly code = 'too_large';
  constructor() {
    super('too_large');
    this.name = 'TooLargeError';
  }
}

/** Caps on one load, M3U and Xtream alike; the defaults are the product's. */
export interface ContentCaps {
  /** Catalog entries (channels, movies, series, episodes). */
  maxEntries: number;
  /** Bytes of one answer's body, as received. */
  maxBodyBytes: number;
}

export const CONTENT_CAPS: Readonly<ContentCaps> = Object.freeze({ maxEntries: 5_000_000, maxBodyBytes: 1 << 30 });

/** Time limits of provider requests, in milliseconds. */
export const LIMIT_LONG_MS = 300_000;
export const LIMIT_SHORT_MS = 30_000;

/**
 * GET `url`, failing with `TimeoutError` when no response head arrives within
 * `timeLimitMs`. The limit does not cover the body. Never uses the HTTP cache,
 * cookies, stored authentication or a referrer. A non-2xx status is not a failure
 * here: the caller examines it. A caller's abort arrives as the platform's abort failure.
 */
export async function fetchWithTimeout(url: string, timeLimitMs: number, options: RequestInit = {}): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeLimitMs);
  const outer = options.signal ?? undefined;
  const onOuterAbort = () => controller.abort(outer?.reason);
  if (outer) {
    if (outer.aborted) controller.abort(outer.reason);
    else outer.addEventListener('abort', onOuterAbort, { once: true });
  }
  try {
    return await fetch(url, {
      ...options,
      signal: controller.signal,
      cache: 'no-store',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
    });
  } catch (failure) {
    if (controller.signal.aborted && !(outer?.aborted ?? false)) throw new TimeoutError();
    throw failure;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', onOuterAbort);
  }
}

/**
 * Reads the body chunk by chunk, failing with `TooLargeError` (and cancelling
 * the rest) as soon as a declared length or the bytes received pass `maxBytes`.
 */
async function readChunks(response: Response, maxBytes: number, onChunk: (chunk: Uint8Array, totalBytes: number) => void): Promise<void> {
  const declared = Number(response.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > maxBytes) {
    await response.body?.cancel().catch(() => undefined);
    throw new TooLargeError();
  }
  if (!response.body) {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.byteLength > maxBytes) throw new TooLargeError();
    onChunk(bytes, bytes.byteLength);
    return;
  }
  const reader = response.body.getReader();
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > maxBytes) {
      await reader.cancel().catch(() => undefined);
      throw new TooLargeError();
    }
    onChunk(value, total);
  }
}

/**
 * The whole body as text, always decoded as UTF-8 (invalid sequences become
 * U+FFFD, a leading byte-order mark is dropped). `onBytes` receives the running
 * total of bytes (not characters) after each chunk. Over `maxBytes`: `TooLargeError`.
 */
export async function readTextWithProgress(
  response: Response,
  onBytes?: (totalBytes: number) => void,
  maxBytes: number = CONTENT_CAPS.maxBodyBytes,
): Promise<string> {
  const decoder = new TextDecoder('utf-8');
  let text = '';
  await readChunks(response, maxBytes, (chunk, total) => {
    text += decoder.decode(chunk, { stream: true });
    onBytes?.(total);
  });
  text += decoder.decode();
  return text;
}

/**
 * The whole body as bytes; `onBytes` receives the running total after each chunk.
 * For callers that decode the body themselves (the M3U loader, see `feedBytes`).
 * Over `maxBytes`: `TooLargeError`.
 */
export async function readBytesWithProgress(
  response: Response,
  onBytes?: (totalBytes: number) => void,
  maxBytes: number = CONTENT_CAPS.maxBodyBytes,
): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let total = 0;
  await readChunks(response, maxBytes, (chunk, running) => {
    chunks.push(chunk);
    total = running;
    onBytes?.(running);
  });
  if (chunks.length === 1) return chunks[0];
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return bytes;
}

export type FailureCode = `http_${number}` | 'timeout' | ContentFormatCode | 'too_large' | 'bad_data' | 'fetch_failed' | 'error';

/** Reduces a failure to its code; checked in the order of the cases below. */
export function classifyFailure(failure: unknown): FailureCode {
  if (failure instanceof HttpStatusError) return `http_${failure.status}`;
  if (failure instanceof TimeoutError) return 'timeout';
  if (failure instanceof ContentFormatError) return failure.code;
  if (failure instanceof TooLargeError) return failure.code;
  if (failure instanceof SyntaxError) return 'bad_data';
  if (failure instanceof TypeError) return 'fetch_failed';
  return 'error';
}

const messageKeys: Record<string, string> = {
  // Our playlist service could not be reached.
  NETWORK: 'error_network',
  // The service answered, but the playlist's own server (the provider) did not.
  unreachable: 'error_provider',
  PLAYLIST_DISABLED: 'playlist_disabled',
  PLAYLIST_EXPIRED: 'playlist_expired',
  SELF_SERVICE_DISABLED: 'self_service_disabled',
  VALIDATION_FAILED: 'err_invalid_url',
  auth_failed: 'validation_auth_failed',
  invalid: 'validation_invalid',
  expired: 'validation_expired',
  too_large: 'playlist_too_large',
};

/** Load failure details that have a message of their own, shown instead of the load state's. */
const detailsWithMessage = new Set(['too_large']);

/** The message of a failed load: its detail's own when it has one, else its state's. */
export function messageForLoadFailure(state: string | null | undefined, detail: string | null | undefined): string {
  return messageForCode(detail != null && detailsWithMessage.has(detail) ? detail : state);
}

/** The one place where a failure code or load state becomes a user-visible message. */
export function messageForCode(code?: string | null): string {
  const key = code != null && Object.prototype.hasOwnProperty.call(messageKeys, code) ? messageKeys[code] : 'error_generic';
  return translate(key);
}
