// The one reader of a file's cross-reference data. It follows the chain of sections from the
// last `startxref` through every /Prev (classic tables, cross-reference streams, a hybrid file's
// /XRefStm) and answers, for the newest revision and each earlier one, where each object lies,
// what each trailer says and where each revision ends. The font reader takes its objects from
// here, the appending writer its offsets, and signature checking its revisions.
//
// A chain is refused, never guessed at, when it loops, points past the end, or places an object
// where another one's header stands: an update appended to it would point back into garbage.
// Small defects every reader repairs (an offset a few bytes off its object's header) are
// repaired and reported, so that the writer can decide. Every file is hostile: sections, rows,
// decoded sizes and the search for the last `startxref` are bounded.

import {
  Lexer,
  indexOf,
  indirectObjectAt,
  isDict,
  isStream,
  lastIndexOf,
  nameOf,
  num,
  objectHeader,
  readInt,
  skipSpace,
  startsWithWord,
  type PdfDict,
  type PdfValue,
} from './pdfSyntax';
import { decodeStream } from './streamFilters';

/** Where an object lies: at an offset of the file, or inside an object stream. */
export type ObjectLocation = { offset: number; gen: number } | { stream: number; index: number };

/** The kind of a cross-reference section: a classic `xref` table or a cross-reference stream. */
export type CrossReferenceKind = 'table' | 'stream';

/** One revision of the file: a section of the chain (with its /XRefStm), and what it says. */
export interface Revision {
  /** Where its section starts: the `startxref` that names it. */
  readonly startxref: number;
  readonly kind: CrossReferenceKind;
  /** The trailer dictionary (a cross-reference stream's own dictionary). */
  readonly trailer: PdfDict;
  /** The objects this revision's section places; 'free' for the numbers it frees. */
  readonly objects: ReadonlyMap<number, ObjectLocation | 'free'>;
  /** Where its `%%EOF` marker starts, when one follows the section within reach. */
  readonly eof: number | undefined;
  /** Where the revision ends: after its `%%EOF` and that line's end (the file's length for the last one without). */
  readonly end: number;
}

/** A small defect repaired on the way, as readers repair it. */
export interface Repair {
  readonly num: number;
  /** The offset the section gives, and where the object's header really is. */
  readonly stated: number;
  readonly found: number;
}

export interface CrossReferences {
  readonly sound: true;
  /** The kind of the newest section. */
  readonly kind: CrossReferenceKind;
  /** Where the newest section starts: what an update's /Prev points back at. */
  readonly startxref: number;
  /** Newest first. */
  readonly revisions: readonly Revision[];
  /** Every object in use, by number, where its newest version lies. Object 0 is never here. */
  readonly located: ReadonlyMap<number, ObjectLocation>;
  /** The trailers' entries, the newest section's first and older ones filling the gaps. */
  readonly trailer: PdfDict;
  /** Offsets that were a few bytes off their object, and where the object was found. */
  readonly repairs: readonly Repair[];
}

export type CrossReferenceReading = CrossReferences | { readonly sound: false; readonly reason: string };

// Bounds against hostile files.
const MAX_SECTIONS = 4096;
/** Rows read over the whole chain, tables and streams together. */
const MAX_ROWS = 10_000_000;
/**
 * A decoded cross-reference or object stream larger than this is not read: some 1.5 million
 * objects at the usual five bytes a row, far past real files, and inflating it stays short.
 */
export const MAX_DECODED_STRUCTURE = 8 * 1024 * 1024;
/** How far back from the end the last `startxref` is looked for (junk after `%%EOF` is common). */
const TAIL = 1024 * 1024;
/** How far either side of a stated offset an object's header is looked for. */
const REPAIR_WINDOW = 64;
/** How far after a section its `%%EOF` is looked for. */
const EOF_REACH = 64 * 1024;

class Refused extends Error {}

interface Walk {
  bytes: Uint8Array;
  /** Numbers a newer section already gave: an older entry for them no longer counts. */
  seen: Set<number>;
  located: Map<number, ObjectLocation>;
  /** Object streams that hold objects, each needing a place of its own in the file. */
  holders: Set<number>;
  /** Numbers placed at an offset by some section. */
  placed: Set<number>;
  repairs: Repair[];
  rows: number;
  /** Numbers the revision being read frees. */
  freed: number[];
}

