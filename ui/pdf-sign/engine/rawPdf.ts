// A small, lazy reader of a PDF's own objects, for the few facts pdf.js does not
// hand to the page: a font descriptor's /Flags, /FontWeight and /ItalicAngle, and
// the clear text of a Type 1 program. It reads the cross-reference data once,
// then only the objects asked for (the page tree, one page's fonts), so it costs
// little beside pdf.js's own parse. Every file is hostile: sizes, depths and
// counts are bounded, and anything it can't read is simply absent.

import { Unzlib } from 'fflate';

export class Name {
  constructor(readonly name: string) {}
}

export class Ref {
  constructor(
    readonly num: number,
    readonly gen: number,
  ) {}
}

export class PdfString {
  constructor(readonly bytes: Uint8Array) {}
}

export type PdfDict = Map<string, PdfValue>;

export interface PdfStream {
  readonly dict: PdfDict;
  /** The encoded data, a view into the file. */
  readonly data: Uint8Array;
}

export type PdfValue = number | boolean | null | Name | Ref | PdfString | PdfValue[] | PdfDict | PdfStream;

export function isDict(v: PdfValue | undefined): v is PdfDict {
  return v instanceof Map;
}

export function isStream(v: PdfValue | undefined): v is PdfStream {
  return typeof v === 'object' && v !== null && !(v instanceof Map) && 'dict' in v && 'data' in v;
}

const MAX_DEPTH = 64;
const MAX_OBJECT_ITEMS = 200_000;
const MAX_XREF_SECTIONS = 64;
const MAX_XREF_ENTRIES = 5_000_000;
/** Cross-reference and object streams are small; one larger than this is not read. */
const MAX_DECODED_STRUCTURE = 32 * 1024 * 1024;
const MAX_PAGES = 200_000;

const WS = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const DELIM = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);

function isRegular(c: number | undefined): boolean {
  return c !== undefined && !WS.has(c) && !DELIM.has(c);
}

/** A token reader over a byte range: PDF's lexical rules, nothing more. */
class Lexer {
  pos: number;
  private items = 0;
  constructor(
    readonly b: Uint8Array,
    pos: number,
  ) {
    this.pos = pos;
  }

  skipSpace(): void {
    const b = this.b;
    for (;;) {
      const c = b[this.pos];
      if (c === undefined) return;
      if (WS.has(c)) this.pos++;
      else if (c === 0x25) {
        while (this.pos < b.length && b[this.pos] !== 0x0a && b[this.pos] !== 0x0d) this.pos++;
      } else return;
    }
  }

  /** A bare keyword or number token at the position, or '' at a delimiter. */
  word(): string {
    this.skipSpace();
    const start = this.pos;
    while (isRegular(this.b[this.pos]) && this.pos - start < 256) this.pos++;
    return latin1(this.b, start, this.pos);
  }

  peekWord(): string {
    const at = this.pos;
    const w = this.word();
    this.pos = at;
    return w;
  }

  /** One value; `N G R` references are folded into a Ref. */
  value(depth = 0): PdfValue {
    if (depth > MAX_DEPTH || ++this.items > MAX_OBJECT_ITEMS) throw new Error('object too deep or too long');
    this.skipSpace();
    const b = this.b;
    const c = b[this.pos];
    if (c === undefined) throw new Error('unexpected end');
    if (c === 0x2f) return this.name();
    if (c === 0x28) return this.literalString();
    if (c === 0x3c) {
      if (b[this.pos + 1] === 0x3c) return this.dict(depth);
      return this.hexString();
    }
    if (c === 0x5b) {
      this.pos++;
      const arr: PdfValue[] = [];
      for (;;) {
        this.skipSpace();
        if (b[this.pos] === 0x5d) {
          this.pos++;
          return arr;
        }
        if (this.pos >= b.length) throw new Error('unterminated array');
        arr.push(this.value(depth + 1));
        foldRef(arr);
      }
    }
    const w = this.word();
    if (w === '') {
      this.pos++;
      return null;
    }
    if (w === 'true') return true;
    if (w === 'false') return false;
    if (w === 'null') return null;
    if (w === 'R') return new Name('R'); // folded by the container
    const n = Number(w);
    return Number.isFinite(n) ? n : null;
  }

