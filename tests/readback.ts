// Reads saved PDFs back with other programs than the ones that wrote them: poppler for words,
// fonts, pictures and pixels, qpdf for structure. Used by the saving tests under Node and in
// the browser.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const work = mkdtempSync(join(tmpdir(), 'readback-'));
let counter = 0;

/** Writes bytes to a fresh file and returns its path. */
export function pdfFile(bytes: Uint8Array, name = 'out'): string {
  const file = join(work, `${name}-${++counter}.pdf`);
  writeFileSync(file, bytes);
  return file;
}

export interface Word {
  text: string;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

export interface PageWords {
  width: number;
  height: number;
  words: Word[];
}

/** Every page's words with their boxes, in the page's crop box as shown (rotation applied), y down. */
export function words(file: string): PageWords[] {
  const html = execFileSync('pdftotext', ['-bbox', '-cropbox', file, '-'], { encoding: 'utf8' });
  const pages: PageWords[] = [];
  const unescape = (s: string) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
  for (const token of html.matchAll(/<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)<\/word>/g)) {
    if (token[1] !== undefined) {
      pages.push({ width: Number(token[1]), height: Number(token[2]), words: [] });
      continue;
    }
    pages[pages.length - 1]!.words.push({
      text: unescape(token[7]!),
      xMin: Number(token[3]),
      yMin: Number(token[4]),
      xMax: Number(token[5]),
      yMax: Number(token[6]),
    });
  }
  return pages;
}

export interface FontRow {
  name: string;
  type: string;
  embedded: boolean;
  subset: boolean;
  object: number;
}

/** pdffonts' table of the fonts the pages use. */
export function fonts(file: string): FontRow[] {
  const out = execFileSync('pdffonts', [file], { encoding: 'utf8' }).split('\n').slice(2);
  return out
    .filter((line) => line.trim() !== '')
    .map((line) => {
      // name, type (may hold spaces), encoding, emb, sub, uni, object id, generation
      const m = /^(\S+)\s+(.+?)\s{2,}(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+(\d+)\s+\d+$/.exec(line);
      if (!m) throw new Error(`unexpected pdffonts line: ${line}`);
      return { name: m[1]!, type: m[2]!, embedded: m[4] === 'yes', subset: m[5] === 'yes', object: Number(m[7]) };
    });
}

export interface ImageRow {
  page: number;
  width: number;
  height: number;
  object: number;
}

/** pdfimages' list of every image drawn, one row per use. */
export function images(file: string): ImageRow[] {
  const out = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).split('\n').slice(2);
  return out
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const cells = line.trim().split(/\s+/);
      return { page: Number(cells[0]), width: Number(cells[3]), height: Number(cells[4]), object: Number(cells[10]) };
    });
}

/** Page sizes as poppler shows them (crop box, rotation applied), in points. */
export function pageSizes(file: string): Array<[number, number]> {
  const out = execFileSync('pdfinfo', ['-f', '1', '-l', '9999', file], { encoding: 'utf8' });
  return [...out.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]);
}

/** Pages with their rotation as stored. */
export function pageRotations(file: string): number[] {
  const out = execFileSync('pdfinfo', ['-f', '1', '-l', '9999', file], { encoding: 'utf8' });
  return [...out.matchAll(/^Page\s+\d+ rot:\s+(\d+)/gm)].map((m) => Number(m[1]));
}

/** The document information and form type pdfinfo reports. */
export function info(file: string): Record<string, string> {
  const out = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  const fields: Record<string, string> = {};
  for (const line of out.split('\n')) {
    const m = /^([^:]+):\s*(.*)$/.exec(line);
    if (m) fields[m[1]!.trim()] = m[2]!.trim();
  }
  return fields;
}

/** qpdf's verdict: status 0 means no errors and no warnings. */
export function qpdfCheck(file: string): { status: number | null; output: string } {
  const r = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  return { status: r.status, output: r.stdout + r.stderr };
}

/** The decoded data of one stream object, by qpdf. */
export function streamData(file: string, object: number): Buffer {
  return execFileSync('qpdf', [`--show-object=${object}`, '--filtered-stream-data', file], { maxBuffer: 1 << 30 });
}

/** One object as qpdf shows it (dictionaries in PDF syntax). */
export function objectText(file: string, object: number): string {
  return execFileSync('qpdf', [`--show-object=${object}`, file], { encoding: 'utf8' });
}

export interface Raster {
  width: number;
  height: number;
  /** RGB, three bytes a pixel, rows top down. */
  pixels: Buffer;
}

/** Page `n` (1-based) rendered by poppler at `dpi`, its crop box as shown. */
export function raster(file: string, n: number, dpi: number, password?: string): Raster {
  const args = ['-r', String(dpi), '-cropbox', '-f', String(n), '-l', String(n), ...(password ? ['-upw', password] : []), file];
  const ppm = execFileSync('pdftoppm', args, { maxBuffer: 1 << 30 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
  if (!header) throw new Error('pdftoppm gave no P6 picture');
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, pixels: ppm.subarray(header[0].length) };
}

/** The box, in pixels, of the pixels that `match` accepts; null when there are none. */
export function boxOf(r: Raster, match: (red: number, green: number, blue: number) => boolean): { x0: number; y0: number; x1: number; y1: number } | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let y = 0; y < r.height; y++) {
    for (let x = 0; x < r.width; x++) {
      const i = (y * r.width + x) * 3;
      if (!match(r.pixels[i]!, r.pixels[i + 1]!, r.pixels[i + 2]!)) continue;
      x0 = Math.min(x0, x);
      y0 = Math.min(y0, y);
      x1 = Math.max(x1, x + 1);
      y1 = Math.max(y1, y + 1);
    }
  }
  return x1 < 0 ? null : { x0, y0, x1, y1 };
}

export function readBytes(file: string): Uint8Array {
  return new Uint8Array(readFileSync(file));
}

function crc32(bytes: Uint8Array): number {
  let c = ~0;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return ~c >>> 0;
}

/** A PNG of one solid colour, as a data URL: a picture whose place on a page is easy to find. */
export function solidPngDataUrl(width: number, height: number, rgb: readonly [number, number, number]): string {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}
