// A font the document embeds, as new text can use it again: which characters it can show
// and the codes that show them in the document's own encoding. A subset holds only the
// glyphs the document used, so a character counts only when the font maps a code to it
// (its /ToUnicode, or plain WinAnsiEncoding) and the program holds that code's glyph.
// Every font is hostile: sizes and counts are bounded; what can't be read is absent.

import { cffDict, cffIndex, latin1Text, u16, u32 } from './fontProgram';
import { Name, Ref, isStream, type PdfDict, type PdfStream, type PdfValue, type RawPdf } from './rawPdf';

/** The codes of an embedded font, for the characters it can show. */
export interface DocumentFontCodes {
  /** Bytes per code: 1 for simple fonts, 2 for Identity-H composite fonts. */
  readonly bytesPerCode: 1 | 2;
  /** Code point → the font's code for it. */
  readonly codes: ReadonlyMap<number, number>;
}

const MAX_CMAP_BYTES = 1024 * 1024;
const MAX_PROGRAM_BYTES = 16 * 1024 * 1024;
const MAX_MAPPINGS = 65536;

function nameOf(v: PdfValue | undefined): string | undefined {
  return v instanceof Name ? v.name : undefined;
}

function num(v: PdfValue | undefined): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

/** "12 0": how a font object is named between the reading and the writing side. */
export function refKey(ref: Ref): string {
  return `${ref.num} ${ref.gen}`;
}

export function parseRefKey(key: string): Ref | undefined {
  const m = /^(\d{1,9}) (\d{1,5})$/.exec(key);
  return m ? new Ref(Number(m[1]), Number(m[2])) : undefined;
}

const cache = new WeakMap<RawPdf, Map<string, Promise<DocumentFontCodes | undefined>>>();

/**
 * Character-map steps all the fonts of one file may cost together: a file of hundreds of fonts
 * with large maps costs what a few dozen real ones do, and later fonts are simply not reused.
 */
const MAX_FILE_CMAP_STEPS = 16 * (4 * 65536);
const fileBudgets = new WeakMap<RawPdf, { steps: number }>();

function fileBudget(raw: RawPdf): { steps: number } {
  let budget = fileBudgets.get(raw);
  if (!budget) {
    budget = { steps: MAX_FILE_CMAP_STEPS };
    fileBudgets.set(raw, budget);
  }
  return budget;
}

/**
 * The codes of the embedded font object `key` ("num gen") of `raw`, read once per file and
 * font. Undefined for a font new text can't reuse: not embedded, a Type 3 font, a composite
 * font with another encoding than Identity-H, or one with no way to tell its characters.
 */
export function documentFontCodes(raw: RawPdf, key: string): Promise<DocumentFontCodes | undefined> {
  let fonts = cache.get(raw);
  if (!fonts) {
    fonts = new Map();
    cache.set(raw, fonts);
  }
  let p = fonts.get(key);
  if (!p) {
    const ref = parseRefKey(key);
    p = ref ? readFontCodes(raw, ref).catch(() => undefined) : Promise.resolve(undefined);
    fonts.set(key, p);
  }
  return p;
}

/** Whether every character of `text` but line breaks has a code in `font`. */
export function hasEveryCharacter(font: DocumentFontCodes, text: string): boolean {
  for (const ch of text) {
    if (ch === '\n') continue;
    if (!font.codes.has(ch.codePointAt(0)!)) return false;
  }
  return true;
}

/** `text` in the font's codes, as hexadecimal digits; undefined when a character has none. */
export function encodeWith(font: DocumentFontCodes, text: string): string | undefined {
  let hex = '';
  for (const ch of text) {
    const code = font.codes.get(ch.codePointAt(0)!);
    if (code === undefined) return undefined;
    hex += code.toString(16).padStart(font.bytesPerCode * 2, '0');
  }
  return hex;
}

