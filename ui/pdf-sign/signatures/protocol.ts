// Messages between the page and the clean-up worker.
import type { CleanedPicture } from './pipeline';

export type CleanRequest =
  | { kind: 'picture'; bytes: ArrayBuffer }
  // A PDF whose first page the worker renders itself; `assetBase` is where the page is served
  // from, which a worker can't ask a document for.
  | { kind: 'pdf'; bytes: ArrayBuffer; assetBase: string };

export type CleanReply = { kind: 'ready'; canDraw: boolean } | { kind: 'done'; picture: CleanedPicture } | { kind: 'failed'; message: string };
