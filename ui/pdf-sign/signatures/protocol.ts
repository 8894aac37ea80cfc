// Messages between the page and its workers: the clean-up worker, and the one that draws a
// drawn or typed signature's picture.
import type { Ink, TypedName } from '../types';
import type { CleanedPicture } from './pipeline';

export type CleanRequest =
  | { kind: 'picture'; bytes: ArrayBuffer }
  // A PDF whose first page the worker renders itself; `assetBase` is where the page is served
  // from, which a worker can't ask a document for.
  | { kind: 'pdf'; bytes: ArrayBuffer; assetBase: string };

export type CleanReply = { kind: 'ready'; canDraw: boolean } | { kind: 'done'; picture: CleanedPicture } | { kind: 'failed'; message: string };

/** A signature's picture to draw: its strokes, or its typed name with its face's file. */
export type PictureRequest = { kind: 'drawn'; ink: Ink } | { kind: 'typed'; typed: TypedName; face: ArrayBuffer };

/** The PNG data URL; `unable` where the worker can't draw it (no canvas, or no use of the face). */
export type PictureReply = { kind: 'done'; src: string } | { kind: 'unable' } | { kind: 'failed'; message: string };
