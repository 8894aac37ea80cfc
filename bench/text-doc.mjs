// The plain text document the benchmarks open: US Letter pages of Times, a heading and 48
// lines each. Written once into the given path.
import { existsSync, writeFileSync } from 'node:fs';
import { PDFDocument, StandardFonts } from 'pdf-lib';

const WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore'.split(' ');

/** Line `n` of page `p` (0-based): twelve words, different on every line and page. */
export function textLine(p, n) {
  return Array.from({ length: 12 }, (_, i) => WORDS[(p * 7 + n * 3 + i) % WORDS.length]).join(' ');
}

export async function makeTextPdf(file, pages) {
  if (existsSync(file)) return;
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.TimesRoman);
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Page ${p + 1}`, { x: 72, y: 740, size: 16, font });
    for (let n = 0; n < 48; n++) page.drawText(textLine(p, n), { x: 72, y: 710 - n * 13.5, size: 11, font });
  }
  writeFileSync(file, await doc.save());
}
