// Bold and italic as a font program states them itself, for fonts whose names
// say nothing ("CIDFont+F2", "F3"): OpenType's OS/2 and post tables, a CFF top
// dictionary, a Type 1 font's FontInfo. Pure code over bytes; every read is
// bounds-checked, and a malformed program gives "unknown" rather than an error.

/** What a font program says of its style; undefined where it says nothing. */
export interface ProgramStyle {
  bold?: boolean;
  italic?: boolean;
}

const WEIGHT_BOLD = 600;
// OS/2 fsSelection bits.
const FS_ITALIC = 1 << 0;
const FS_BOLD = 1 << 5;

/** The style a font program states, from its first bytes' kind: sfnt, bare CFF or Type 1. */
export function programStyle(bytes: Uint8Array): ProgramStyle {
  try {
    if (bytes.length >= 4) {
      const tag = u32(bytes, 0);
      if (tag === 0x00010000 || tag === 0x4f54544f /* OTTO */ || tag === 0x74727565 /* true */) return sfntStyle(bytes);
      if (bytes[0] === 1 && bytes[1] === 0) return cffStyle(bytes);
      if ((bytes[0] === 0x25 && bytes[1] === 0x21) /* %! */ || (bytes[0] === 0x80 && bytes[1] === 1) /* PFB */) {
        return type1Style(bytes);
      }
    }
  } catch {
    // A program that lies about its own lengths says nothing.
  }
  return {};
}

export function u16(b: Uint8Array, at: number): number {
  if (at < 0 || at + 2 > b.length) throw new RangeError('outside the font');
  return (b[at]! << 8) | b[at + 1]!;
}

export function u32(b: Uint8Array, at: number): number {
  if (at < 0 || at + 4 > b.length) throw new RangeError('outside the font');
  return ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
}

function i32(b: Uint8Array, at: number): number {
  return u32(b, at) | 0;
}

function merge(into: ProgramStyle, from: ProgramStyle): void {
  if (from.bold !== undefined) into.bold = (into.bold ?? false) || from.bold;
  if (from.italic !== undefined) into.italic = (into.italic ?? false) || from.italic;
}

/** OpenType / TrueType: OS/2 weight and selection bits, post italic angle, and any CFF table. */
export function sfntStyle(b: Uint8Array): ProgramStyle {
  const style: ProgramStyle = {};
  const numTables = Math.min(u16(b, 4), 256);
  for (let i = 0; i < numTables; i++) {
    const rec = 12 + i * 16;
    const tag = u32(b, rec);
    const offset = u32(b, rec + 8);
    const length = u32(b, rec + 12);
    if (offset + length > b.length) continue;
    try {
      if (tag === 0x4f532f32 /* OS/2 */ && length >= 64) {
        const weight = u16(b, offset + 4);
        const selection = u16(b, offset + 62);
        merge(style, {
          bold: weight >= WEIGHT_BOLD || (selection & FS_BOLD) !== 0,
          italic: (selection & FS_ITALIC) !== 0,
        });
      } else if (tag === 0x706f7374 /* post */ && length >= 8) {
        merge(style, { italic: i32(b, offset + 4) !== 0 });
      } else if (tag === 0x43464620 /* CFF  */) {
        merge(style, cffStyle(b.subarray(offset, offset + length)));
      }
    } catch {
      // One broken table does not silence the others.
    }
  }
  return style;
}

// The CFF standard strings that name weights (SIDs 383 to 390).
const CFF_STANDARD_WEIGHTS: Record<number, string> = {
  383: 'Black',
  384: 'Bold',
  385: 'Book',
  386: 'Light',
  387: 'Medium',
  388: 'Regular',
  389: 'Roman',
  390: 'Semibold',
};
const CFF_STANDARD_STRINGS = 391;

export interface CffIndex {
  /** Offsets of each entry's data, absolute; count + 1 of them. */
  offsets: number[];
  end: number;
}

export function cffIndex(b: Uint8Array, at: number): CffIndex {
  const count = u16(b, at);
  if (count === 0) return { offsets: [at + 2], end: at + 2 };
  const offSize = b[at + 2] ?? 0;
  if (offSize < 1 || offSize > 4) throw new RangeError('bad CFF index');
  const base = at + 3 + (count + 1) * offSize - 1;
  const offsets: number[] = [];
  // Only the first entries are ever read: Top DICTs and strings are looked up by index.
  const wanted = Math.min(count, 65535);
  for (let i = 0; i <= wanted; i++) {
    let v = 0;
    for (let k = 0; k < offSize; k++) {
      const p = at + 3 + i * offSize + k;
      if (p >= b.length) throw new RangeError('bad CFF index');
      v = v * 256 + b[p]!;
    }
    offsets.push(base + v);
  }
  return { offsets, end: offsets[offsets.length - 1]! };
}