  private name(): Name {
    const b = this.b;
    this.pos++;
    let s = '';
    while (isRegular(b[this.pos]) && s.length < 256) {
      const c = b[this.pos]!;
      if (c === 0x23 && isHex(b[this.pos + 1]) && isHex(b[this.pos + 2])) {
        s += String.fromCharCode(parseInt(latin1(b, this.pos + 1, this.pos + 3), 16));
        this.pos += 3;
      } else {
        s += String.fromCharCode(c);
        this.pos++;
      }
    }
    return new Name(s);
  }

  private literalString(): PdfString {
    const b = this.b;
    this.pos++;
    const out: number[] = [];
    let depth = 1;
    while (this.pos < b.length) {
      const c = b[this.pos++]!;
      if (c === 0x5c) {
        const e = b[this.pos++];
        if (e === undefined) break;
        const map: Record<number, number> = { 0x6e: 10, 0x72: 13, 0x74: 9, 0x62: 8, 0x66: 12 };
        if (map[e] !== undefined) out.push(map[e]);
        else if (e >= 0x30 && e <= 0x37) {
          let v = e - 0x30;
          for (let k = 0; k < 2 && (b[this.pos] ?? 0) >= 0x30 && (b[this.pos] ?? 0) <= 0x37; k++) v = v * 8 + (b[this.pos++]! - 0x30);
          out.push(v & 255);
        } else if (e === 0x0d) {
          if (b[this.pos] === 0x0a) this.pos++;
        } else if (e !== 0x0a) out.push(e);
        continue;
      }
      if (c === 0x28) depth++;
      if (c === 0x29 && --depth === 0) break;
      out.push(c);
    }
    return new PdfString(new Uint8Array(out));
  }

  private hexString(): PdfString {
    const b = this.b;
    this.pos++;
    const out: number[] = [];
    let hi = -1;
    while (this.pos < b.length) {
      const c = b[this.pos++]!;
      if (c === 0x3e) break;
      if (!isHex(c)) continue;
      const v = parseInt(String.fromCharCode(c), 16);
      if (hi < 0) hi = v;
      else {
        out.push(hi * 16 + v);
        hi = -1;
      }
    }
    if (hi >= 0) out.push(hi * 16);
    return new PdfString(new Uint8Array(out));
  }

  private dict(depth: number): PdfDict {
    const b = this.b;
    this.pos += 2;
    const d: PdfDict = new Map();
    for (;;) {
      this.skipSpace();
      if (b[this.pos] === 0x3e && b[this.pos + 1] === 0x3e) {
        this.pos += 2;
        return d;
      }
      if (this.pos >= b.length) throw new Error('unterminated dictionary');
      if (b[this.pos] !== 0x2f) {
        // Junk where a key should be: skip one token and go on, as readers do.
        this.value(depth + 1);
        continue;
      }
      const key = this.name().name;
      const parts: PdfValue[] = [this.value(depth + 1)];
      // A reference: two integers and R.
      const at = this.pos;
      if (typeof parts[0] === 'number' && Number.isInteger(parts[0])) {
        const gen = this.peekNumber();
        if (gen !== undefined) {
          this.word();
          if (this.word() === 'R') {
            d.set(key, new Ref(parts[0], gen));
            continue;
          }
        }
        this.pos = at;
      }
      d.set(key, parts[0]!);
    }
  }

  private peekNumber(): number | undefined {
    const at = this.pos;
    const w = this.word();
    this.pos = at;
    if (!/^\d+$/.test(w)) return undefined;
    return Number(w);
  }
}

/** Arrays hold references as three items "N G R": fold the last three into a Ref. */
function foldRef(arr: PdfValue[]): void {
  const n = arr.length;
  const last = arr[n - 1];
  if (n >= 3 && last instanceof Name && last.name === 'R') {
    const num = arr[n - 3];
    const gen = arr[n - 2];
    if (typeof num === 'number' && typeof gen === 'number' && Number.isInteger(num) && Number.isInteger(gen)) {
      arr.splice(n - 3, 3, new Ref(num, gen));
    }
  }
}

