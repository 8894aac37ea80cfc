import { PDFDocument, StandardFonts, rgb } from '@cantoo/pdf-lib';
import { readFileSync, writeFileSync } from 'node:fs';
for (const name of process.argv.slice(2)) {
  const bytes = readFileSync(`/tmp/s17/${name}.pdf`);
  for (let run = 0; run < 3; run++) {
  const t0 = performance.now();
  const doc = await PDFDocument.load(bytes, { updateMetadata: false, ignoreEncryption: true, forIncrementalUpdate: true });
  const t1 = performance.now();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < 20; i++) doc.getPage(i * 2).drawText('Hello ' + i, { x: 50, y: 50, size: 12, font, color: rgb(0,0,1) });
  const t2 = performance.now();
  const out = await doc.save();
  const t3 = performance.now();
  console.log(name, 'load', (t1-t0).toFixed(0), 'draw', (t2-t1).toFixed(0), 'save', (t3-t2).toFixed(0), 'in', bytes.length, 'out', out.length);
  writeFileSync(`/tmp/s17/${name}-inc.pdf`, out);
  }
}