/** The operands and operators of a CFF DICT: operator → last operands before it. */
export function cffDict(b: Uint8Array, start: number, end: number): Map<number, number[]> {
  const ops = new Map<number, number[]>();
  let operands: number[] = [];
  let p = start;
  while (p < end && p < b.length) {
    const b0 = b[p]!;
    if (b0 <= 21) {
      let op = b0;
      p++;
      if (b0 === 12) {
        op = 1200 + (b[p] ?? 0);
        p++;
      }
      ops.set(op, operands);
      operands = [];
    } else if (b0 === 28) {
      operands.push((u16(b, p + 1) << 16) >> 16);
      p += 3;
    } else if (b0 === 29) {
      operands.push(i32(b, p + 1));
      p += 5;
    } else if (b0 === 30) {
      // A real number: nibbles up to 0xf. Its value matters only as zero or not.
      let nonZero = false;
      p++;
      for (;;) {
        const v = b[p++];
        if (v === undefined) break;
        const hi = v >> 4;
        const lo = v & 15;
        if ((hi >= 1 && hi <= 9) || (lo >= 1 && lo <= 9)) nonZero = true;
        if (hi === 15 || lo === 15) break;
      }
      operands.push(nonZero ? 1 : 0);
    } else if (b0 >= 32 && b0 <= 246) {
      operands.push(b0 - 139);
      p++;
    } else if (b0 >= 247 && b0 <= 250) {
      operands.push((b0 - 247) * 256 + (b[p + 1] ?? 0) + 108);
      p += 2;
    } else if (b0 >= 251 && b0 <= 254) {
      operands.push(-(b0 - 251) * 256 - (b[p + 1] ?? 0) - 108);
      p += 2;
    } else {
      p++;
    }
  }
  return ops;
}

const CFF_WEIGHT = 4;
const CFF_ITALIC_ANGLE = 1202;

/** A bare CFF program: its top dictionary's Weight and ItalicAngle. */
export function cffStyle(b: Uint8Array): ProgramStyle {
  const hdrSize = b[2] ?? 0;
  if (hdrSize < 4) return {};
  const names = cffIndex(b, hdrSize);
  const top = cffIndex(b, names.end);
  if (top.offsets.length < 2) return {};
  const strings = cffIndex(b, top.end);
  const dict = cffDict(b, top.offsets[0]!, top.offsets[1]!);
  const style: ProgramStyle = {};
  const sid = dict.get(CFF_WEIGHT)?.[0];
  if (sid !== undefined) {
    let weight = CFF_STANDARD_WEIGHTS[sid];
    const i = sid - CFF_STANDARD_STRINGS;
    if (weight === undefined && i >= 0 && i + 1 < strings.offsets.length) {
      weight = latin1(b, strings.offsets[i]!, strings.offsets[i + 1]!);
    }
    if (weight !== undefined) style.bold = isBoldWeightName(weight);
  }
  const angle = dict.get(CFF_ITALIC_ANGLE)?.[0];
  if (angle !== undefined) style.italic = angle !== 0;
  return style;
}

function latin1(b: Uint8Array, start: number, end: number): string {
  let s = '';
  for (let i = start; i < end && i < b.length && i - start < 64; i++) s += String.fromCharCode(b[i]!);
  return s;
}

/** Weight names that mean bold or heavier; "Medium", "Book" and "Regular" do not. */
export function isBoldWeightName(weight: string): boolean {
  return /bold|black|heavy|semibold|demi/i.test(weight);
}

// The clear-text part of a Type 1 program holds FontInfo; it is short, so only
// its start is read.
const TYPE1_CLEAR_TEXT_LIMIT = 64 * 1024;

/** A Type 1 program (PFA text or PFB segments): FontInfo's /Weight and /ItalicAngle. */
export function type1Style(b: Uint8Array): ProgramStyle {
  const text = latin1Text(b.subarray(0, TYPE1_CLEAR_TEXT_LIMIT));
  const style: ProgramStyle = {};
  const weight = /\/Weight\s*\(([^)]{0,64})\)/.exec(text);
  if (weight) style.bold = isBoldWeightName(weight[1]!);
  const angle = /\/ItalicAngle\s+(-?[\d.]+)/.exec(text);
  if (angle) {
    const v = Number(angle[1]);
    if (Number.isFinite(v)) style.italic = v !== 0;
  }
  return style;
}

export function latin1Text(b: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < b.length; i += 8192) {
    parts.push(String.fromCharCode(...b.subarray(i, Math.min(b.length, i + 8192))));
  }
  return parts.join('');
}