function isHex(c: number | undefined): boolean {
  return c !== undefined && ((c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66));
}

function latin1(b: Uint8Array, start: number, end: number): string {
  let s = '';
  for (let i = start; i < end && i < b.length; i++) s += String.fromCharCode(b[i]!);
  return s;
}

function indexOf(b: Uint8Array, needle: string, from: number, to = b.length): number {
  const first = needle.charCodeAt(0);
  outer: for (let i = Math.max(0, from); i + needle.length <= to; i++) {
    if (b[i] !== first) continue;
    for (let k = 1; k < needle.length; k++) if (b[i + k] !== needle.charCodeAt(k)) continue outer;
    return i;
  }
  return -1;
}

function lastIndexOf(b: Uint8Array, needle: string, from: number, min = 0): number {
  for (let i = Math.min(from, b.length - needle.length); i >= min; i--) {
    let ok = true;
    for (let k = 0; k < needle.length && ok; k++) ok = b[i + k] === needle.charCodeAt(k);
    if (ok) return i;
  }
  return -1;
}

/**
 * Inflates zlib data. At most `limit` bytes come out: with `prefix` the output
 * stops there (the start of a long stream), without it a longer output gives
 * undefined. A damaged stream gives what came out before the damage.
 */
export function inflate(data: Uint8Array, limit: number, prefix = false): Uint8Array | undefined {
  const chunks: Uint8Array[] = [];
  let total = 0;
  let over = false;
  const stop = new Error('enough');
  const z = new Unzlib((chunk) => {
    chunks.push(chunk);
    total += chunk.length;
    if (total >= limit) {
      over = total > limit;
      throw stop;
    }
  });
  try {
    // Fed in slices, so a stream that inflates without end is stopped early;
    // the end is told apart, so a truncated stream still gives its start.
    const SLICE = 64 * 1024;
    for (let at = 0; at < data.length; at += SLICE) z.push(data.subarray(at, at + SLICE), false);
    z.push(new Uint8Array(0), true);
  } catch (e) {
    if (e === stop && over && !prefix) return undefined;
  }
  if (total === 0) return undefined;
  const out = new Uint8Array(Math.min(total, limit));
  let at = 0;
  for (const c of chunks) {
    const part = c.subarray(0, out.length - at);
    out.set(part, at);
    at += part.length;
    if (at >= out.length) break;
  }
  return out;
}

/** PNG predictors (the rows of cross-reference streams); other predictors are not read. */
function unpredict(data: Uint8Array, parms: PdfDict | undefined): Uint8Array | undefined {
  const predictor = num(parms?.get('Predictor')) ?? 1;
  if (predictor === 1) return data;
  if (predictor < 10) return undefined;
  const columns = Math.max(1, num(parms?.get('Columns')) ?? 1);
  const colors = Math.max(1, num(parms?.get('Colors')) ?? 1);
  const bpc = Math.max(1, num(parms?.get('BitsPerComponent')) ?? 8);
  const bpp = Math.max(1, Math.ceil((colors * bpc) / 8));
  const rowLen = Math.ceil((columns * colors * bpc) / 8);
  if (rowLen > 1 << 20) return undefined;
  const rows = Math.floor(data.length / (rowLen + 1));
  const out = new Uint8Array(rows * rowLen);
  for (let r = 0; r < rows; r++) {
    const type = data[r * (rowLen + 1)]!;
    const src = r * (rowLen + 1) + 1;
    const dst = r * rowLen;
    for (let i = 0; i < rowLen; i++) {
      const x = data[src + i]!;
      const left = i >= bpp ? out[dst + i - bpp]! : 0;
      const up = r > 0 ? out[dst - rowLen + i]! : 0;
      const upLeft = r > 0 && i >= bpp ? out[dst - rowLen + i - bpp]! : 0;
      let v = x;
      if (type === 1) v = x + left;
      else if (type === 2) v = x + up;
      else if (type === 3) v = x + ((left + up) >> 1);
      else if (type === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        v = x + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
      }
      out[dst + i] = v & 255;
    }
  }
  return out;
}

