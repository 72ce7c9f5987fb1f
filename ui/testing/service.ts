// Test support for the service client and the screens: an in-memory Web
// Storage and a scripted fetch that records every request.

export class MemoryStorage implements Storage {
  private readonly map = new Map<string, string>();
  get length(): number {
    return this.map.size;
  }
  clear(): void {
    this.map.clear();
  }
  getItem(key: string): string | null {
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.map.delete(key);
  }
  setItem(key: string, value: string): void {
    this.map.set(key, String(value));
  }
}

/** Installs a fresh in-memory local storage on the global object and returns it. */
export function installMemoryStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true, writable: true });
  return storage;
}

export interface RecordedRequest {
  method: string;
  /** Path after the base address. */
  path: string;
  headers: Record<string, string>;
  body: string | undefined;
  /** Parsed JSON body, when there was one. */
  json: unknown;
  init: RequestInit;
}

export type Answer = Response | { status?: number; json?: unknown; text?: string } | Error;

export type Script = (request: RecordedRequest, calls: RecordedRequest[]) => Answer | Promise<Answer>;

export const TEST_BASE = 'http://service.test/v1';

/** A fetch that answers from `script`; an `Error` answer is thrown as the platform's failure. */
export function scriptedFetch(script: Script): { fetch: typeof fetch; calls: RecordedRequest[] } {
  const calls: RecordedRequest[] = [];
  const fetchFn = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    const path = url.startsWith(TEST_BASE) ? url.slice(TEST_BASE.length) : url;
    const headers = Object.fromEntries(Object.entries((init.headers ?? {}) as Record<string, string>));
    const body = typeof init.body === 'string' ? init.body : undefined;
    const request: RecordedRequest = { method: init.method ?? 'GET', path, headers, body, json: body ? JSON.parse(body) : undefined, init };
    calls.push(request);
    const answer = await script(request, calls);
    if (answer instanceof Error) throw answer;
    if (answer instanceof Response) return answer;
    const text = answer.text ?? (answer.json === undefined ? '' : JSON.stringify(answer.json));
    return new Response(text === '' ? null : text, { status: answer.status ?? 200 });
  };
  return { fetch: fetchFn as typeof fetch, calls };
}

export const okData = (data: unknown, status = 200) => ({ status, json: { ok: true, data } });
export const failure = (status: number, code: string, extra: Record<string, unknown> = {}) => ({
  status,
  json: { ok: false, error: { code, message: `${code} message`, ...extra } },
});
