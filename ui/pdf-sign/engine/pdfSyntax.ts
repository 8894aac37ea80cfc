// PDF's own syntax, as the engine reads it from a file's bytes: the value types, and one lexer
// with counted loops (no pattern runs over outside text). Every reader of a file's structure
// (the cross-reference data, the objects the font facts need) goes through it.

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
  constructor(
    readonly bytes: Uint8Array,
    /** Written as <hex> in the file rather than (literal). */
    readonly hex = false,
  ) {}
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

/** Bounds on one value: nesting and items read by one lexer. */
export const MAX_DEPTH = 64;
const MAX_OBJECT_ITEMS = 200_000;

export const WS = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const DELIM = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);

/** Each byte's class, looked up once per byte read: 1 white space, 2 delimiter, 0 regular. */
const CLASS = new Uint8Array(256);
for (const c of WS) CLASS[c] = 1;
for (const c of DELIM) CLASS[c] = 2;

export function isRegular(c: number | undefined): boolean {
  return c !== undefined && CLASS[c] === 0;
}

/** A token reader over a byte range: PDF's lexical rules, nothing more. */
export class Lexer {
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
      if (CLASS[c] === 1) this.pos++;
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
    return new PdfString(new Uint8Array(out), true);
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

export function latin1(b: Uint8Array, start: number, end: number): string {
  let s = '';
  for (let i = start; i < end && i < b.length; i++) s += String.fromCharCode(b[i]!);
  return s;
}

export function indexOf(b: Uint8Array, needle: string, from: number, to = b.length): number {
  const first = needle.charCodeAt(0);
  outer: for (let i = Math.max(0, from); i + needle.length <= to; i++) {
    if (b[i] !== first) continue;
    for (let k = 1; k < needle.length; k++) if (b[i + k] !== needle.charCodeAt(k)) continue outer;
    return i;
  }
  return -1;
}

export function lastIndexOf(b: Uint8Array, needle: string, from: number, min = 0): number {
  for (let i = Math.min(from, b.length - needle.length); i >= min; i--) {
    let ok = true;
    for (let k = 0; k < needle.length && ok; k++) ok = b[i + k] === needle.charCodeAt(k);
    if (ok) return i;
  }
  return -1;
}


export function num(v: PdfValue | undefined): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

export function nameOf(v: PdfValue | undefined): string | undefined {
  return v instanceof Name ? v.name : undefined;
}

const isDigit = (c: number | undefined) => c !== undefined && c >= 0x30 && c <= 0x39;

export function skipSpace(b: Uint8Array, pos: number): number {
  while (pos < b.length && WS.has(b[pos]!)) pos++;
  return pos;
}

/** A run of at most 15 digits at `pos`: its value and where it ends, or null. */
export function readInt(b: Uint8Array, pos: number): [number, number] | null {
  let end = pos;
  let value = 0;
  while (end < b.length && isDigit(b[end]) && end - pos < 16) value = value * 10 + (b[end++]! - 0x30);
  return end > pos && !isDigit(b[end]) ? [value, end] : null;
}

/** True when `word` stands at `pos` as a whole token. */
export function startsWithWord(b: Uint8Array, pos: number, word: string): boolean {
  for (let i = 0; i < word.length; i++) if (b[pos + i] !== word.charCodeAt(i)) return false;
  return !isRegular(b[pos + word.length]);
}

/** The `n g obj` header that starts at `pos`, with where its body starts; null when none is there. */
export function objectHeader(b: Uint8Array, pos: number): { num: number; gen: number; body: number } | null {
  // A digit just before would make this the tail of another number ("12 0 obj" inside "112 0 obj");
  // anything else may stand there ("%%EOF2 0 obj", where an update was appended without a line end).
  if (pos > 0 && isDigit(b[pos - 1])) return null;
  const n = readInt(b, pos);
  if (!n || !WS.has(b[n[1]]!)) return null;
  const gen = readInt(b, skipSpace(b, n[1]));
  if (!gen) return null;
  const obj = skipSpace(b, gen[1]);
  if (obj === gen[1] || !startsWithWord(b, obj, 'obj')) return null;
  return { num: n[0], gen: gen[0], body: obj + 3 };
}

/**
 * The object whose `n g obj` header starts at `offset`: its value, and for a stream its data as
 * a view into `b`. A stream's end is its /Length when "endstream" follows there (`length`
 * resolves an indirect one), otherwise the first "endstream" after its start.
 */
export function indirectObjectAt(b: Uint8Array, offset: number, length: (ref: Ref) => number | undefined = () => undefined): { num: number; gen: number; value: PdfValue } {
  const header = objectHeader(b, skipSpace(b, offset));
  if (!header) throw new Error('not an object');
  const lx = new Lexer(b, header.body);
  const v = lx.value();
  if (!isDict(v) || lx.peekWord() !== 'stream') return { num: header.num, gen: header.gen, value: v };
  lx.word();
  // The data starts after the end of line that follows "stream".
  if (b[lx.pos] === 0x0d) lx.pos++;
  if (b[lx.pos] === 0x0a) lx.pos++;
  const start = lx.pos;
  const stated = v.get('Length');
  const len = stated instanceof Ref ? length(stated) : num(stated);
  let end = len !== undefined && len >= 0 ? start + len : -1;
  if (end < 0 || end > b.length || indexOf(b, 'endstream', end, Math.min(b.length, end + 64)) < 0) {
    end = indexOf(b, 'endstream', start);
    if (end < 0) end = b.length;
  }
  return { num: header.num, gen: header.gen, value: { dict: v, data: b.subarray(start, end) } };
}