async function readFontCodes(raw: RawPdf, ref: Ref): Promise<DocumentFontCodes | undefined> {
  const font = await raw.dict(ref);
  if (!font || nameOf(font.get('Type')) !== 'Font') return undefined;
  const subtype = nameOf(font.get('Subtype'));
  if (subtype === 'Type0') return readComposite(raw, font);
  if (subtype === 'Type1' || subtype === 'MMType1' || subtype === 'TrueType') return readSimple(raw, font, subtype);
  return undefined;
}

async function readSimple(raw: RawPdf, font: PdfDict, subtype: string): Promise<DocumentFontCodes | undefined> {
  const descriptor = await raw.dict(font.get('FontDescriptor'));
  if (!descriptor) return undefined;
  const program = await embeddedProgram(raw, descriptor);
  if (!program) return undefined;
  const encoding = await raw.resolve(font.get('Encoding'));
  const differences = await differencesOf(raw, encoding);

  // Code → character: the font's own map where it has one, else plain WinAnsiEncoding.
  let toUnicode = await toUnicodeOf(raw, font.get('ToUnicode'), 1);
  if (!toUnicode) {
    if (nameOf(encoding) !== 'WinAnsiEncoding' || differences.size > 0) return undefined;
    toUnicode = new Map();
    for (let code = 32; code < 256; code++) {
      const cp = winAnsiCodePoint(code);
      if (cp !== undefined) toUnicode.set(code, cp);
    }
  }

  const first = num(await raw.resolve(font.get('FirstChar'))) ?? 0;
  const widthsValue = await raw.resolve(font.get('Widths'));
  const widths = Array.isArray(widthsValue) ? widthsValue : [];
  const width = async (code: number): Promise<number> => num(await raw.resolve(widths[code - first])) ?? 0;
  const hasGlyph = await simpleGlyphTest(program, subtype, differences, fileBudget(raw));

  const codes = new Map<number, number>();
  for (const [code, cp] of toUnicode) {
    if (code > 255 || codes.has(cp)) continue;
    // A code without a width is not one the document ever showed.
    if ((await width(code)) <= 0) continue;
    if (!hasGlyph(code, cp)) continue;
    codes.set(cp, code);
  }
  return codes.size > 0 ? { bytesPerCode: 1, codes } : undefined;
}

async function readComposite(raw: RawPdf, font: PdfDict): Promise<DocumentFontCodes | undefined> {
  // Identity-H: two bytes a code, each code its CID. Other encodings (vertical, byte-mixed
  // CMaps) are left to the installed faces.
  if (nameOf(font.get('Encoding')) !== 'Identity-H') return undefined;
  const kids = await raw.resolve(font.get('DescendantFonts'));
  const cidFont = Array.isArray(kids) ? await raw.dict(kids[0]) : undefined;
  if (!cidFont) return undefined;
  const descriptor = await raw.dict(cidFont.get('FontDescriptor'));
  if (!descriptor) return undefined;
  const program = await embeddedProgram(raw, descriptor);
  if (!program) return undefined;
  const toUnicode = await toUnicodeOf(raw, font.get('ToUnicode'), 2);
  if (!toUnicode) return undefined;

  let hasGlyph: (cid: number, cp: number) => boolean = () => true;
  if (program.kind === 'FontFile2') {
    const tt = trueTypeGlyphs(program.bytes, fileBudget(raw));
    if (!tt) return undefined;
    const map = await raw.resolve(cidFont.get('CIDToGIDMap'));
    let gidMap: Uint8Array | undefined;
    if (isStream(map)) {
      gidMap = await raw.decode(map, 2 * 65536);
      if (!gidMap) return undefined;
    }
    hasGlyph = (cid, cp) => {
      const gid = gidMap ? (cid * 2 + 1 < gidMap.length ? (gidMap[cid * 2]! << 8) | gidMap[cid * 2 + 1]! : 0) : cid;
      return tt.has(gid) || (gid > 0 && isSpace(cp));
    };
  } else if (program.kind === 'FontFile3') {
    const cff = cffGlyphs(program.bytes);
    if (cff) hasGlyph = (cid) => cff.hasCid(cid);
  }

  const codes = new Map<number, number>();
  for (const [code, cp] of toUnicode) {
    if (code === 0 || codes.has(cp) || !hasGlyph(code, cp)) continue;
    codes.set(cp, code);
  }
  return codes.size > 0 ? { bytesPerCode: 2, codes } : undefined;
}

