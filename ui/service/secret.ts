// Protection of the device key at rest. The stored text carries a tag naming
// its protector: "os:" for the operating system's per-user store (through the
// host), "wc:" for the page's own AES-GCM protection. A plain device key never
// holds ":", so a tagged text cannot be mistaken for one.
//
// Failure messages name the step that failed and never the value.

import { invoke as hostInvoke } from '../host/bridge';
import { inDesktopShell, withTimeout } from '../host/shell';

export interface KeyProtector {
  /** A tagged protected text for `value`. Fails when no protection could be applied. */
  protect(value: string): Promise<string>;
  /** The value behind a tagged protected text. Fails on an unknown tag or when it cannot be opened. */
  unprotect(text: string): Promise<string>;
  /**
   * Removes whatever outside the text keeps the value (an entry in the OS
   * store), once the text is no longer used. Absent or a no-op where the text
   * is all there is. Fails when the store cannot be asked.
   */
  forget?(text: string): Promise<void>;
}

/** The OS store could not be asked now (no store, locked, no answer); what it holds may still be there later. */
export class SecretStoreUnavailableError extends Error {
  constructor(reason: string) {
    super(`secret store unavailable (${reason})`);
    this.name = 'SecretStoreUnavailableError';
  }
}

export const OS_TAG = 'os:';
/** The host's failure text when the OS store cannot be used at all. */
export const HOST_STORE_UNAVAILABLE = 'secret store unavailable';
export const PAGE_TAG = 'wc:';

/** Time allowed for one host secret command: the host itself gives up on a locked store after 30 s. */
export const LIMIT_SECRET_MS = 35_000;

export const SECRETS_DB_NAME = 'veldra-secrets';
const SECRETS_DB_VERSION = 1;
const SECRETS_STORE = 'keys';
const DEVICE_WRAP_KEY = 'device-key-wrap';

function toBase64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('protected text is not base64url');
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export { toBase64Url };

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('secret store request failed'));
  });
}

function openSecrets(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(SECRETS_DB_NAME, SECRETS_DB_VERSION);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(SECRETS_STORE)) req.result.createObjectStore(SECRETS_STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('secret store cannot be opened'));
    req.onblocked = () => reject(new Error('secret store blocked'));
  });
}

/**
 * Whether a value read back from IndexedDB is a CryptoKey. By its tag, not by
 * `instanceof CryptoKey`: the desktop engine (Chromium 102) now and then starts
 * a page without the global `CryptoKey` although the page is a secure context
 * and `crypto.subtle` works (seen in 2 of 6 starts), and the reference then
 * throws, which lost the device identity of that run.
 */
function isCryptoKey(value: unknown): value is CryptoKey {
  return Object.prototype.toString.call(value) === '[object CryptoKey]';
}

/**
 * The page's protection: AES-GCM (256-bit key, 96-bit random IV per text) with a
 * key that the page cannot export, kept in its own IndexedDB database. The key is
 * made on first use; the protected text is "wc:" + base64url(IV ‖ ciphertext).
 */
export class PageKeyProtector implements KeyProtector {
  private wrapKey: Promise<CryptoKey> | null = null;

  private async loadOrCreateKey(create: boolean): Promise<CryptoKey> {
    const db = await openSecrets();
    try {
      const existing = await request(db.transaction(SECRETS_STORE).objectStore(SECRETS_STORE).get(DEVICE_WRAP_KEY));
      if (isCryptoKey(existing)) return existing;
      if (!create) throw new Error('the page protection key is missing');
      const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
      const tx = db.transaction(SECRETS_STORE, 'readwrite');
      // `add` fails rather than replacing a key that another page made meanwhile.
      tx.objectStore(SECRETS_STORE).add(key, DEVICE_WRAP_KEY);
      await new Promise<void>((resolve, reject) => {
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error ?? new Error('the page protection key cannot be stored'));
        tx.onabort = () => reject(tx.error ?? new Error('the page protection key cannot be stored'));
      });
      return key;
    } finally {
      db.close();
    }
  }

  /** One key lookup at a time; a failed lookup is not kept, so the next call tries again. */
  private key(create: boolean): Promise<CryptoKey> {
    if (!this.wrapKey) {
      const p = this.loadOrCreateKey(create);
      this.wrapKey = p;
      p.catch(() => {
        if (this.wrapKey === p) this.wrapKey = null;
      });
    }
    return this.wrapKey;
  }

  async protect(value: string): Promise<string> {
    const key = await this.key(true);
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(value)));
    const joined = new Uint8Array(iv.length + sealed.length);
    joined.set(iv);
    joined.set(sealed, iv.length);
    return PAGE_TAG + toBase64Url(joined);
  }

  async unprotect(text: string): Promise<string> {
    if (!text.startsWith(PAGE_TAG)) throw new Error('not a page-protected text');
    const joined = fromBase64Url(text.slice(PAGE_TAG.length));
    if (joined.length < 12 + 16) throw new Error('page-protected text is too short');
    const key = await this.key(false);
    try {
      const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: joined.slice(0, 12) }, key, joined.slice(12));
      return new TextDecoder().decode(plain);
    } catch {
      throw new Error('page-protected text cannot be opened');
    }
  }
}

