// Pictures and PDFs for the signature tests, made on the spot: a scanned signature (grey
// paper with grain, a dark stroke), a blank page, a one-page PDF signature.
import { deflateSync } from 'node:zlib';
import { PDFDocument, rgb } from 'pdf-lib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** An RGBA PNG whose pixels come from `pixel(x, y)`. */
export function png(width: number, height: number, pixel: (x: number, y: number) => [number, number, number, number]): Buffer {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), row + 1 + x * 4);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

/**
 * A signature as a scanner gives it: 900 × 400, paper of level about 245 with grain, and a
 * dark blue stroke (a wave) from x 150 to 749 whose centre swings between y 150 and 250.
 */
export function scannedSignature(): Buffer {
  return png(900, 400, (x, y) => {
    const grain = ((Math.imul(x * 31 + y, 2654435761) >>> 29) & 7) - 4;
    const paper = 245 + grain;
    if (x >= 150 && x < 750) {
      const centre = 200 + 50 * Math.sin(((x - 150) / 600) * 4 * Math.PI);
      if (Math.abs(y - centre) <= 4) return [30, 30, 90, 255];
    }
    return [paper, paper, paper - 2, 255];
  });
}

/** A white picture: nothing darker than the paper. */
export function blankPicture(): Buffer {
  return png(200, 100, () => [255, 255, 255, 255]);
}

/** A one-page PDF, 300 × 100 points, with a black bar 100 × 30 points at (50, 40) from its top-left. */
export async function pdfSignature(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.addPage([300, 100]).drawRectangle({ x: 50, y: 30, width: 100, height: 30, color: rgb(0, 0, 0) });
  return doc.save();
}