interface Program {
  kind: 'FontFile' | 'FontFile2' | 'FontFile3';
  stream: PdfStream;
  bytes: Uint8Array;
}

async function embeddedProgram(raw: RawPdf, descriptor: PdfDict): Promise<Program | undefined> {
  for (const kind of ['FontFile2', 'FontFile3', 'FontFile'] as const) {
    const stream = await raw.resolve(descriptor.get(kind));
    if (!isStream(stream)) continue;
    const bytes = await raw.decode(stream, MAX_PROGRAM_BYTES);
    return bytes ? { kind, stream, bytes } : undefined;
  }
  return undefined;
}

async function differencesOf(raw: RawPdf, encoding: PdfValue | undefined): Promise<Map<number, string>> {
  const out = new Map<number, string>();
  if (!(encoding instanceof Map)) return out;
  const diffs = await raw.resolve(encoding.get('Differences'));
  if (!Array.isArray(diffs)) return out;
  let code = 0;
  for (const d of diffs.slice(0, 4096)) {
    if (typeof d === 'number') code = d;
    else if (d instanceof Name) out.set(code++, d.name);
  }
  return out;
}

/**
 * A test of whether a simple font's program holds the glyph of `code`. TrueType looks the code
 * up in the program's own character map and asks for an outline; Type 1 looks the glyph's
 * name up among its CharStrings; where the program can't be asked, the width and the
 * character map stand for it.
 */
async function simpleGlyphTest(
  program: Program,
  subtype: string,
  differences: ReadonlyMap<number, string>,
  budget: { steps: number },
): Promise<(code: number, cp: number) => boolean> {
  if (program.kind === 'FontFile2' || subtype === 'TrueType') {
    const tt = trueTypeGlyphs(program.bytes, budget);
    if (!tt) return () => false;
    return (code, cp) => {
      const gid = tt.simpleGid(code, cp);
      return gid > 0 && (tt.has(gid) || isSpace(cp));
    };
  }
  if (program.kind === 'FontFile') {
    const t1 = type1Glyphs(program.bytes);
    if (!t1) return () => true;
    return (code) => {
      const name = differences.get(code) ?? t1.encoding.get(code);
      return name === undefined || t1.names.has(name);
    };
  }
  return () => true;
}

/** A space has no outline, only its width. */
function isSpace(cp: number): boolean {
  return cp === 0x20 || cp === 0xa0;
}

// ---- /ToUnicode

/** A ToUnicode CMap's code → code point map (single code points only), or undefined. */
async function toUnicodeOf(raw: RawPdf, v: PdfValue | undefined, bytesPerCode: 1 | 2): Promise<Map<number, number> | undefined> {
  const stream = await raw.resolve(v);
  if (!isStream(stream)) return undefined;
  const data = await raw.decode(stream, MAX_CMAP_BYTES);
  if (!data) return undefined;
  const map = parseToUnicode(data, bytesPerCode);
  return map.size > 0 ? map : undefined;
}

/** Control characters are never a character new text would type. */
function usable(cp: number | undefined): cp is number {
  return cp !== undefined && cp >= 0x20 && !(cp >= 0x7f && cp < 0xa0) && cp !== 0xfffd;
}

/** Range expansions one map may cost: far past any real map (65,536 codes at most). */
const MAX_RANGE_STEPS = 262_144;
enum Tok {
  End,
  Hex,
  Word,
  Open,
  Close,
  Other,
}

