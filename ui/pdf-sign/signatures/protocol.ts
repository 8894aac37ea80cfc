// Messages between the page and the clean-up worker.
import type { CleanedPicture } from './pipeline';

export type CleanRequest = { kind: 'picture'; bytes: ArrayBuffer } | { kind: 'bitmap'; bitmap: ImageBitmap };

export type CleanReply = { kind: 'ready'; canDraw: boolean } | { kind: 'done'; picture: CleanedPicture } | { kind: 'failed'; message: string };