function countRows(w: Walk, n: number): void {
  w.rows += n;
  if (w.rows > MAX_ROWS) throw new Refused('the cross-reference data is too large');
}

/**
 * Checks that object `num`'s header stands at `offset` (after any white space) and gives the
 * offset to read it at. An offset a few bytes off is repaired; one at another object's header,
 * or with no header of its own near it, refuses the chain.
 */
function checkOffset(w: Walk, num: number, offset: number): number {
  const { bytes } = w;
  if (offset >= bytes.length) throw new Refused(`object ${num} lies beyond the end of the file`);
  const at = skipSpace(bytes, offset);
  const header = objectHeader(bytes, at);
  if (header) {
    if (header.num === num) return offset;
    throw new Refused(`object ${num} is not where the cross-reference data puts it (object ${header.num} is there)`);
  }
  // Nearest first, so that a neighbour's header can't win over the object's own.
  for (let d = 1; d <= REPAIR_WINDOW; d++) {
    for (const p of [offset - d, offset + d]) {
      if (p < 0 || p >= bytes.length) continue;
      const near = objectHeader(bytes, p);
      if (near && near.num === num) {
        w.repairs.push({ num, stated: offset, found: p });
        return p;
      }
    }
  }
  throw new Refused(`object ${num} is not where the cross-reference data puts it`);
}

function place(w: Walk, objects: Map<number, ObjectLocation | 'free'>, num: number, where: ObjectLocation | 'free'): void {
  if (!objects.has(num)) objects.set(num, where);
  // Object 0 heads the free list whatever its entry says (macOS writes it as in use).
  if (num === 0) return;
  if (where !== 'free') {
    if ('offset' in where) w.placed.add(num);
    else w.holders.add(where.stream);
  }
  if (w.seen.has(num)) return;
  if (where === 'free') {
    // A hybrid file's table marks free what its /XRefStm places: a free entry shadows older
    // sections only, once its whole revision is read.
    w.freed.push(num);
    return;
  }
  w.seen.add(num);
  w.located.set(num, 'offset' in where ? { offset: checkOffset(w, num, where.offset), gen: where.gen } : where);
}

/** One classic table at `pos` (just after `xref`); gives its trailer and where the trailer ends. */
function readTable(w: Walk, pos: number, objects: Map<number, ObjectLocation | 'free'>): { trailer: PdfDict; end: number } {
  const { bytes } = w;
  for (;;) {
    pos = skipSpace(bytes, pos);
    if (startsWithWord(bytes, pos, 'trailer')) break;
    const first = readInt(bytes, pos);
    const count = first && readInt(bytes, skipSpace(bytes, first[1]));
    if (!first || !count) throw new Refused('a cross-reference table is malformed');
    pos = count[1];
    // Each entry takes 20 bytes: a count the file can't hold is a lie.
    if (count[0] > (bytes.length - pos) / 18) throw new Refused('a cross-reference table is longer than the file');
    countRows(w, count[0]);
    for (let i = 0; i < count[0]; i++) {
      const offset = readInt(bytes, skipSpace(bytes, pos));
      const gen = offset && readInt(bytes, skipSpace(bytes, offset[1]));
      const type = gen ? skipSpace(bytes, gen[1]) : -1;
      if (!offset || !gen || (bytes[type] !== 0x6e && bytes[type] !== 0x66)) throw new Refused('a cross-reference table entry is malformed');
      pos = type + 1;
      place(w, objects, first[0] + i, bytes[type] === 0x66 ? 'free' : { offset: offset[0], gen: gen[0] });
    }
  }
  const lx = new Lexer(bytes, pos + 'trailer'.length);
  let trailer: PdfValue;
  try {
    trailer = lx.value();
  } catch {
    throw new Refused('the trailer is not a dictionary');
  }
  if (!isDict(trailer)) throw new Refused('the trailer is not a dictionary');
  return { trailer, end: lx.pos };
}