/**
 * The tokens of a CMap, read by a counted loop over the bytes (no pattern runs over the file's
 * text, so no input can make it backtrack, and nothing is built per byte): hex strings as their
 * digit count and the values of their first two groups of four digits, the words that open and
 * close blocks, and the brackets of arrays; everything else is passed over.
 */
class CMapTokens {
  private p = 0;
  /** The last hex string: how many digits, and the values of digits 1-4 and 5-8. */
  digits = 0;
  first = 0;
  second = 0;
  /** The last word, when it is one of the block words; '' otherwise. */
  word = '';
  constructor(private readonly b: Uint8Array) {}

  next(): Tok {
    const b = this.b;
    for (;;) {
      if (this.p >= b.length) return Tok.End;
      const c = b[this.p]!;
      if (c === 0x25) {
        while (this.p < b.length && b[this.p] !== 0x0a && b[this.p] !== 0x0d) this.p++;
      } else if (c <= 0x20) {
        this.p++;
      } else if (c === 0x3c && b[this.p + 1] !== 0x3c) {
        this.p++;
        let digits = 0;
        let first = 0;
        let second = 0;
        while (this.p < b.length && b[this.p] !== 0x3e) {
          const v = hexValue(b[this.p++]!);
          if (v < 0) continue;
          if (digits < 4) first = first * 16 + v;
          else if (digits < 8) second = second * 16 + v;
          digits++;
        }
        this.p++;
        this.digits = digits;
        this.first = first;
        this.second = second;
        return Tok.Hex;
      } else if (c === 0x5b || c === 0x5d) {
        this.p++;
        return c === 0x5b ? Tok.Open : Tok.Close;
      } else if (c === 0x28) {
        // A literal string, skipped with its escapes and balanced parentheses.
        let depth = 0;
        while (this.p < b.length) {
          const d = b[this.p++]!;
          if (d === 0x5c) this.p++;
          else if (d === 0x28) depth++;
          else if (d === 0x29 && --depth === 0) break;
        }
        return Tok.Other;
      } else if (isWordByte(c)) {
        const start = this.p;
        while (this.p < b.length && isWordByte(b[this.p]!)) this.p++;
        this.word = '';
        for (const w of BLOCK_WORDS) if (w.length === this.p - start && matchesAt(b, start, w)) this.word = w;
        return Tok.Word;
      } else {
        // Other delimiters ("<<", ">>", "/", "{", "}") stand alone.
        this.p++;
        return Tok.Other;
      }
    }
  }
}

const BLOCK_WORDS = ['beginbfchar', 'endbfchar', 'beginbfrange', 'endbfrange'];

function matchesAt(b: Uint8Array, at: number, word: string): boolean {
  for (let i = 0; i < word.length; i++) if (b[at + i] !== word.charCodeAt(i)) return false;
  return true;
}

function hexValue(c: number): number {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x41 && c <= 0x46) return c - 0x37;
  if (c >= 0x61 && c <= 0x66) return c - 0x57;
  return -1;
}

function isWordByte(c: number): boolean {
  return c > 0x20 && c !== 0x25 && c !== 0x28 && c !== 0x29 && c !== 0x3c && c !== 0x3e && c !== 0x5b && c !== 0x5d && c !== 0x7b && c !== 0x7d && c !== 0x2f;
}

/**
 * The bfchar and bfrange entries of a ToUnicode CMap whose codes are `bytesPerCode` long. Of
 * two codes for one character, the first listed wins when encoding (kept by the caller); a
 * code's bfchar entry wins over a range that covers it.
 */
