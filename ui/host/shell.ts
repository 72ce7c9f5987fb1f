// What runs first in the page: the desktop-shell check, the bridge transport
// guard and the promise time limit. No React, no bridge modules here.
import { PSEUDO_HOST } from './policy';

export const GUARD_MESSAGE = 'VELDRA: custom-protocol IPC disabled, using postMessage';

interface QtTransportHolder {
  qt?: { webChannelTransport?: unknown };
}

/** True when the host's bridge object is present in the page. */
export function inDesktopShell(scope: object = globalThis): boolean {
  const qt = (scope as QtTransportHolder).qt;
  return typeof qt === 'object' && qt !== null && qt.webChannelTransport != null;
}

function requestUrl(input: unknown): string | null {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  if (typeof input === 'object' && input !== null && typeof (input as { url?: unknown }).url === 'string') {
    return (input as { url: string }).url;
  }
  return null;
}

const guardPattern = new RegExp(`^https?://${PSEUDO_HOST.replace(/\./g, '\\.')}/`, 'i');

/** Whether a request URL addresses the bridge's pseudo-host (http or https, exact name, then "/"). */
export function addressesPseudoHost(input: unknown): boolean {
  const url = requestUrl(input);
  return url !== null && guardPattern.test(url);
}

interface FetchHolder {
  fetch: typeof fetch;
}

/**
 * Installs the bridge transport guard once: inside the desktop shell, requests
 * to the pseudo-host fail at once with a type error; every other request goes
 * to the original function unchanged. Returns whether it was installed.
 */
export function installTransportGuard(scope: FetchHolder & object = globalThis): boolean {
  if (!inDesktopShell(scope)) return false;
  const original = scope.fetch;
  const guarded = function (this: unknown, input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    if (addressesPseudoHost(input)) return Promise.reject(new TypeError(GUARD_MESSAGE));
    return original.call(this ?? scope, input, init);
  };
  scope.fetch = guarded as typeof fetch;
  return true;
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

/**
 * Settles like `promise`, or fails with "timed out after {ms} ms" when it has
 * not settled within `ms` milliseconds. The operation itself is not cancelled;
 * its late result is ignored.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason: unknown) => {
        clearTimeout(timer);
        reject(asError(reason));
      },
    );
  });
}