/** The cross-reference stream at `pos`; gives its dictionary and where the object ends. */
function readStream(w: Walk, pos: number, objects: Map<number, ObjectLocation | 'free'>): { trailer: PdfDict; end: number } {
  const { bytes } = w;
  if (!objectHeader(bytes, pos)) throw new Refused('startxref points at neither a table nor an object');
  let object;
  try {
    object = indirectObjectAt(bytes, pos);
  } catch {
    throw new Refused('a cross-reference stream is malformed');
  }
  const s = object.value;
  if (!isStream(s) || nameOf(s.dict.get('Type')) !== 'XRef') throw new Refused('startxref points at an object that is not a cross-reference stream');
  const dict = s.dict;
  const W = dict.get('W');
  const widths = Array.isArray(W) ? W.map((v) => num(v) ?? -1) : [];
  if (widths.length !== 3 || widths.some((v) => !Number.isInteger(v) || v < 0 || v > 8)) throw new Refused('a cross-reference stream has bad field widths');
  const [w0, w1, w2] = widths as [number, number, number];
  const rowLength = w0 + w1 + w2;
  if (rowLength === 0) throw new Refused('a cross-reference stream has bad field widths');
  const data = decodeStream(s, MAX_DECODED_STRUCTURE, false, rowLength);
  if (!data) throw new Refused('a cross-reference stream can not be decoded');
  const size = num(dict.get('Size')) ?? 0;
  const index = dict.get('Index');
  const ranges = Array.isArray(index) ? index.map((v) => num(v) ?? -1) : [0, size];
  const field = (at: number, width: number): number => {
    let v = 0;
    for (let i = 0; i < width; i++) v = v * 256 + data[at + i]!;
    return v;
  };
  let row = 0;
  for (let r = 0; r + 1 < ranges.length; r += 2) {
    const first = ranges[r]!;
    const count = ranges[r + 1]!;
    if (!Number.isInteger(first) || !Number.isInteger(count) || first < 0 || count < 0 || (row + count) * rowLength > data.length) {
      throw new Refused('a cross-reference stream is shorter than its index');
    }
    countRows(w, count);
    for (let i = 0; i < count; i++, row++) {
      const at = row * rowLength;
      const type = w0 === 0 ? 1 : field(at, w0);
      const second = field(at + w0, w1);
      const third = field(at + w0 + w1, w2);
      if (type === 1) place(w, objects, first + i, { offset: second, gen: third });
      else if (type === 2) place(w, objects, first + i, { stream: second, index: third });
      else if (type === 0) place(w, objects, first + i, 'free');
      // Other types are reserved: readers treat them as null objects.
      else place(w, objects, first + i, 'free');
    }
  }
  const end = indexOf(bytes, 'endobj', pos + 1, Math.min(bytes.length, s.data.byteOffset - bytes.byteOffset + s.data.length + 256));
  return { trailer: dict, end: end < 0 ? s.data.byteOffset - bytes.byteOffset + s.data.length : end + 6 };
}

/** The offset after the last `startxref`, looked for in the file's tail only. */
function lastStartxref(bytes: Uint8Array): number {
  const at = lastIndexOf(bytes, 'startxref', bytes.length - 9, Math.max(0, bytes.length - TAIL));
  if (at < 0) throw new Refused('no startxref at the end of the file');
  const offset = readInt(bytes, skipSpace(bytes, at + 9));
  if (!offset) throw new Refused('startxref without an offset');
  return offset[0];
}

/** Where the `%%EOF` after `from` starts, and where its line ends. */
function eofAfter(bytes: Uint8Array, from: number): { eof: number; end: number } | undefined {
  const eof = indexOf(bytes, '%%EOF', from, Math.min(bytes.length, from + EOF_REACH));
  if (eof < 0) return undefined;
  let end = eof + 5;
  if (bytes[end] === 0x0d) end++;
  if (bytes[end] === 0x0a) end++;
  return { eof, end };
}

/**
 * Follows the file's cross-reference chain from its last `startxref` through every /Prev (and a
 * hybrid file's /XRefStm), checking that each object it places has its own header there.
 */
