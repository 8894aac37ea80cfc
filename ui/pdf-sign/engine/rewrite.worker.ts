// The worker that rewrites a file whole (see wholeRewrite.ts). One worker per file; the page
// ends it after the answer or at its deadline, whatever the writer is still doing.
import { rewriteWhole } from './write';
import { EncryptedPdfError, errorMessage } from './types';
import type { RewriteReply, RewriteRequest } from './rewriteProtocol';

const scope = self as unknown as {
  postMessage(message: RewriteReply, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<RewriteRequest>) => void) | null;
};

scope.onmessage = (event) => {
  rewriteWhole(new Uint8Array(event.data.bytes)).then(
    (bytes) => {
      const buffer = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer;
      scope.postMessage({ kind: 'done', bytes: buffer }, [buffer]);
    },
    (failure: unknown) => scope.postMessage(failure instanceof EncryptedPdfError ? { kind: 'encrypted' } : { kind: 'failed', message: errorMessage(failure) }),
  );
};