function num(v: PdfValue | undefined): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function name(v: PdfValue | undefined): string | undefined {
  return v instanceof Name ? v.name : undefined;
}

export type XrefEntry = { kind: 'offset'; offset: number } | { kind: 'compressed'; stream: number; index: number };

/** A document's objects, read on demand. Build with `RawPdf.open`. */
export class RawPdf {
  private readonly xref = new Map<number, XrefEntry>();
  private trailer: PdfDict = new Map();
  private readonly objectStreams = new Map<number, Promise<{ data: Uint8Array; offsets: Map<number, number> } | undefined>>();
  private pages: Array<{ page: PdfDict; resources: PdfDict | undefined }> | undefined;
  /** Page tree nodes by object number, parsed once. */
  private readonly nodes = new Map<number, Promise<PdfDict | undefined>>();
  /** True when the file is encrypted: its streams can't be read, only plain values. */
  encrypted = false;

  private constructor(readonly bytes: Uint8Array) {}

  /** Where each object lives, by number: what tells one revision's objects from the next's. */
  locations(): ReadonlyMap<number, Readonly<XrefEntry>> {
    return this.xref;
  }

  /** The trailer as read, newest section first. */
  trailerDict(): PdfDict {
    return this.trailer;
  }

  /** Undefined when the file has no cross-reference data this reader understands. */
  static async open(bytes: Uint8Array): Promise<RawPdf | undefined> {
    const pdf = new RawPdf(bytes);
    try {
      await pdf.readXref();
    } catch {
      pdf.xref.clear();
    }
    if (pdf.xref.size === 0 || !pdf.trailer.has('Root')) pdf.reconstruct();
    if (pdf.xref.size === 0 || !pdf.trailer.has('Root')) return undefined;
    pdf.encrypted = pdf.trailer.has('Encrypt');
    return pdf;
  }

  private async readXref(): Promise<void> {
    const b = this.bytes;
    // "startxref" closes the file; look for it only near the end.
    const sx = lastIndexOf(b, 'startxref', b.length - 9, b.length - 4096);
    if (sx < 0) throw new Error('no startxref');
    const lx = new Lexer(b, sx + 9);
    let offset: number | undefined = Number(lx.word());
    const seen = new Set<number>();
    while (offset !== undefined && Number.isInteger(offset) && offset >= 0 && offset < b.length) {
      if (seen.has(offset) || seen.size >= MAX_XREF_SECTIONS) break;
      seen.add(offset);
      const trailer = await this.readSection(offset);
      for (const [k, v] of trailer) if (!this.trailer.has(k)) this.trailer.set(k, v);
      const stm = num(trailer.get('XRefStm'));
      if (stm !== undefined && !seen.has(stm)) {
        seen.add(stm);
        await this.readSection(stm).catch(() => undefined);
      }
      offset = num(trailer.get('Prev'));
    }
  }

  private setEntry(n: number, e: XrefEntry): void {
    if (this.xref.size >= MAX_XREF_ENTRIES) throw new Error('too many objects');
    // The newest section is read first and wins.
    if (!this.xref.has(n)) this.xref.set(n, e);
  }

