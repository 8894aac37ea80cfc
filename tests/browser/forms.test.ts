// The reading side of form fields in Chromium (pdf.js does not run under Node): what a page's
// widgets are, and which documents' forms can be filled here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { PDFDocument, PDFHexString, PDFName, PDFString } from 'pdf-lib';
import { buildEnginePage, openEnginePage, type EnginePage } from './engine-page/build';
import type { FieldWidget, FormKind } from '../../ui/pdf-sign/engine/engine';
import { controlBox, fieldFontSize } from '../../ui/pdf-sign/forms/controlStyle';

let engine: EnginePage;
let page: Page;

beforeAll(async () => {
  engine = await openEnginePage(await buildEnginePage());
  page = engine.page;
});

afterAll(() => engine?.close());

function read(fixture: string): Promise<{ kind: FormKind; pages: FieldWidget[][] }> {
  return page.evaluate(async (fixture) => {
    const e = window.engine;
    const doc = await e.loadDocument(new Uint8Array(await (await fetch(`fixtures/${fixture}`)).arrayBuffer()));
    try {
      const pages: FieldWidget[][] = [];
      for (let n = 1; n <= doc.pageCount; n++) pages.push(await e.pageFields(await doc.pageAt(n)));
      return { kind: await e.formKind(doc), pages };
    } finally {
      await doc.destroy();
    }
  }, fixture);
}

describe('form fields as the reading side sees them', () => {
  it.each([
    ['form.pdf', 'fields'],
    ['xfa-only.pdf', 'xfa-only'],
    ['rotations.pdf', 'none'],
  ] as const)('%s: %s', async (fixture, kind) => {
    expect((await read(fixture)).kind).toBe(kind);
  });

  it('reads every widget of the application form with what its control needs', async () => {
    const { pages } = await read('form.pdf');
    const byName = new Map(pages[0]!.map((w) => [w.name, w]));
    expect(pages[0]!.map((w) => w.name)).toEqual([
      'Full name', 'Address', 'Case number', 'Postcode', 'Amount', 'Country', 'Languages', 'Agree', 'Contact', 'Contact', 'City',
    ]);
    expect(pages[1]!.map((w) => w.name)).toEqual(['Place']);
    expect(byName.get('Full name')).toMatchObject({ kind: 'text', required: true, fontSize: 11, align: 0, value: '', leftOut: true, rect: [159.5, 699.5, 410.5, 720.5] });
    expect(byName.get('Address')).toMatchObject({ multiLine: true, fontSize: 10 });
    // A read-only text field stays in the page's drawing, so its control must not draw it again.
    expect(byName.get('Case number')).toMatchObject({ readOnly: true, value: 'C-1042', leftOut: false });
    expect(byName.get('Postcode')).toMatchObject({ comb: true, maxLen: 5 });
    expect(byName.get('Amount')).toMatchObject({ align: 2, fontSize: 0 });
    expect(byName.get('Country')).toMatchObject({ kind: 'combo', value: '', options: [{ value: 'Poland', label: 'Poland' }, { value: 'Germany', label: 'Germany' }, { value: 'France', label: 'France' }] });
    expect(byName.get('Languages')).toMatchObject({ kind: 'list', multiSelect: true, value: [] });
    expect(byName.get('Agree')).toMatchObject({ kind: 'checkbox', onValue: 'Yes', value: 'Off', leftOut: false });
    expect(pages[0]!.filter((w) => w.name === 'Contact').map((w) => [w.kind, w.onValue, w.value])).toEqual([
      ['radio', 'by_phone', 'Off'],
      ['radio', 'by_mail', 'Off'],
    ]);
    expect(byName.get('City')?.value).toBe('Gdańsk');
  });

  it('places the controls of a turned page over their widgets as shown, choices offering their labels', async () => {
    const { widgets, mapped } = await page.evaluate(async () => {
      const e = window.engine;
      const doc = await e.loadDocument(new Uint8Array(await (await fetch('fixtures/rotated-form.pdf')).arrayBuffer()));
      try {
        const p = await doc.pageAt(1);
        const found = await e.pageFields(p);
        const { toView } = e.viewport(p, 1);
        const points: Array<[string, [number, number]]> = [];
        for (const w of found) for (const [x, y] of [[w.rect[0], w.rect[1]], [w.rect[2], w.rect[3]]] as const) points.push([`${x} ${y}`, toView(x, y)]);
        return { widgets: found, mapped: points };
      } finally {
        await doc.destroy();
      }
    });
    // The page's own mapping (pdf.js's viewport, /Rotate applied) for the corners it was asked.
    const toView = (x: number, y: number) => new Map(mapped).get(`${x} ${y}`)!;
    const byName = new Map(widgets.map((w) => [w.name, { widget: w, box: controlBox(w.rect, toView, 1) }]));
    // Laid out in the shown frame by make-form (each box a point larger all round for its border).
    expect(byName.get('Name')?.box).toEqual({ left: 159.5, top: 99.5, width: 251, height: 21 });
    expect(byName.get('Notes')?.box).toEqual({ left: 159.5, top: 139.5, width: 251, height: 61 });
    expect(byName.get('Reference')?.box).toEqual({ left: 159.5, top: 399.5, width: 251, height: 21 });
    // Fitted across the box as shown.
    expect(fieldFontSize(byName.get('Name')!.widget, byName.get('Name')!.box.height)).toBeCloseTo(12, 5);
    expect(byName.get('Country code')?.widget.options).toEqual([
      { value: 'PL', label: 'Poland' },
      { value: 'DE', label: 'Germany' },
      { value: 'FR', label: 'France' },
    ]);
  });

  it("takes a widget's tool tip from its field when the widget is only one of the field's kids", async () => {
    const doc = await PDFDocument.create();
    const sheet = doc.addPage([300, 300]);
    const form = doc.getForm();
    const contact = form.createRadioGroup('Contact');
    contact.addOptionToPage('phone', sheet, { x: 20, y: 200, width: 16, height: 16 });
    contact.addOptionToPage('mail', sheet, { x: 60, y: 200, width: 16, height: 16 });
    contact.acroField.dict.set(PDFName.of('TU'), PDFHexString.fromText('How to reach you ✉'));
    const name = form.createTextField('topmostSubform[0].f1_01[0]');
    name.addToPage(sheet, { x: 20, y: 100, width: 200, height: 20 });
    name.acroField.dict.set(PDFName.of('TU'), PDFString.of('Your name'));
    form.createTextField('f1_02').addToPage(sheet, { x: 20, y: 40, width: 200, height: 20 });
    const bytes = [...(await doc.save())];
    const tooltips = await page.evaluate(async (bytes) => {
      const e = window.engine;
      const opened = await e.loadDocument(new Uint8Array(bytes));
      try {
        return (await e.pageFields(await opened.pageAt(1))).map((w) => [w.name, w.tooltip]);
      } finally {
        await opened.destroy();
      }
    }, bytes);
    expect(tooltips).toEqual([
      ['Contact', 'How to reach you ✉'],
      ['Contact', 'How to reach you ✉'],
      ['topmostSubform[0].f1_01[0]', 'Your name'],
      ['f1_02', ''],
    ]);
  });

  it('raised no uncaught errors in the page', () => {
    expect(engine.problems).toEqual([]);
  });
});
