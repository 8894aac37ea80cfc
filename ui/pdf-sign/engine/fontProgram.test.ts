import { describe, expect, it } from 'vitest';
import { cffStyle, programStyle, type1Style } from './fontProgram';

const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
const be16 = (v: number) => [(v >> 8) & 255, v & 255];
const be32 = (v: number) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];

/** An sfnt with the given tables, in the order given, each padded to four bytes. */
function sfnt(tables: Array<[string, number[]]>, version = 0x00010000): Uint8Array {
  const head = [...be32(version), ...be16(tables.length), 0, 0, 0, 0, 0, 0];
  let offset = head.length + tables.length * 16;
  const records: number[] = [];
  const data: number[] = [];
  for (const [tag, bytes] of tables) {
    records.push(...ascii(tag), 0, 0, 0, 0, ...be32(offset), ...be32(bytes.length));
    const padded = [...bytes, ...Array((4 - (bytes.length % 4)) % 4).fill(0)];
    data.push(...padded);
    offset += padded.length;
  }
  return new Uint8Array([...head, ...records, ...data]);
}

function os2(weight: number, selection: number): number[] {
  const t = Array(78).fill(0);
  t.splice(4, 2, ...be16(weight));
  t.splice(62, 2, ...be16(selection));
  return t;
}

function post(angle: number): number[] {
  const t = Array(32).fill(0);
  t.splice(0, 4, ...be32(0x00030000));
  t.splice(4, 4, ...be32(Math.round(angle * 65536)));
  return t;
}

function index(entries: number[][]): number[] {
  if (entries.length === 0) return [0, 0];
  const offsets = [1];
  for (const e of entries) offsets.push(offsets[offsets.length - 1]! + e.length);
  return [...be16(entries.length), 2, ...offsets.flatMap(be16), ...entries.flat()];
}

/** A CFF program whose top dictionary is `dict` and whose string INDEX holds `strings`. */
function cff(dict: number[], strings: string[] = []): Uint8Array {
  return new Uint8Array([1, 0, 4, 1, ...index([ascii('F3')]), ...index([dict]), ...index(strings.map(ascii)), 0, 0]);
}
// DICT operands: a SID or small integer in the two-byte form, then the operator.
const sidOperand = (v: number) => [28, ...be16(v)];
const WEIGHT = [4];
const ITALIC_ANGLE = [12, 2];

describe('programStyle', () => {
  it.each([
    ['OS/2 weight 700', sfnt([['OS/2', os2(700, 0)]]), { bold: true, italic: false }],
    ['OS/2 weight 600 is bold', sfnt([['OS/2', os2(600, 0)]]), { bold: true, italic: false }],
    ['OS/2 weight 500 is not', sfnt([['OS/2', os2(500, 0)]]), { bold: false, italic: false }],
    ['OS/2 bold selection bit alone', sfnt([['OS/2', os2(400, 1 << 5)]]), { bold: true, italic: false }],
    ['OS/2 italic selection bit', sfnt([['OS/2', os2(400, 1)]]), { bold: false, italic: true }],
    ['post italic angle alone', sfnt([['post', post(-12)]]), { italic: true }],
    ['post upright', sfnt([['post', post(0)]]), { italic: false }],
    ['upright OS/2 with a slanted post', sfnt([['OS/2', os2(400, 0)], ['post', post(-9.5)]]), { bold: false, italic: true }],
    ['OpenType with a CFF table saying Bold', sfnt([['CFF ', [...cff([...sidOperand(384), ...WEIGHT])]]], 0x4f54544f), { bold: true }],
    ['no style tables at all', sfnt([['name', [0, 0, 0, 0]]]), {}],
    ['a table running past the end is skipped', sfnt([['OS/2', os2(700, 0)]]).subarray(0, 60), {}],
    ['not a font', new Uint8Array(ascii('hello world')), {}],
    ['empty', new Uint8Array(0), {}],
  ])('%s', (_, bytes, want) => {
    expect(programStyle(bytes)).toEqual(want);
  });
});

describe('cffStyle', () => {
  it.each([
    ['standard string Bold', [...sidOperand(384), ...WEIGHT], [], { bold: true }],
    ['standard string Black', [...sidOperand(383), ...WEIGHT], [], { bold: true }],
    ['standard string Semibold', [...sidOperand(390), ...WEIGHT], [], { bold: true }],
    ['standard string Medium', [...sidOperand(387), ...WEIGHT], [], { bold: false }],
    ['custom string "Heavy"', [...sidOperand(392), ...WEIGHT], ['Version', 'Heavy'], { bold: true }],
    ['custom string "Regular"', [...sidOperand(391), ...WEIGHT], ['Regular'], { bold: false }],
    ['a SID past the strings says nothing', [...sidOperand(400), ...WEIGHT], ['x'], {}],
    ['italic angle -12', [...sidOperand(-12), ...ITALIC_ANGLE], [], { italic: true }],
    ['italic angle as a real number -9.5', [30, 0xe9, 0xa5, 0xff, ...ITALIC_ANGLE], [], { italic: true }],
    ['italic angle 0', [139, ...ITALIC_ANGLE], [], { italic: false }],
    ['nothing about style', [139, 0], [], {}],
  ])('%s', (_, dict, strings, want) => {
    expect(cffStyle(cff(dict, strings))).toEqual(want);
  });

  it('says nothing about a truncated program, without throwing', () => {
    const whole = cff([...sidOperand(384), ...WEIGHT]);
    for (let n = 0; n < whole.length - 3; n++) expect(() => programStyle(whole.subarray(0, n))).not.toThrow();
  });
});

describe('type1Style', () => {
  const program = (fontInfo: string) =>
    new Uint8Array(ascii(`%!PS-AdobeFont-1.0: F4 001.000\n/FontInfo 8 dict dup begin\n${fontInfo}\nend readonly def\n`));

  it.each([
    ['/Weight (Bold) readonly def', { bold: true }],
    ['/Weight (Black) readonly def', { bold: true }],
    ['/Weight (Heavy) readonly def', { bold: true }],
    ['/Weight (Semibold) readonly def', { bold: true }],
    ['/Weight (Medium) readonly def', { bold: false }],
    ['/Weight (Roman) readonly def /ItalicAngle -15.5 def', { bold: false, italic: true }],
    ['/ItalicAngle 0 def', { italic: false }],
    ['/version (001.000) readonly def', {}],
  ])('%s', (info, want) => {
    expect(type1Style(program(info))).toEqual(want);
    expect(programStyle(program(info))).toEqual(want);
  });
});