  private async readSection(offset: number): Promise<PdfDict> {
    const lx = new Lexer(this.bytes, offset);
    if (lx.peekWord() === 'xref') {
      lx.word();
      for (;;) {
        const w = lx.word();
        if (w === 'trailer') break;
        if (w === '') throw new Error('xref table without a trailer');
        const start = Number(w);
        const count = Number(lx.word());
        if (!Number.isInteger(start) || !Number.isInteger(count) || start < 0 || count < 0 || count > MAX_XREF_ENTRIES) {
          throw new Error('bad xref table');
        }
        for (let i = 0; i < count; i++) {
          const off = Number(lx.word());
          lx.word();
          const type = lx.word();
          if (type === 'n' && Number.isInteger(off) && off > 0) this.setEntry(start + i, { kind: 'offset', offset: off });
          else if (type !== 'f' && type !== 'n') throw new Error('bad xref entry');
        }
      }
      const t = lx.value();
      if (!isDict(t)) throw new Error('bad trailer');
      return t;
    }
    const obj = this.objectAt(offset);
    if (!isStream(obj) || name(obj.dict.get('Type')) !== 'XRef') throw new Error('bad xref stream');
    const data = await this.decode(obj, MAX_DECODED_STRUCTURE);
    if (!data) throw new Error('unreadable xref stream');
    const w = obj.dict.get('W');
    if (!Array.isArray(w) || w.length < 3) throw new Error('bad xref stream');
    const widths = w.slice(0, 3).map((v) => num(v) ?? -1);
    if (widths.some((v) => v < 0 || v > 8)) throw new Error('bad xref stream');
    const [w0, w1, w2] = widths as [number, number, number];
    const size = num(obj.dict.get('Size')) ?? 0;
    const index = obj.dict.get('Index');
    const ranges: number[] = Array.isArray(index) ? index.map((v) => num(v) ?? 0) : [0, size];
    const rowLen = w0 + w1 + w2;
    let p = 0;
    const field = (len: number, dflt: number): number => {
      if (len === 0) return dflt;
      let v = 0;
      for (let k = 0; k < len; k++) v = v * 256 + (data[p++] ?? 0);
      return v;
    };
    for (let r = 0; r + 1 < ranges.length; r += 2) {
      const start = ranges[r]!;
      const count = ranges[r + 1]!;
      for (let i = 0; i < count && p + rowLen <= data.length; i++) {
        const type = field(w0, 1);
        const f1 = field(w1, 0);
        const f2 = field(w2, 0);
        if (type === 1 && f1 > 0) this.setEntry(start + i, { kind: 'offset', offset: f1 });
        else if (type === 2) this.setEntry(start + i, { kind: 'compressed', stream: f1, index: f2 });
      }
    }
    return obj.dict;
  }

  /** A file whose cross-reference data is broken: find "N G obj" headers and the last trailer. */
  private reconstruct(): void {
    const b = this.bytes;
    this.xref.clear();
    for (let i = indexOf(b, 'obj', 0); i >= 0; i = indexOf(b, 'obj', i + 3)) {
      if (isRegular(b[i + 3]) || i < 4) continue;
      let p = i - 1;
      while (p >= 0 && WS.has(b[p]!)) p--;
      const genEnd = p + 1;
      while (p >= 0 && b[p]! >= 0x30 && b[p]! <= 0x39) p--;
      if (p + 1 === genEnd) continue;
      while (p >= 0 && WS.has(b[p]!)) p--;
      const numEnd = p + 1;
      while (p >= 0 && b[p]! >= 0x30 && b[p]! <= 0x39) p--;
      if (p + 1 === numEnd || (p >= 0 && isRegular(b[p]))) continue;
      const n = Number(latin1(b, p + 1, numEnd));
      // Later copies of an object replace earlier ones, as in an update.
      if (this.xref.size < MAX_XREF_ENTRIES) this.xref.set(n, { kind: 'offset', offset: p + 1 });
    }
    for (let t = lastIndexOf(b, 'trailer', b.length); t >= 0; t = lastIndexOf(b, 'trailer', t - 1)) {
      try {
        const d = new Lexer(b, t + 7).value();
        if (isDict(d) && d.has('Root')) {
          this.trailer = d;
          return;
        }
      } catch {
        // Try an earlier trailer.
      }
    }
  }

