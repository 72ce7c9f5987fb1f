// The device identity: creation, format checks, and storage under
// "vld.identity.v1" with the key protected. The key is only ever held in the
// clear in memory; the stored record holds a tagged protected text.

import { readStored, writeStored } from '../content/storage';
import { SecretStoreUnavailableError, toBase64Url, type KeyProtector } from './secret';
import type { DeviceIdentity } from './types';

export const IDENTITY_KEY = 'vld.identity.v1';
export const CODE_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
export const CODE_PREFIX = 'VLD-';

export type RandomBytes = (count: number) => Uint8Array;

export const cryptoRandomBytes: RandomBytes = (count) => crypto.getRandomValues(new Uint8Array(count));

const CODE_PATTERN = new RegExp(`^${CODE_PREFIX}[${CODE_ALPHABET}]{6}$`);
const KEY_PATTERN = /^[A-Za-z0-9_-]{43}$/;

export const isDeviceCode = (text: unknown): text is string => typeof text === 'string' && CODE_PATTERN.test(text);
export const isDeviceKey = (text: unknown): text is string => typeof text === 'string' && KEY_PATTERN.test(text);

/** A fresh, unregistered identity: six code characters from six random bytes (byte mod 32), a 32-byte key. */
export function newIdentity(random: RandomBytes = cryptoRandomBytes): DeviceIdentity {
  const codeBytes = random(6);
  let code = CODE_PREFIX;
  for (const b of codeBytes) code += CODE_ALPHABET[b % 32];
  return { code, key: toBase64Url(random(32)), registered: false };
}

/** The stored form: the key replaced by its protected text. */
interface StoredIdentity {
  code: string;
  key: string;
  registered: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * Loads and saves the identity. Saves are applied in call order; the protected
 * text of the current key is remembered so that flipping `registered` does not
 * protect the key again.
 */
export class IdentityStore {
  private queue: Promise<void> = Promise.resolve();
  private sealed: { key: string; text: string } | null = null;
  /** False for a run whose stored key is out of reach: the stored record is kept for a later run. */
  private persist = true;

  constructor(
    private readonly protector: KeyProtector,
    private readonly random: RandomBytes = cryptoRandomBytes,
    private readonly warn: (message: string) => void = (m) => console.warn(m),
  ) {}

  /** The stored device code when it is well formed, read without opening the key. */
  storedCode(): string | undefined {
    const stored = readStored<unknown>(IDENTITY_KEY, null);
    return isRecord(stored) && isDeviceCode(stored.code) ? stored.code : undefined;
  }

  /**
   * The stored identity when its code and key are well formed (a key found in
   * the clear is accepted and stored again protected); otherwise a new identity,
   * stored before this resolves (`fresh` when given). When the OS store cannot be
   * asked now, the new identity serves this run only and the stored record stays.
   */
  async load(fresh?: DeviceIdentity): Promise<DeviceIdentity> {
    const stored = readStored<unknown>(IDENTITY_KEY, null);
    if (isRecord(stored) && isDeviceCode(stored.code) && typeof stored.key === 'string') {
      const registered = stored.registered === true;
      if (isDeviceKey(stored.key)) {
        const identity = { code: stored.code, key: stored.key, registered };
        await this.save(identity);
        return identity;
      }
      try {
        const key = await this.protector.unprotect(stored.key);
        if (isDeviceKey(key)) {
          this.sealed = { key, text: stored.key };
          return { code: stored.code, key, registered };
        }
      } catch (failure) {
        if (failure instanceof SecretStoreUnavailableError) {
          // The key is probably still in the store; replacing the record would lose the device for good.
          this.warn(`VELDRA: ${failure.message}; this run uses a temporary device identity and keeps the stored one`);
          this.persist = false;
          return fresh ?? newIdentity(this.random);
        }
        this.warn(
          `VELDRA: the stored device key cannot be opened (${failure instanceof Error ? failure.message : 'failed'}); a new device identity is made`,
        );
      }
    }
    const identity = fresh ?? newIdentity(this.random);
    await this.save(identity);
    return identity;
  }

  /** Stores the identity with its key protected; when no protection is possible nothing is written. */
  save(identity: DeviceIdentity): Promise<void> {
    const snapshot = { ...identity };
    const run = this.queue.then(() => this.write(snapshot));
    this.queue = run;
    return run;
  }

  private async write(identity: DeviceIdentity): Promise<void> {
    if (!this.persist) return;
    try {
      let text = this.sealed?.key === identity.key ? this.sealed.text : null;
      if (text === null) {
        text = await this.protector.protect(identity.key);
        this.sealed = { key: identity.key, text };
      }
      const previous = readStored<unknown>(IDENTITY_KEY, null);
      writeStored(IDENTITY_KEY, { code: identity.code, key: text, registered: identity.registered } satisfies StoredIdentity);
      if (isRecord(previous) && typeof previous.key === 'string' && previous.key !== text) await this.forget(previous.key);
    } catch (failure) {
      // Never fall back to the clear text: an unsaved identity is replaced on the next start.
      this.warn(`VELDRA: the device identity cannot be stored (${failure instanceof Error ? failure.message : 'failed'})`);
    }
  }

  /**
   * Drops the replaced key's protected text from wherever its protection keeps
   * it, only after the new record is written: a failure leaves a stray entry
   * in the store, never a device without its key.
   */
  private async forget(text: string): Promise<void> {
    if (!this.protector.forget) return;
    try {
      await this.protector.forget(text);
    } catch (failure) {
      this.warn(
        `VELDRA: the replaced device key could not be removed from the secret store (${failure instanceof Error ? failure.message : 'failed'})`,
      );
    }
  }
}
