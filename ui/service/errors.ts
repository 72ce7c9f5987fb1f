// The two ways a playlist service call fails. `NetworkError` means no answer at
// all and is the controller's one sign of being offline; every answer that is not
// a success becomes a `ServiceError` with a code.

/** The service could not be reached (no HTTP answer). */
export class NetworkError extends Error {
  constructor(message?: string) {
    super(message && message.length > 0 ? message : 'network');
    this.name = 'NetworkError';
  }
}

/** The service answered with a failure, or with something that is not its envelope. */
export class ServiceError extends Error {
  /** HTTP status of the answer. */
  readonly status: number;
  /** The service's error code, or "HTTP_<status>", or "BAD_RESPONSE". */
  readonly code: string;
  /** The service's whole error record; empty when it sent none. */
  readonly extra: Record<string, unknown>;
  readonly attemptsRemaining?: number;
  readonly retryAfterSeconds?: number;

  constructor(status: number, code: string, message: string, extra: Record<string, unknown> = {}) {
    super(message);
    this.name = 'ServiceError';
    this.status = status;
    this.code = code;
    this.extra = extra;
    if (typeof extra.attemptsRemaining === 'number') this.attemptsRemaining = extra.attemptsRemaining;
    if (typeof extra.retryAfterSeconds === 'number') this.retryAfterSeconds = extra.retryAfterSeconds;
  }
}
