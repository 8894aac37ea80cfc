// Stream data through its filters, bounded: one inflate that stops at a size, and one PNG
// predictor. Every stream the engine reads from a file itself (cross-reference and object
// streams, font programs, character maps) is decoded here.

import { Unzlib } from 'fflate';
import { isDict, nameOf, num, type PdfDict, type PdfStream } from './pdfSyntax';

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
    const SLICE = 4096;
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

/**
 * PNG predictors (the rows of cross-reference streams); other predictors are not read. A row
 * type other than PNG's five makes the data unreadable.
 */
export function unpredict(data: Uint8Array, parms: PdfDict | undefined, defaultColumns = 1): Uint8Array | undefined {
  const predictor = num(parms?.get('Predictor')) ?? 1;
  if (predictor === 1) return data;
  if (predictor < 10) return undefined;
  const columns = Math.max(1, num(parms?.get('Columns')) ?? defaultColumns);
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
      } else if (type !== 0) return undefined;
      out[dst + i] = v & 255;
    }
  }
  return out;
}


/**
 * A stream's data through its filters (none or Flate, with a PNG predictor), at most `limit`
 * bytes of it (with `prefix`, the start of a longer stream); undefined for anything else.
 */
export function decodeStream(s: PdfStream, limit: number, prefix = false, defaultColumns = 1): Uint8Array | undefined {
  const filter = s.dict.get('Filter');
  const filters = Array.isArray(filter) ? filter.map(nameOf) : filter === undefined ? [] : [nameOf(filter)];
  if (filters.length === 0) return s.data.subarray(0, limit);
  if (filters.length > 1 || (filters[0] !== 'FlateDecode' && filters[0] !== 'Fl')) return undefined;
  const parmsValue = s.dict.get('DecodeParms') ?? s.dict.get('DP');
  const parms = Array.isArray(parmsValue) ? parmsValue[0] : parmsValue;
  const inflated = inflate(s.data, limit, prefix);
  if (!inflated) return undefined;
  return unpredict(inflated, isDict(parms) ? parms : undefined, defaultColumns);
}