  /** The object whose "N G obj" header starts at `offset`. */
  private objectAt(offset: number): PdfValue {
    const lx = new Lexer(this.bytes, offset);
    lx.word();
    lx.word();
    if (lx.word() !== 'obj') throw new Error('not an object');
    const v = lx.value();
    if (!isDict(v) || lx.peekWord() !== 'stream') return v;
    lx.word();
    // The data starts after the end of line that follows "stream".
    if (this.bytes[lx.pos] === 0x0d) lx.pos++;
    if (this.bytes[lx.pos] === 0x0a) lx.pos++;
    const start = lx.pos;
    let length = num(v.get('Length'));
    const lengthRef = v.get('Length');
    if (lengthRef instanceof Ref) length = this.plainNumber(lengthRef);
    let end = length !== undefined && length >= 0 ? start + length : -1;
    if (end < 0 || end > this.bytes.length || indexOf(this.bytes, 'endstream', end, Math.min(this.bytes.length, end + 64)) < 0) {
      end = indexOf(this.bytes, 'endstream', start);
      if (end < 0) end = this.bytes.length;
    }
    return { dict: v, data: this.bytes.subarray(start, end) };
  }

  /** A number stored as an uncompressed object of its own (a stream's /Length). */
  private plainNumber(ref: Ref): number | undefined {
    const e = this.xref.get(ref.num);
    if (!e || e.kind !== 'offset') return undefined;
    try {
      return num(this.objectAt(e.offset));
    } catch {
      return undefined;
    }
  }

  /** Follows a reference (through any chain of them); other values come back as they are. */
  async resolve(v: PdfValue | undefined, depth = 0): Promise<PdfValue | undefined> {
    if (!(v instanceof Ref)) return v;
    if (depth > 8) return undefined;
    const e = this.xref.get(v.num);
    if (!e) return undefined;
    try {
      if (e.kind === 'offset') return await this.resolve(this.objectAt(e.offset), depth + 1);
      if (this.encrypted) return undefined;
      const stream = await this.objectStream(e.stream);
      const at = stream?.offsets.get(v.num);
      if (!stream || at === undefined) return undefined;
      return await this.resolve(new Lexer(stream.data, at).value(), depth + 1);
    } catch {
      return undefined;
    }
  }

  async dict(v: PdfValue | undefined): Promise<PdfDict | undefined> {
    const r = await this.resolve(v);
    return isDict(r) ? r : isStream(r) ? r.dict : undefined;
  }

  private objectStream(n: number): Promise<{ data: Uint8Array; offsets: Map<number, number> } | undefined> {
    let p = this.objectStreams.get(n);
    if (!p) {
      p = this.readObjectStream(n).catch(() => undefined);
      this.objectStreams.set(n, p);
    }
    return p;
  }

  private async readObjectStream(n: number): Promise<{ data: Uint8Array; offsets: Map<number, number> } | undefined> {
    const e = this.xref.get(n);
    if (!e || e.kind !== 'offset') return undefined;
    const s = this.objectAt(e.offset);
    if (!isStream(s)) return undefined;
    const data = await this.decode(s, MAX_DECODED_STRUCTURE);
    if (!data) return undefined;
    const count = Math.min(num(s.dict.get('N')) ?? 0, 1_000_000);
    const first = num(s.dict.get('First')) ?? 0;
    const lx = new Lexer(data, 0);
    const offsets = new Map<number, number>();
    for (let i = 0; i < count; i++) {
      const objNum = Number(lx.word());
      const off = Number(lx.word());
      if (!Number.isInteger(objNum) || !Number.isInteger(off)) break;
      offsets.set(objNum, first + off);
    }
    return { data, offsets };
  }

  /** A stream's data through its filters (none or Flate); undefined for anything else. */
  async decode(s: PdfStream, limit: number, prefix = false): Promise<Uint8Array | undefined> {
    if (this.encrypted) return undefined;
    const filter = s.dict.get('Filter');
    const filters = Array.isArray(filter) ? filter.map(name) : filter === undefined ? [] : [name(filter)];
    if (filters.length === 0) return s.data.subarray(0, limit);
    if (filters.length > 1 || (filters[0] !== 'FlateDecode' && filters[0] !== 'Fl')) return undefined;
    const parmsValue = s.dict.get('DecodeParms') ?? s.dict.get('DP');
    const parms = Array.isArray(parmsValue) ? parmsValue[0] : parmsValue;
    const inflated = inflate(s.data, limit, prefix);
    if (!inflated) return undefined;
    return unpredict(inflated, isDict(parms) ? parms : undefined);
  }