export function parseToUnicode(data: Uint8Array, bytesPerCode: 1 | 2): Map<number, number> {
  const tokens = new CMapTokens(data);
  // The last hex string as a code of this map, and as one character.
  const code = (): number | undefined => (tokens.digits === bytesPerCode * 2 ? tokens.first : undefined);
  const character = (): number | undefined => {
    const { digits, first: hi, second: lo } = tokens;
    if (digits === 4) return hi >= 0xd800 && hi <= 0xdfff ? undefined : hi;
    if (digits !== 8 || hi < 0xd800 || hi > 0xdbff || lo < 0xdc00 || lo > 0xdfff) return undefined;
    return 0x10000 + ((hi - 0xd800) << 10) + (lo - 0xdc00);
  };
  const chars: Array<[number | undefined, number | undefined]> = [];
  const ranges: Array<[number | undefined, number | undefined, number | undefined | Array<number | undefined>]> = [];
  let mode: 'char' | 'range' | undefined;
  // The parts of the entry being read.
  let pending: Array<number | undefined> = [];
  let list: Array<number | undefined> | undefined;
  for (let t = tokens.next(); t !== Tok.End; t = tokens.next()) {
    if (t === Tok.Word) {
      mode = tokens.word === 'beginbfchar' ? 'char' : tokens.word === 'beginbfrange' ? 'range' : undefined;
      pending = [];
      list = undefined;
      continue;
    }
    if (!mode || t === Tok.Other) continue;
    if (t === Tok.Open) {
      if (mode === 'range' && pending.length === 2) list = [];
      continue;
    }
    if (t === Tok.Close) {
      if (list && pending.length === 2 && chars.length + ranges.length < MAX_MAPPINGS) ranges.push([pending[0], pending[1], list]);
      pending = [];
      list = undefined;
      continue;
    }
    if (list) {
      if (list.length < 256) list.push(character());
      continue;
    }
    if (chars.length + ranges.length >= MAX_MAPPINGS) continue;
    if (mode === 'char') {
      pending.push(pending.length === 0 ? code() : character());
      if (pending.length === 2) {
        chars.push([pending[0], pending[1]]);
        pending = [];
      }
    } else {
      pending.push(pending.length < 2 ? code() : character());
      if (pending.length === 3) {
        ranges.push([pending[0], pending[1], pending[2]]);
        pending = [];
      }
    }
  }

  const out = new Map<number, number>();
  const add = (code: number | undefined, cp: number | undefined) => {
    if (code === undefined || !usable(cp) || out.size >= MAX_MAPPINGS || out.has(code)) return;
    out.set(code, cp);
  };
  for (const [code, cp] of chars) add(code, cp);
  let steps = 0;
  for (const [lo, hi, dst] of ranges) {
    if (lo === undefined || hi === undefined || hi < lo) continue;
    if (Array.isArray(dst)) {
      for (let i = 0; i <= hi - lo && i < dst.length && steps < MAX_RANGE_STEPS; i++, steps++) add(lo + i, dst[i]);
      continue;
    }
    if (dst === undefined) continue;
    // The last byte counts up; a range never crosses a 256 boundary.
    for (let code = lo; code <= hi && code - lo < 256 && out.size < MAX_MAPPINGS && steps < MAX_RANGE_STEPS; code++, steps++) add(code, dst + (code - lo));
  }
  return out;
}

// ---- WinAnsiEncoding

const WIN_ANSI_HIGH: Record<number, number> = {
  0x80: 0x20ac, 0x82: 0x201a, 0x83: 0x0192, 0x84: 0x201e, 0x85: 0x2026, 0x86: 0x2020, 0x87: 0x2021,
  0x88: 0x02c6, 0x89: 0x2030, 0x8a: 0x0160, 0x8b: 0x2039, 0x8c: 0x0152, 0x8e: 0x017d, 0x91: 0x2018,
  0x92: 0x2019, 0x93: 0x201c, 0x94: 0x201d, 0x95: 0x2022, 0x96: 0x2013, 0x97: 0x2014, 0x98: 0x02dc,
  0x99: 0x2122, 0x9a: 0x0161, 0x9b: 0x203a, 0x9c: 0x0153, 0x9e: 0x017e, 0x9f: 0x0178,
};

function winAnsiCodePoint(code: number): number | undefined {
  if (code >= 0x20 && code < 0x7f) return code;
  if (code >= 0xa0 && code <= 0xff) return code;
  return WIN_ANSI_HIGH[code];
}

