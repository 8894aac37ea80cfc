// Messages between the page and the worker that rewrites a file whole.

export interface RewriteRequest {
  /** The file's bytes, handed over. */
  bytes: ArrayBuffer;
}

export type RewriteReply = { kind: 'done'; bytes: ArrayBuffer } | { kind: 'encrypted' } | { kind: 'failed'; message: string };

/** How a whole rewrite ended, on the page's side. */
export type RewriteOutcome = { kind: 'done'; bytes: Uint8Array } | { kind: 'encrypted' } | { kind: 'failed'; message: string };

export const REWRITE_TOO_LONG = 'repairing its structure took too long';
export const REWRITE_FAILED = 'its structure could not be repaired';
