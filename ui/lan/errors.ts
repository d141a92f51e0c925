// A refusal a phone (or peer) request handler raises; the hub turns it into the phone API's error.
export class LanRequestError extends Error {
  readonly status: number;
  readonly code: string;
  readonly extra: Record<string, unknown> | null;

  constructor(status: number, code: string, message: string, extra: Record<string, unknown> | null = null) {
    super(message);
    this.name = 'LanRequestError';
    this.status = status;
    this.code = code;
    this.extra = extra;
  }
}

export interface BridgeFailureBody {
  error: string;
  message: string;
  extra: Record<string, unknown> | null;
}