// ---- Font programs

interface TrueTypeGlyphs {
  /** True when glyph `gid` has an outline. */
  has(gid: number): boolean;
  /** A simple font's glyph for `code` (character `cp`), through the program's cmap; 0 for none. */
  simpleGid(code: number, cp: number): number;
}

/** A TrueType program's outlines (loca) and character maps; undefined when unreadable. */
export function trueTypeGlyphs(b: Uint8Array, file: { steps: number } = { steps: MAX_CMAP_STEPS }): TrueTypeGlyphs | undefined {
  try {
    const tables = new Map<string, { offset: number; length: number }>();
    const numTables = Math.min(u16(b, 4), 256);
    for (let i = 0; i < numTables; i++) {
      const rec = 12 + i * 16;
      const tag = String.fromCharCode(b[rec]!, b[rec + 1]!, b[rec + 2]!, b[rec + 3]!);
      const offset = u32(b, rec + 8);
      const length = u32(b, rec + 12);
      if (offset + length <= b.length) tables.set(tag, { offset, length });
    }
    const head = tables.get('head');
    const loca = tables.get('loca');
    const maxp = tables.get('maxp');
    if (!head || !loca || !maxp || !tables.has('glyf')) return undefined;
    const longOffsets = u16(b, head.offset + 50) === 1;
    const numGlyphs = u16(b, maxp.offset + 4);
    const entry = (i: number) => (longOffsets ? u32(b, loca.offset + 4 * i) : 2 * u16(b, loca.offset + 2 * i));
    if ((longOffsets ? 4 : 2) * (numGlyphs + 1) > loca.length) return undefined;
    const has = (gid: number) => gid > 0 && gid < numGlyphs && entry(gid + 1) > entry(gid);

    // Only the encoding records readers use, the first of each kind, within one budget of
    // steps: a font with dozens of records of thousands of segments costs no more than a real one.
    const cmaps = new Map<string, Map<number, number>>();
    const cmap = tables.get('cmap');
    if (cmap) {
      const budget = { steps: Math.min(MAX_CMAP_STEPS, file.steps) };
      const before = budget.steps;
      const count = Math.min(u16(b, cmap.offset + 2), 256);
      for (let i = 0; i < count; i++) {
        const rec = cmap.offset + 4 + i * 8;
        const key = `${u16(b, rec)},${u16(b, rec + 2)}`;
        if (!USED_CMAPS.has(key) || cmaps.has(key)) continue;
        try {
          const sub = cmapSubtable(b, cmap.offset + u32(b, rec + 4), budget);
          if (sub) cmaps.set(key, sub);
        } catch {
          // One broken subtable leaves the others.
        }
      }
      file.steps -= before - Math.max(0, budget.steps);
    }
    const symbol = cmaps.get('3,0');
    const mac = cmaps.get('1,0');
    const unicode = cmaps.get('3,1') ?? cmaps.get('3,10');
    return {
      has,
      simpleGid(code, cp) {
        if (symbol) return symbol.get(code) ?? symbol.get(0xf000 + code) ?? 0;
        if (unicode) return unicode.get(cp) ?? 0;
        if (mac) return mac.get(code) ?? 0;
        return 0;
      },
    };
  } catch {
    return undefined;
  }
}

/**
 * The encoding records read: Windows symbol and Unicode (BMP and full), and Macintosh Roman, as
 * PDF readers pick them for the fonts they embed.
 */
const USED_CMAPS = new Set(['3,0', '3,1', '3,10', '1,0']);
/** Steps of all the character maps of one font: four full 65,536-code maps and their segments. */
const MAX_CMAP_STEPS = 4 * 65536 + 4 * 8192;
/** Segments of a format 4 map: real ones hold a few thousand. */
const MAX_CMAP_SEGMENTS = 8192;

