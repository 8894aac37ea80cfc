// The form's controls over the page in Chromium: a read-only field drawn once, a focus ring on
// every kind of control, and Tab going on from the page's last radio button.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { openPage, type BrowserPage } from './harness';

const fixture = (name: string) => readFileSync(resolve(__dirname, '../fixtures/pdf', name));
const shown = '.pane:not([hidden])';
const field = (name: string) => `${shown} .field[data-field-name="${name}"]`;

let b: BrowserPage;
beforeAll(async () => {
  b = await openPage();
});
afterAll(async () => {
  await b?.close();
});
beforeEach(async () => {
  await b.page.reload();
  await b.page.waitForSelector('button.tile');
});

async function openDocument(name: string, bytes: Buffer): Promise<void> {
  await b.page.click('button.tile');
  const chooser = b.page.waitForEvent('filechooser');
  await b.page.click(`${shown} .dropzone button`);
  await (await chooser).setFiles({ name, mimeType: 'application/pdf', buffer: bytes });
  await b.page.waitForSelector(`${shown} .field`);
  // The page's drawing under the controls.
  await b.page.waitForFunction(() => document.querySelector('.pane:not([hidden]) .page canvas') !== null);
}

const focusedName = () => b.page.evaluate(() => document.activeElement?.getAttribute('data-field-name') ?? document.activeElement?.tagName ?? '');

describe('form controls over the page', () => {
  it('draw a read-only field once: the control over it adds nothing to what the page draws', async () => {
    await openDocument('form.pdf', fixture('form.pdf'));
    const control = (await b.page.$(field('Case number')))!;
    expect(await control.evaluate((e) => (e as HTMLInputElement).value)).toBe('C-1042');
    const box = (await control.boundingBox())!;
    // Inside the control's outline, with and without the control.
    const clip = { x: box.x + 2, y: box.y + 2, width: box.width - 4, height: box.height - 4 };
    const withControl = await b.page.screenshot({ clip });
    await control.evaluate((e) => ((e as HTMLElement).style.visibility = 'hidden'));
    const pageAlone = await b.page.screenshot({ clip });
    expect(withControl.equals(pageAlone)).toBe(true);
    // The page does draw it there (what is compared is not an empty box).
    await control.evaluate((e) => ((e as HTMLElement).style.visibility = ''));
    const blank = await b.page.screenshot({ clip: { ...clip, y: clip.y + 60 } });
    expect(pageAlone.equals(blank)).toBe(false);
  });

  it('show a clear focus ring on every kind of control, combo boxes included', async () => {
    await openDocument('form.pdf', fixture('form.pdf'));
    const rings: string[] = [];
    for (const name of ['Full name', 'Address', 'Country', 'Languages', 'Agree', 'Contact']) {
      await b.page.focus(field(name));
      rings.push(await b.page.$eval(field(name), (e) => {
        const s = getComputedStyle(e);
        return `${e.getAttribute('data-field-name')}: ${s.outlineStyle} ${parseFloat(s.outlineWidth) >= 2 ? 'wide' : 'thin'}`;
      }));
    }
    expect(rings).toEqual(['Full name', 'Address', 'Country', 'Languages', 'Agree', 'Contact'].map((n) => `${n}: solid wide`));
  });

  it("goes on with Tab from the page's last radio button, clicked or reached, to the next page's field", async () => {
    const doc = await PDFDocument.create();
    const form = doc.getForm();
    const first = doc.addPage([612, 792]);
    form.createTextField('First').addToPage(first, { x: 50, y: 700, width: 200, height: 20 });
    const choice = form.createRadioGroup('Choice');
    choice.addOptionToPage('a', first, { x: 50, y: 100, width: 14, height: 14 });
    choice.addOptionToPage('b', first, { x: 100, y: 100, width: 14, height: 14 });
    form.createTextField('Second').addToPage(doc.addPage([612, 792]), { x: 50, y: 700, width: 200, height: 20 });
    await openDocument('radios.pdf', Buffer.from(await doc.save()));
    await b.page.waitForSelector(field('Second'));
    const radios = await b.page.$$(field('Choice'));
    await radios[1]!.click();
    expect(await radios[1]!.evaluate((e) => e === document.activeElement && (e as HTMLInputElement).checked)).toBe(true);
    await b.page.keyboard.press('Tab');
    expect(await focusedName()).toBe('Second');
    await b.page.keyboard.press('Shift+Tab');
    await b.page.keyboard.press('Shift+Tab');
    await b.page.keyboard.press('Tab');
    await b.page.keyboard.press('Tab');
    expect(await focusedName()).toBe('Second');
  });

  it('raised no uncaught errors in the page', () => {
    expect(b.messages.filter((m) => m.startsWith('pageerror'))).toEqual([]);
  });
});
