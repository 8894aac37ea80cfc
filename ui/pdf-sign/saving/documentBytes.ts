// The whole of the opened file, as saving needs it. A document opened by ranges holds only
// the pieces its pages needed; its file is read again here, piece by piece, and the host
// refuses the read if the file is no longer the one that was opened, so nothing is ever
// saved from a mix of two versions.
import { isWholeFile, type DocumentFile } from '../toolProps';

/** How much one read asks the host for: well under its limit, and few calls for a large file. */
export const SAVE_READ_BYTES = 16 * 1024 * 1024;

/** Every byte of the document's file as it was opened; rejects with the host's text. */
export async function documentBytes(file: DocumentFile): Promise<Uint8Array> {
  if (isWholeFile(file)) return file.bytes;
  const bytes = new Uint8Array(file.size);
  for (let offset = 0; offset < file.size; offset += SAVE_READ_BYTES) {
    const length = Math.min(SAVE_READ_BYTES, file.size - offset);
    const piece = await file.read(offset, length);
    if (piece.length !== length) throw new Error(`${file.name} could not be read whole (${piece.length} bytes where ${length} were asked for).`);
    bytes.set(piece, offset);
  }
  return bytes;
}
