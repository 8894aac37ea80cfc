// Writes a PDF whose one page draws a single 30000 × 30000 RGB image of zeros: 2.7 GB once
// decoded, about 2.6 MB as written. Made when a test needs it, never committed.
import { writeFileSync } from 'node:fs';
import { constants, deflateRawSync } from 'node:zlib';

/** A zlib stream of `rows` × `rowBytes` zero bytes, built from one compressed band repeated. */
function zeros(rowBytes: number, rows: number): Buffer {
  const bandRows = 100;
  // A full flush ends the band on a byte boundary with no reference to what came before,
  // so the same compressed band can follow itself any number of times.
  const band = deflateRawSync(Buffer.alloc(rowBytes * bandRows), { level: 9, finishFlush: constants.Z_FULL_FLUSH });
  const last = Buffer.from([0x03, 0x00]); // an empty final block
  const total = rowBytes * rows;
  // Adler-32 of n zero bytes: a stays 1, b gains 1 per byte.
  const adler = Buffer.alloc(4);
  adler.writeUInt32BE((((total % 65521) << 16) | 1) >>> 0);
  return Buffer.concat([Buffer.from([0x78, 0xda]), ...Array<Buffer>(rows / bandRows).fill(band), last, adler]);
}

/** `side` is a multiple of 100. */
export function writeImageBomb(path: string, side = 30000): void {
  if (side % 100 !== 0) throw new Error('the side must be a multiple of 100');
  const image = zeros(side * 3, side);
  const content = Buffer.from('q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 36 Tf 72 700 Td (Text beside a huge image) Tj ET');
  const objects: Buffer[] = [
    Buffer.from('<< /Type /Catalog /Pages 2 0 R >>'),
    Buffer.from('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
    Buffer.from('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> /Font << /F1 6 0 R >> >> /Contents 4 0 R >>'),
    Buffer.concat([Buffer.from(`<< /Length ${content.length} >>\nstream\n`), content, Buffer.from('\nendstream')]),
    Buffer.concat([
      Buffer.from(`<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length ${image.length} >>\nstream\n`),
      image,
      Buffer.from('\nendstream'),
    ]),
    Buffer.from('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'),
  ];
  const parts: Buffer[] = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  const offsets: number[] = [];
  let at = parts[0]!.length;
  objects.forEach((body, i) => {
    offsets.push(at);
    const whole = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from('\nendobj\n')]);
    parts.push(whole);
    at += whole.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n`, '0000000000 65535 f \n', ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  writeFileSync(path, Buffer.concat(parts));
}
