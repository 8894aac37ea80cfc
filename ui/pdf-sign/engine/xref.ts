// The writing side's own reading of a file's cross-reference data. An update can only be
// appended to a file whose cross-reference sections are sound: the update's trailer points back
// at the last one with /Prev, and every reader follows that chain instead of the writer's view
// of the file. Readers (pdf.js among them) quietly repair a broken chain by scanning the whole
// file; an update on top of such a file would point back into garbage, so it is rewritten whole.

import type * as PdfLibNs from '@cantoo/pdf-lib';

type PdfLib = typeof PdfLibNs;

/** The kind of cross-reference section: a classic `xref` table or a cross-reference stream. */
export type CrossReferenceKind = 'table' | 'stream';

/** Where the newest section puts an object: at an offset of the file, or inside an object stream. */
export type Location = { offset: number; gen: number } | { stream: number; index: number };

/** What the chain says about the file, for opening it without parsing every object. */
export interface Layout {
  /** The context the trailers were parsed into; objects read later join it. */
  context: PdfLibNs.PDFContext;
  /** The trailer's entries, the newest section's first and older ones filling the gaps. */
  trailer: { Root?: PdfLibNs.PDFObject; Info?: PdfLibNs.PDFObject; ID?: PdfLibNs.PDFObject; Encrypt?: PdfLibNs.PDFObject; Size?: PdfLibNs.PDFNumber };
  /** Every object in use, by number, where its newest version lies. */
  located: Map<number, Location>;
}

export type CrossReferences =
  | { sound: true; kind: CrossReferenceKind; startxref: number; layout: Layout }
  | { sound: false; reason: string };

// Bounds against hostile files: a chain longer than this is a loop or an attack.
const MAX_SECTIONS = 4096;
const TAIL = 2048;

const SPACE = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const isDigit = (b: number | undefined) => b !== undefined && b >= 0x30 && b <= 0x39;
const DELIMITERS = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);

class Broken extends Error {}

function skipSpace(bytes: Uint8Array, pos: number): number {
  while (pos < bytes.length && SPACE.has(bytes[pos]!)) pos++;
  return pos;
}

function readInt(bytes: Uint8Array, pos: number): [number, number] | null {
  let end = pos;
  let value = 0;
  while (end < bytes.length && isDigit(bytes[end]) && end - pos < 16) value = value * 10 + (bytes[end++]! - 0x30);
  return end > pos ? [value, end] : null;
}

function startsWithWord(bytes: Uint8Array, pos: number, word: string): boolean {
  for (let i = 0; i < word.length; i++) if (bytes[pos + i] !== word.charCodeAt(i)) return false;
  const after = bytes[pos + word.length];
  return after === undefined || SPACE.has(after) || DELIMITERS.has(after);
}

/** Where `n g obj` at `pos` ends, or null when no such header is there. */
function objectHeader(bytes: Uint8Array, pos: number): { num: number; gen: number; body: number } | null {
  const num = readInt(bytes, pos);
  if (!num || !SPACE.has(bytes[num[1]]!)) return null;
  const gen = readInt(bytes, skipSpace(bytes, num[1]));
  if (!gen) return null;
  const obj = skipSpace(bytes, gen[1]);
  if (obj === gen[1] || !startsWithWord(bytes, obj, 'obj')) return null;
  return { num: num[0], gen: gen[0], body: obj + 3 };
}

/** The offset after the last `startxref`, read from the file's tail. */
function lastStartxref(bytes: Uint8Array): number {
  const from = Math.max(0, bytes.length - TAIL);
  const tail = new TextDecoder('latin1').decode(bytes.subarray(from));
  const at = tail.lastIndexOf('startxref');
  if (at < 0) throw new Broken('no startxref at the end of the file');
  const m = /^startxref\s+(\d{1,15})/.exec(tail.slice(at));
  if (!m) throw new Broken('startxref without an offset');
  return Number(m[1]);
}

interface Walk {
  lib: PdfLib;
  bytes: Uint8Array;
  context: PdfLibNs.PDFContext;
  /** Objects already given by a later section: an older entry for them no longer counts. */
  seen: Set<number>;
  located: Map<number, Location>;
  trailers: PdfLibNs.PDFDict[];
  /** Object streams that hold objects, each needing an entry of its own somewhere in the chain. */
  holders: Set<number>;
  /** Objects given a place in the file by some section. */
  placed: Set<number>;
}

function checkOffset(w: Walk, num: number, offset: number, gen: number): void {
  w.placed.add(num);
  if (w.seen.has(num)) return;
  w.seen.add(num);
  w.located.set(num, { offset, gen });
  // Offsets that land on the line break before the header are common and every reader takes them.
  const header = offset < w.bytes.length ? objectHeader(w.bytes, skipSpace(w.bytes, offset)) : null;
  if (!header || header.num !== num) throw new Broken(`object ${num} is not where the cross-reference data puts it`);
}

