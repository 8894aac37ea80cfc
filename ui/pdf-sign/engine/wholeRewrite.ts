// A file whose cross-reference data can't take an update is rewritten whole by the writer, which
// then parses every object of it: work a hostile file can make endless (a dead cross-reference
// stream of 2³² columns) or huge. That parse runs in a worker of its own with a deadline, so the
// page keeps answering; only the rewritten bytes come back. The page then opens them as it opens
// any sound file, reading objects one at a time.

import { REWRITE_FAILED, REWRITE_TOO_LONG, type RewriteOutcome, type RewriteReply, type RewriteRequest } from './rewriteProtocol';

/** What a whole rewrite may take before it is given up (the save then takes the page-image path). */
export const REWRITE_DEADLINE_MS = 30_000;


function startWorker(): Worker | null {
  try {
    return new Worker(new URL('./rewrite.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/**
 * `bytes` rewritten whole by the writer in a worker: a file with one sound cross-reference
 * section and the same objects under the same numbers; `encrypted` for an encrypted file, and
 * `failed` with REWRITE_TOO_LONG past the deadline or with the writer's reason when it can't
 * read the file. Undefined where there are no workers at all: there is no page then either (the
 * engine's own tests run without one).
 */
export function rewriteInWorker(bytes: Uint8Array, deadlineMs = REWRITE_DEADLINE_MS): Promise<RewriteOutcome> | undefined {
  if (typeof Worker === 'undefined') return undefined;
  const worker = startWorker();
  if (!worker) return Promise.resolve({ kind: 'failed', message: REWRITE_FAILED });
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (outcome: RewriteOutcome) => {
      clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      // Ending the worker stops whatever it still runs and gives its memory back at once.
      worker.terminate();
      resolve(outcome);
    };
    timer = setTimeout(() => finish({ kind: 'failed', message: REWRITE_TOO_LONG }), deadlineMs);
    worker.onmessage = (event: MessageEvent<RewriteReply>) => {
      const reply = event.data;
      if (reply.kind === 'done') finish({ kind: 'done', bytes: new Uint8Array(reply.bytes) });
      else if (reply.kind === 'encrypted') finish({ kind: 'encrypted' });
      else finish({ kind: 'failed', message: reply.message || REWRITE_FAILED });
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      finish({ kind: 'failed', message: REWRITE_FAILED });
    };
    // The page keeps its bytes (the reading side and the font reader use them): the worker gets a copy.
    const copy = bytes.slice().buffer;
    const request: RewriteRequest = { bytes: copy };
    worker.postMessage(request, [copy]);
  });
}
