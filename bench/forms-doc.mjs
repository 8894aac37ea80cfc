// The form the benchmarks open: 200 fields over 20 pages. Written once into the given path.
import { existsSync, writeFileSync } from 'node:fs';
import { PDFDocument, StandardFonts } from 'pdf-lib';

// A form of 200 fields over 20 pages: per page six text fields, a multi-line one, a combo
// box, a check box and a radio pair, with labels.
export async function makeFormsPdf(file) {
  if (existsSync(file)) return;
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const form = doc.getForm();
  for (let p = 0; p < 20; p++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Section ${p + 1}`, { x: 72, y: 740, size: 16, font });
    for (let i = 0; i < 6; i++) {
      const y = 690 - i * 50;
      page.drawText(`Question ${p * 10 + i + 1}`, { x: 72, y: y + 6, size: 11, font });
      const f = form.createTextField(`p${p}.text${i}`);
      f.addToPage(page, { x: 220, y, width: 300, height: 20, font });
      f.setFontSize(11);
    }
    const notes = form.createTextField(`p${p}.notes`);
    notes.enableMultiline();
    notes.addToPage(page, { x: 220, y: 300, width: 300, height: 60, font });
    const combo = form.createDropdown(`p${p}.choice`);
    combo.setOptions(['One', 'Two', 'Three']);
    combo.addToPage(page, { x: 220, y: 250, width: 150, height: 20, font });
    form.createCheckBox(`p${p}.agree`).addToPage(page, { x: 220, y: 210, width: 16, height: 16 });
    const radio = form.createRadioGroup(`p${p}.pick`);
    radio.addOptionToPage('a', page, { x: 220, y: 170, width: 16, height: 16 });
    radio.addOptionToPage('b', page, { x: 260, y: 170, width: 16, height: 16 });
  }
  form.updateFieldAppearances(font);
  writeFileSync(file, await doc.save());
}