/** A cmap subtable of format 0, 4, 6 or 12 as code → glyph, paid for out of `budget`; undefined when it runs out. */
function cmapSubtable(b: Uint8Array, at: number, budget: { steps: number }): Map<number, number> | undefined {
  const format = u16(b, at);
  const out = new Map<number, number>();
  const spend = (n = 1): boolean => (budget.steps -= n) >= 0;
  if (format === 0) {
    if (!spend(256)) return undefined;
    for (let c = 0; c < 256; c++) out.set(c, b[at + 6 + c] ?? 0);
  } else if (format === 4) {
    const segX2 = u16(b, at + 6);
    if (segX2 / 2 > MAX_CMAP_SEGMENTS) return undefined;
    const ends = at + 14;
    const starts = ends + segX2 + 2;
    const deltas = starts + segX2;
    const ranges = deltas + segX2;
    for (let s = 0; s < segX2; s += 2) {
      if (!spend()) return undefined;
      const end = u16(b, ends + s);
      const start = u16(b, starts + s);
      const delta = u16(b, deltas + s);
      const rangeOffset = u16(b, ranges + s);
      for (let c = start; c <= end && c !== 0xffff && out.size < MAX_MAPPINGS; c++) {
        if (!spend()) return undefined;
        let g: number;
        if (rangeOffset === 0) g = (c + delta) & 0xffff;
        else {
          g = u16(b, ranges + s + rangeOffset + 2 * (c - start));
          if (g !== 0) g = (g + delta) & 0xffff;
        }
        if (g !== 0) out.set(c, g);
      }
    }
  } else if (format === 6) {
    const first = u16(b, at + 6);
    const count = u16(b, at + 8);
    if (!spend(count)) return undefined;
    for (let i = 0; i < count; i++) out.set(first + i, u16(b, at + 10 + 2 * i));
  } else if (format === 12) {
    const groups = u32(b, at + 12);
    for (let i = 0; i < groups && out.size < MAX_MAPPINGS; i++) {
      if (!spend()) return undefined;
      const g = at + 16 + 12 * i;
      const start = u32(b, g);
      const end = Math.min(u32(b, g + 4), start + MAX_MAPPINGS);
      const gid = u32(b, g + 8);
      for (let c = start; c <= end && out.size < MAX_MAPPINGS; c++) {
        if (!spend()) return undefined;
        out.set(c, gid + (c - start));
      }
    }
  } else {
    return undefined;
  }
  return out;
}

/** A CID-keyed CFF program's CIDs (from its charset); a plain CFF's glyphs by index. */
function cffGlyphs(b: Uint8Array): { hasCid(cid: number): boolean } | undefined {
  try {
    const hdrSize = b[2] ?? 0;
    if (b[0] !== 1 || hdrSize < 4) return undefined;
    const names = cffIndex(b, hdrSize);
    const top = cffIndex(b, names.end);
    if (top.offsets.length < 2) return undefined;
    const dict = cffDict(b, top.offsets[0]!, top.offsets[1]!);
    const charStrings = dict.get(17)?.[0];
    if (charStrings === undefined) return undefined;
    const nGlyphs = u16(b, charStrings);
    if (!dict.has(1230)) return { hasCid: (cid) => cid > 0 && cid < nGlyphs };
    const charset = dict.get(15)?.[0];
    if (charset === undefined || charset < 3) return undefined;
    const cids = new Set<number>();
    const format = b[charset];
    let p = charset + 1;
    let gid = 1;
    while (gid < nGlyphs) {
      if (format === 0) {
        cids.add(u16(b, p));
        p += 2;
        gid++;
      } else if (format === 1 || format === 2) {
        const first = u16(b, p);
        const left = format === 1 ? (b[p + 2] ?? 0) : u16(b, p + 2);
        p += format === 1 ? 3 : 4;
        for (let i = 0; i <= left && gid < nGlyphs; i++, gid++) cids.add(first + i);
      } else {
        return undefined;
      }
    }
    return { hasCid: (cid) => cids.has(cid) };
  } catch {
    return undefined;
  }
}