/** Reads one classic table at `pos` (just after `xref`) and returns its trailer dictionary. */
function readTable(w: Walk, pos: number): PdfLibNs.PDFDict {
  const { bytes } = w;
  for (;;) {
    pos = skipSpace(bytes, pos);
    if (startsWithWord(bytes, pos, 'trailer')) break;
    const first = readInt(bytes, pos);
    const count = first && readInt(bytes, skipSpace(bytes, first[1]));
    if (!first || !count) throw new Broken('a cross-reference table is malformed');
    pos = count[1];
    if (count[0] > bytes.length / 18) throw new Broken('a cross-reference table is longer than the file');
    for (let i = 0; i < count[0]; i++) {
      const offset = readInt(bytes, skipSpace(bytes, pos));
      const gen = offset && readInt(bytes, skipSpace(bytes, offset[1]));
      const type = gen ? skipSpace(bytes, gen[1]) : -1;
      if (!offset || !gen || (bytes[type] !== 0x6e && bytes[type] !== 0x66)) throw new Broken('a cross-reference table entry is malformed');
      pos = type + 1;
      const num = first[0] + i;
      if (bytes[type] === 0x66) {
        w.seen.add(num);
        continue;
      }
      checkOffset(w, num, offset[0], gen[0]);
    }
  }
  const trailer = parserAt(w, skipSpace(bytes, pos + 'trailer'.length)).parseObject();
  if (!(trailer instanceof w.lib.PDFDict)) throw new Broken('the trailer is not a dictionary');
  return trailer;
}

/** A parser for the object that starts at `pos` (a view of the file's bytes, not a copy). */
function parserAt(w: Walk, pos: number): PdfLibNs.PDFObjectParser {
  return w.lib.PDFObjectParser.forBytes(w.bytes.subarray(pos), w.context);
}

/** Undoes the PNG predictors cross-reference streams are usually written with. */
function unpredict(data: Uint8Array, columns: number): Uint8Array {
  const rows = Math.floor(data.length / (columns + 1));
  const out = new Uint8Array(rows * columns);
  for (let r = 0; r < rows; r++) {
    const filter = data[r * (columns + 1)];
    const src = r * (columns + 1) + 1;
    const dst = r * columns;
    for (let c = 0; c < columns; c++) {
      const raw = data[src + c]!;
      const up = r > 0 ? out[dst - columns + c]! : 0;
      const left = c > 0 ? out[dst + c - 1]! : 0;
      const upLeft = r > 0 && c > 0 ? out[dst - columns + c - 1]! : 0;
      let value: number;
      switch (filter) {
        case 0: value = raw; break;
        case 1: value = raw + left; break;
        case 2: value = raw + up; break;
        case 3: value = raw + ((left + up) >> 1); break;
        case 4: {
          const p = left + up - upLeft;
          const pa = Math.abs(p - left);
          const pb = Math.abs(p - up);
          const pc = Math.abs(p - upLeft);
          value = raw + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
          break;
        }
        default: throw new Broken('a cross-reference stream uses an unknown predictor');
      }
      out[dst + c] = value & 0xff;
    }
  }
  return out;
}

function num(lib: PdfLib, dict: PdfLibNs.PDFDict, key: string): number | undefined {
  const v = dict.get(lib.PDFName.of(key));
  return v instanceof lib.PDFNumber ? v.asNumber() : undefined;
}

