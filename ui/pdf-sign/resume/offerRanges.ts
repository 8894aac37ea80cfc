// Whether a file opened by ranges is worth reading whole to look for a save's items: only its
// newest section is looked at, by ranges (its tail from the last `startxref`, then the objects
// that section wrote), so a signed contract or any file whose last update isn't one of
// Quiverly's saves is never read whole for nothing. Unsure answers are "maybe": the whole look
// then decides, as before.
import { PIECE_KEY } from '../engine/pieceInfo';

/** Reads `count` bytes at `offset` of the opened file. */
export type ReadBytes = (offset: number, count: number) => Promise<Uint8Array>;

/** Where the last `startxref` is looked for: the end of a file, as PDF readers look for it. */
export const TAIL_BYTES = 1024;
/** The newest cross-reference section and trailer: a save writes a few lines of them. */
export const MAX_SECTION_BYTES = 256 * 1024;
/** The objects of the newest update: a save's items, record and pictures. */
export const MAX_UPDATE_BYTES = 32 * 1024 * 1024;

const latin1 = new TextDecoder('latin1');
const text = (bytes: Uint8Array) => latin1.decode(bytes);
const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';

/** The number after the last `startxref` of `tail`, or null. */
export function lastStartXref(tail: string): number | null {
  const at = tail.lastIndexOf('startxref');
  if (at < 0) return null;
  let i = at + 'startxref'.length;
  while (i < tail.length && ' \t\r\n\f\0'.includes(tail[i]!)) i++;
  let end = i;
  while (end < tail.length && end - i < 16 && isDigit(tail[end])) end++;
  return end > i ? Number(tail.slice(i, end)) : null;
}

/**
 * The lowest offset of an object a classic cross-reference table (starting at `xref`) places in
 * use, or null when it isn't a table or places none. Entries are 20-byte lines, each read once.
 */
export function lowestTableOffset(section: string): number | null {
  if (!section.startsWith('xref')) return null;
  let lowest: number | null = null;
  // Each entry: ten digits, a space, five digits, a space, `n` or `f`.
  const entry = /(\d{10}) \d{5} ([nf])/g;
  const end = section.indexOf('trailer');
  const table = end < 0 ? section : section.slice(0, end);
  for (let m = entry.exec(table); m; m = entry.exec(table)) {
    if (m[2] !== 'n') continue;
    const offset = Number(m[1]);
    if (offset > 0 && (lowest === null || offset < lowest)) lowest = offset;
  }
  return lowest;
}

/**
 * Whether the file ends in one classic table whose trailer, in `tail`, names no earlier
 * section: the table starts at `startxref` and the tail's last trailer is followed by the last
 * `startxref` alone.
 */
async function oneTableRevision(read: ReadBytes, tail: string, startxref: number): Promise<boolean> {
  const trailerAt = tail.lastIndexOf('trailer');
  const startxrefAt = tail.lastIndexOf('startxref');
  if (trailerAt < 0 || tail.indexOf('startxref', trailerAt) !== startxrefAt) return false;
  if (tail.slice(trailerAt, startxrefAt).includes('/Prev')) return false;
  return text(await read(startxref, 4)) === 'xref';
}

/**
 * False when the newest section of the file, `size` bytes long, certainly holds none of
 * Quiverly's saves (the file has one revision only, or its newest update names no page piece
 * data of Quiverly's); true otherwise, including whenever it can't tell or a read fails.
 */
export async function newestSectionMayBeASave(read: ReadBytes, size: number): Promise<boolean> {
  try {
    const tailStart = Math.max(0, size - TAIL_BYTES);
    const tail = text(await read(tailStart, size - tailStart));
    const startxref = lastStartXref(tail);
    if (startxref === null || startxref >= size) return true;
    // A table too long to read (a file of very many objects) still ends in its trailer: with no
    // /Prev there, the file has one revision, and the whole look would only find nothing.
    if (size - startxref > MAX_SECTION_BYTES) return !(await oneTableRevision(read, tail, startxref));
    const section = text(await read(startxref, size - startxref));
    // No earlier section: one revision, nothing was appended by a save.
    if (!section.includes('/Prev')) return false;
    const updateStart = lowestTableOffset(section);
    // A cross-reference stream: its entries are compressed, the whole look decides.
    if (updateStart === null || updateStart >= startxref || startxref - updateStart > MAX_UPDATE_BYTES) return true;
    const update = text(await read(updateStart, startxref - updateStart));
    // Objects packed in object streams can't be seen here.
    if (update.includes('/ObjStm')) return true;
    return update.includes(`/${PIECE_KEY}`);
  } catch {
    return true;
  }
}