/**
 * A Type 1 program's glyph names (its CharStrings, after eexec decryption) and its built-in
 * encoding; undefined when they can't be found.
 */
export function type1Glyphs(b: Uint8Array): { names: Set<string>; encoding: Map<number, string> } | undefined {
  const program = b[0] === 0x80 ? pfbSegments(b) : b;
  if (!program) return undefined;
  const at = indexOfAscii(program, 'eexec');
  if (at < 0) return undefined;
  const clear = latin1Text(program.subarray(0, at));
  const encoding = new Map<number, string>();
  for (const m of clear.matchAll(/dup\s+(\d{1,3})\s*\/([^\s/\[\]{}()<>]+)\s+put/g)) encoding.set(Number(m[1]), m[2]!);
  let start = at + 5;
  while (start < program.length && (program[start] === 0x0d || program[start] === 0x0a || program[start] === 0x20 || program[start] === 0x09)) start++;
  let cipher = program.subarray(start);
  // The encrypted part is binary or hexadecimal; four hex digits first tell the second.
  if (cipher.length >= 4 && [...cipher.subarray(0, 4)].every(isHexDigit)) cipher = fromHex(cipher);
  const plain = latin1Text(eexecDecrypt(cipher).subarray(4));
  const cs = plain.indexOf('/CharStrings');
  if (cs < 0) return undefined;
  const names = new Set<string>();
  // Each glyph: "/name length RD <binary> ND"; the binary is skipped by its length.
  const re = /\/([^\s/\[\]{}()<>]+)\s+(\d+)\s+\S+ /y;
  let p = plain.indexOf('/', cs + 12);
  while (p >= 0 && p < plain.length && names.size < MAX_MAPPINGS) {
    re.lastIndex = p;
    const m = re.exec(plain);
    if (!m) break;
    names.add(m[1]!);
    p = plain.indexOf('/', re.lastIndex + Number(m[2]));
  }
  return names.size > 0 ? { names, encoding } : undefined;
}

function pfbSegments(b: Uint8Array): Uint8Array | undefined {
  const parts: Uint8Array[] = [];
  let p = 0;
  while (p + 6 <= b.length && b[p] === 0x80 && (b[p + 1] === 1 || b[p + 1] === 2)) {
    const len = b[p + 2]! | (b[p + 3]! << 8) | (b[p + 4]! << 16) | (b[p + 5]! << 24);
    if (len < 0 || p + 6 + len > b.length) return undefined;
    parts.push(b.subarray(p + 6, p + 6 + len));
    p += 6 + len;
  }
  if (parts.length === 0) return undefined;
  const out = new Uint8Array(parts.reduce((n, x) => n + x.length, 0));
  let o = 0;
  for (const x of parts) {
    out.set(x, o);
    o += x.length;
  }
  return out;
}

function eexecDecrypt(c: Uint8Array): Uint8Array {
  let r = 55665;
  const out = new Uint8Array(c.length);
  for (let i = 0; i < c.length; i++) {
    const v = c[i]!;
    out[i] = v ^ (r >> 8);
    r = ((v + r) * 52845 + 22719) & 0xffff;
  }
  return out;
}

function isHexDigit(c: number): boolean {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
}

function fromHex(b: Uint8Array): Uint8Array {
  const out: number[] = [];
  let hi = -1;
  for (const c of b) {
    if (!isHexDigit(c)) {
      if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) continue;
      break;
    }
    const v = c <= 0x39 ? c - 0x30 : (c | 0x20) - 0x57;
    if (hi < 0) hi = v;
    else {
      out.push(hi * 16 + v);
      hi = -1;
    }
  }
  return Uint8Array.from(out);
}

function indexOfAscii(b: Uint8Array, s: string): number {
  outer: for (let i = 0; i + s.length <= b.length && i < 1024 * 1024; i++) {
    for (let k = 0; k < s.length; k++) if (b[i + k] !== s.charCodeAt(k)) continue outer;
    return i;
  }
  return -1;
}