export type HostInvoke = <T>(command: string, args: Record<string, unknown>) => Promise<T>;

/** The host's protection with the operating system's per-user store; the host's text is opaque. */
export class HostKeyProtector implements KeyProtector {
  constructor(
    private readonly invoke: HostInvoke = hostInvoke,
    private readonly limitMs: number = LIMIT_SECRET_MS,
  ) {}

  async protect(value: string): Promise<string> {
    const opaque = await withTimeout(this.invoke<unknown>('secret_protect', { value }), this.limitMs);
    if (typeof opaque !== 'string' || opaque.length === 0) throw new Error('secret_protect gave no text');
    return OS_TAG + opaque;
  }

  async unprotect(text: string): Promise<string> {
    if (!text.startsWith(OS_TAG)) throw new Error('not an OS-protected text');
    let plain: unknown;
    try {
      plain = await withTimeout(this.invoke<unknown>('secret_unprotect', { protected: text.slice(OS_TAG.length) }), this.limitMs);
    } catch (failure) {
      const reason = failure instanceof Error ? failure.message : 'failed';
      // Anything but a definite answer about the handle ("secret not found",
      // "invalid secret handle") may pass: the store is off, locked or slow.
      if (reason === HOST_STORE_UNAVAILABLE || reason.startsWith('timed out')) throw new SecretStoreUnavailableError(reason);
      throw failure;
    }
    if (typeof plain !== 'string') throw new Error('secret_unprotect gave no text');
    return plain;
  }

  async forget(text: string): Promise<void> {
    if (!text.startsWith(OS_TAG)) throw new Error('not an OS-protected text');
    await withTimeout(this.invoke<unknown>('secret_forget', { protected: text.slice(OS_TAG.length) }), this.limitMs);
  }
}

export const PAGE_FALLBACK_WARNING = 'VELDRA: the system secret store is unavailable; the device key is protected by the page instead';

/**
 * Chooses the protection: the OS store through the host inside the desktop
 * shell, the page's protection otherwise and whenever the host cannot protect
 * (with one console warning). Unprotecting follows the tag of the stored text.
 */
export class DeviceKeyProtector implements KeyProtector {
  private warned = false;

  constructor(
    private readonly host: KeyProtector | null = inDesktopShell() ? new HostKeyProtector() : null,
    private readonly page: KeyProtector = new PageKeyProtector(),
    private readonly warn: (message: string) => void = (m) => console.warn(m),
  ) {}

  async protect(value: string): Promise<string> {
    if (this.host) {
      try {
        return await this.host.protect(value);
      } catch (failure) {
        if (!this.warned) {
          this.warned = true;
          // The host's failure text ("secret store unavailable", a time limit) never holds the value.
          this.warn(`${PAGE_FALLBACK_WARNING} (${failure instanceof Error ? failure.message : 'failed'})`);
        }
      }
    }
    return this.page.protect(value);
  }

  async unprotect(text: string): Promise<string> {
    if (text.startsWith(OS_TAG)) {
      if (!this.host) throw new SecretStoreUnavailableError('outside the desktop shell');
      return this.host.unprotect(text);
    }
    if (text.startsWith(PAGE_TAG)) return this.page.unprotect(text);
    throw new Error('unknown key protection');
  }

  /** Only the OS store keeps anything outside the text; a page text is forgotten with the record. */
  async forget(text: string): Promise<void> {
    if (!text.startsWith(OS_TAG)) return;
    if (!this.host?.forget) throw new SecretStoreUnavailableError('outside the desktop shell');
    await this.host.forget(text);
  }
}