export function readCrossReferences(bytes: Uint8Array): CrossReferenceReading {
  const w: Walk = { bytes, seen: new Set(), located: new Map(), holders: new Set(), placed: new Set(), repairs: [], rows: 0, freed: [] };
  try {
    const startxref = lastStartxref(bytes);
    const revisions: Array<Omit<Revision, 'end' | 'eof'> & { after: number }> = [];
    const visited = new Set<number>();
    let offset: number | undefined = startxref;
    while (offset !== undefined) {
      if (!Number.isInteger(offset) || offset < 0 || offset >= bytes.length) throw new Refused('a cross-reference offset lies beyond the end of the file');
      if (visited.has(offset)) throw new Refused('the cross-reference chain loops');
      if (visited.size >= MAX_SECTIONS) throw new Refused('the cross-reference chain is too long');
      visited.add(offset);
      const pos = skipSpace(bytes, offset);
      const objects = new Map<number, ObjectLocation | 'free'>();
      let section: { trailer: PdfDict; end: number };
      let kind: CrossReferenceKind;
      if (startsWithWord(bytes, pos, 'xref')) {
        kind = 'table';
        section = readTable(w, pos + 4, objects);
        // A hybrid file's stream section is read before its table's /Prev.
        const stm = num(section.trailer.get('XRefStm'));
        if (stm !== undefined) {
          if (!Number.isInteger(stm) || stm < 0 || stm >= bytes.length) throw new Refused('a cross-reference offset lies beyond the end of the file');
          if (visited.has(stm)) throw new Refused('the cross-reference chain loops');
          visited.add(stm);
          readStream(w, skipSpace(bytes, stm), objects);
        }
      } else {
        kind = 'stream';
        section = readStream(w, pos, objects);
      }
      for (const n of w.freed) w.seen.add(n);
      w.freed = [];
      revisions.push({ startxref: offset, kind, trailer: section.trailer, objects, after: section.end });
      offset = num(section.trailer.get('Prev'));
    }
    for (const holder of w.holders) {
      if (!w.placed.has(holder)) throw new Refused(`object stream ${holder} is not in the cross-reference data`);
    }
    const trailer: PdfDict = new Map();
    for (const r of revisions) for (const [k, v] of r.trailer) if (!trailer.has(k)) trailer.set(k, v);
    return {
      sound: true,
      kind: revisions[0]!.kind,
      startxref,
      revisions: revisions.map(({ after, ...r }, i) => {
        const found = eofAfter(bytes, after);
        return { ...r, eof: found?.eof, end: found?.end ?? (i === 0 ? bytes.length : after) };
      }),
      located: w.located,
      trailer,
      repairs: w.repairs,
    };
  } catch (e) {
    if (e instanceof Refused) return { sound: false, reason: e.message };
    return { sound: false, reason: e instanceof Error ? e.message : String(e) };
  }
}

/**
 * The file as it stood at an earlier revision, read from the chain already walked: the
 * revision that ends at `end` and those before it, with the same rules as a walk of the
 * prefix itself (the newest entry counts, a revision's free entries shadow only older ones,
 * each placed object's header checked), without parsing their sections again. Undefined when
 * no revision ends there or an offset fails its check; a reading of the prefix then tells why.
 */
export function asOfRevision(xref: CrossReferences, bytes: Uint8Array, end: number): CrossReferences | undefined {
  const at = xref.revisions.findIndex((r) => r.end === end);
  if (at < 0 || end > bytes.length) return undefined;
  const earlier = xref.revisions.slice(at);
  const w: Walk = { bytes: bytes.subarray(0, end), seen: new Set(), located: new Map(), holders: new Set(), placed: new Set(), repairs: [], rows: 0, freed: [] };
  try {
    for (const r of earlier) {
      for (const [n, where] of r.objects) {
        if (n === 0 || w.seen.has(n)) continue;
        if (where === 'free') w.freed.push(n);
        else {
          w.seen.add(n);
          w.located.set(n, 'offset' in where ? { offset: checkOffset(w, n, where.offset), gen: where.gen } : where);
        }
      }
      for (const n of w.freed) w.seen.add(n);
      w.freed = [];
    }
  } catch {
    return undefined;
  }
  const trailer: PdfDict = new Map();
  for (const r of earlier) for (const [k, v] of r.trailer) if (!trailer.has(k)) trailer.set(k, v);
  return { sound: true, kind: earlier[0]!.kind, startxref: earlier[0]!.startxref, revisions: earlier, located: w.located, trailer, repairs: w.repairs };
}
