// PDFs whose one line is set in a subset of a real face, as producers write them: a composite
// font (Type 0, Identity-H) from the writer, and a simple TrueType font from cairo.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import fontkit from '@pdf-lib/fontkit';
import { PDFDocument } from 'pdf-lib';
import { pdfFile, readBytes } from './readback';

const liberation = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts/LiberationSans-Regular.ttf');
export const LINE = 'Name: Jane Doe';

/** One line in Liberation Sans, subset by the writer: a Type 0 font with Identity-H. */
export async function compositeSubset(text = LINE): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(readFileSync(liberation), { subset: true });
  doc.addPage([400, 300]).drawText(text, { x: 20, y: 250, size: 14, font });
  return doc.save();
}

/** The same line rewritten by cairo: a simple TrueType subset with a ToUnicode map. */
export async function simpleSubset(text = LINE): Promise<Uint8Array> {
  const out = pdfFile(new Uint8Array(), 'cairo');
  execFileSync('pdftocairo', ['-pdf', pdfFile(await compositeSubset(text), 'composite'), out]);
  return readBytes(out);
}