/** Reads the cross-reference stream object at `pos` and returns its dictionary. */
function readStream(w: Walk, pos: number): PdfLibNs.PDFDict {
  const { lib } = w;
  const header = objectHeader(w.bytes, pos);
  if (!header) throw new Broken('startxref points at neither a table nor an object');
  const object = parserAt(w, header.body).parseObject();
  if (!(object instanceof lib.PDFRawStream) || object.dict.get(lib.PDFName.of('Type')) !== lib.PDFName.of('XRef')) {
    throw new Broken('startxref points at an object that is not a cross-reference stream');
  }
  const dict = object.dict;
  const W = dict.get(lib.PDFName.of('W'));
  const widths = W instanceof lib.PDFArray ? W.asArray().map((v) => (v instanceof lib.PDFNumber ? v.asNumber() : -1)) : [];
  if (widths.length !== 3 || widths.some((v) => !Number.isInteger(v) || v < 0 || v > 8)) throw new Broken('a cross-reference stream has bad field widths');
  const rowLength = widths[0]! + widths[1]! + widths[2]!;
  let data = lib.decodePDFRawStream(object).decode();
  const parms = dict.get(lib.PDFName.of('DecodeParms'));
  if (parms instanceof lib.PDFDict && (num(lib, parms, 'Predictor') ?? 1) >= 10) data = unpredict(data, num(lib, parms, 'Columns') ?? rowLength);
  else if (parms instanceof lib.PDFDict && (num(lib, parms, 'Predictor') ?? 1) !== 1) throw new Broken('a cross-reference stream uses an unknown predictor');

  const size = num(lib, dict, 'Size') ?? 0;
  const index = dict.get(lib.PDFName.of('Index'));
  const ranges = index instanceof lib.PDFArray ? index.asArray().map((v) => (v instanceof lib.PDFNumber ? v.asNumber() : -1)) : [0, size];
  const field = (row: number, at: number, width: number): number => {
    let v = 0;
    for (let i = 0; i < width; i++) v = v * 256 + data[row * rowLength + at + i]!;
    return v;
  };
  let row = 0;
  for (let r = 0; r + 1 < ranges.length; r += 2) {
    const first = ranges[r]!;
    const count = ranges[r + 1]!;
    if (first < 0 || count < 0 || (row + count) * rowLength > data.length) throw new Broken('a cross-reference stream is shorter than its index');
    for (let i = 0; i < count; i++, row++) {
      const type = widths[0] === 0 ? 1 : field(row, 0, widths[0]!);
      const second = field(row, widths[0]!, widths[1]!);
      const objNum = first + i;
      if (type === 1) checkOffset(w, objNum, second, field(row, widths[0]! + widths[1]!, widths[2]!));
      else if (type === 2) {
        w.holders.add(second);
        w.placed.add(objNum);
        if (!w.seen.has(objNum)) w.located.set(objNum, { stream: second, index: field(row, widths[0]! + widths[1]!, widths[2]!) });
        w.seen.add(objNum);
      } else w.seen.add(objNum);
    }
  }
  return dict;
}

/**
 * Follows the file's cross-reference chain from its last `startxref` through every /Prev (and a
 * hybrid file's /XRefStm), checking that each object it places starts with its own header there.
 * Sound data gives the kind of the last section and where it starts; anything else says why not.
 */
export function readCrossReferences(lib: PdfLib, bytes: Uint8Array): CrossReferences {
  const w: Walk = {
    lib,
    bytes,
    context: lib.PDFContext.create(),
    seen: new Set(),
    located: new Map(),
    trailers: [],
    holders: new Set(),
    placed: new Set(),
  };
  try {
    const startxref = lastStartxref(bytes);
    let kind: CrossReferenceKind | undefined;
    const visited = new Set<number>();
    const queue: number[] = [startxref];
    while (queue.length > 0) {
      const offset = queue.shift()!;
      if (visited.has(offset)) throw new Broken('the cross-reference chain loops');
      if (visited.size >= MAX_SECTIONS) throw new Broken('the cross-reference chain is too long');
      visited.add(offset);
      if (offset >= bytes.length) throw new Broken('a cross-reference offset lies beyond the end of the file');
      const pos = skipSpace(bytes, offset);
      let dict: PdfLibNs.PDFDict;
      if (startsWithWord(bytes, pos, 'xref')) {
        kind ??= 'table';
        dict = readTable(w, pos + 4);
        // A hybrid file's stream section comes before its table's /Prev.
        const stm = num(lib, dict, 'XRefStm');
        if (stm !== undefined) {
          if (visited.has(stm)) throw new Broken('the cross-reference chain loops');
          visited.add(stm);
          readStream(w, skipSpace(bytes, stm));
        }
      } else {
        kind ??= 'stream';
        dict = readStream(w, pos);
      }
      w.trailers.push(dict);
      const prev = num(lib, dict, 'Prev');
      if (prev !== undefined) queue.push(prev);
    }
    for (const holder of w.holders) {
      if (!w.placed.has(holder)) throw new Broken(`object stream ${holder} is not in the cross-reference data`);
    }
    const entry = (key: string) => {
      for (const t of w.trailers) {
        const v = t.get(lib.PDFName.of(key));
        if (v !== undefined) return v;
      }
      return undefined;
    };
    const size = entry('Size');
    const trailer: Layout['trailer'] = {
      Root: entry('Root'),
      Info: entry('Info'),
      ID: entry('ID'),
      Encrypt: entry('Encrypt'),
      Size: size instanceof lib.PDFNumber ? size : undefined,
    };
    return { sound: true, kind: kind!, startxref, layout: { context: w.context, trailer, located: w.located } };
  } catch (e) {
    return { sound: false, reason: e instanceof Error ? e.message : String(e) };
  }
}