  /** Page `index` (0-based) and its inherited resources, or undefined. */
  async page(index: number): Promise<{ page: PdfDict; resources: PdfDict | undefined } | undefined> {
    if (!Number.isInteger(index) || index < 0) return undefined;
    if (!this.pages) {
      const found = await this.descend(index).catch(() => undefined);
      if (found) return found;
    }
    // A tree whose counts don't add up: walk all of it, once.
    this.pages ??= await this.flattenPages();
    return this.pages[index];
  }

  private node(v: PdfValue | undefined): Promise<PdfDict | undefined> {
    if (!(v instanceof Ref)) return this.dict(v);
    let p = this.nodes.get(v.num);
    if (!p) {
      p = this.dict(v);
      this.nodes.set(v.num, p);
    }
    return p;
  }

  /**
   * Finds a page by the counts of the tree's nodes, reading only the nodes on
   * the way down (and, in a node whose kids are all pages, only the one asked
   * for), so page 1 of a long document costs a few objects. Undefined when the
   * counts can't be trusted.
   */
  private async descend(index: number): Promise<{ page: PdfDict; resources: PdfDict | undefined } | undefined> {
    const root = await this.dict(this.trailer.get('Root'));
    let node = await this.node(root?.get('Pages'));
    let resources: PdfDict | undefined;
    const seen = new Set<PdfDict>();
    const isLeaf = async (d: PdfDict) => name(d.get('Type')) === 'Page' || !Array.isArray(await this.resolve(d.get('Kids')));
    const inherit = async (d: PdfDict) => (await this.dict(d.get('Resources'))) ?? resources;
    for (let depth = 0; node && depth < MAX_DEPTH; depth++) {
      if (seen.has(node)) return undefined;
      seen.add(node);
      resources = await inherit(node);
      if (await isLeaf(node)) return index === 0 ? { page: node, resources } : undefined;
      const kids = (await this.resolve(node.get('Kids'))) as PdfValue[];
      if (num(node.get('Count')) === kids.length && index < kids.length) {
        const kid = await this.node(kids[index]);
        if (kid && (await isLeaf(kid))) return { page: kid, resources: await inherit(kid) };
      }
      let next: PdfDict | undefined;
      for (const k of kids) {
        const kid = await this.node(k);
        if (!kid) continue;
        if (await isLeaf(kid)) {
          if (index === 0) return { page: kid, resources: await inherit(kid) };
          index--;
          continue;
        }
        const count = num(kid.get('Count'));
        if (count === undefined || count < 0 || !Number.isInteger(count)) return undefined;
        if (index < count) {
          next = kid;
          break;
        }
        index -= count;
      }
      if (!next) return undefined;
      node = next;
    }
    return undefined;
  }

  private async flattenPages(): Promise<Array<{ page: PdfDict; resources: PdfDict | undefined }>> {
    const out: Array<{ page: PdfDict; resources: PdfDict | undefined }> = [];
    const root = await this.dict(this.trailer.get('Root'));
    const seen = new Set<number>();
    const walk = async (node: PdfValue | undefined, resources: PdfDict | undefined, depth: number): Promise<void> => {
      if (depth > MAX_DEPTH || out.length >= MAX_PAGES) return;
      if (node instanceof Ref) {
        if (seen.has(node.num)) return;
        seen.add(node.num);
      }
      const d = await this.dict(node);
      if (!d) return;
      const own = await this.dict(d.get('Resources'));
      const res = own ?? resources;
      const kids = await this.resolve(d.get('Kids'));
      if (Array.isArray(kids) && name(d.get('Type')) !== 'Page') {
        for (const kid of kids) await walk(kid, res, depth + 1);
      } else {
        out.push({ page: d, resources: res });
      }
    };
    await walk(root?.get('Pages'), undefined, 0);
    return out;
  }
}
