import { PDFDocument, StandardFonts, rgb } from '@cantoo/pdf-lib';
import { readFileSync } from 'node:fs';
const bytes = readFileSync(`/tmp/s17/table-600.pdf`);
for (let run = 0; run < 4; run++) {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true, forIncrementalUpdate: true });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < 20; i++) doc.getPage(i * 2).drawText('Hello ' + i, { x: 50, y: 50, size: 12, font, color: rgb(0,0,1) });
  const t=performance.now();
  const out = await doc.save({useObjectStreams: false});
  console.log('save', performance.now()-t);
}
