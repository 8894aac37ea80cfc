// The tool as assistive technology and the keyboard meet it, in Chromium: axe-core's WCAG 2.1
// A and AA rules over a document, a form, open dialogs and placed items; the page's text layer;
// and the keyboard alone placing and moving items.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { PDFDocument, PDFHexString, PDFName } from 'pdf-lib';
import { openPage, type BrowserPage } from './harness';

const axePath = resolve(__dirname, '../../node_modules/axe-core/axe.min.js');
const fixture = (name: string) => readFileSync(resolve(__dirname, '../fixtures/pdf', name));

interface Violation {
  id: string;
  impact: string | null;
  nodes: Array<{ target: string[]; failureSummary?: string }>;
}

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

const shown = '.pane:not([hidden])';

async function openDocument(name: string, bytes: Buffer): Promise<void> {
  await b.page.click('button.tile');
  const chooser = b.page.waitForEvent('filechooser');
  await b.page.click(`${shown} .dropzone button`);
  await (await chooser).setFiles({ name, mimeType: 'application/pdf', buffer: bytes });
  await b.page.waitForSelector(`${shown} .page`);
}

/** What axe finds against WCAG 2.1 A and AA in the window as it stands, in short. */
async function violations(): Promise<string[]> {
  await b.page.addScriptTag({ path: axePath });
  const found = await b.page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(c: unknown, o: unknown): Promise<{ violations: Violation[] }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return result.violations;
  });
  return found.flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')} ${n.failureSummary ?? ''}`));
}

const focused = () =>
  b.page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el ? el.getAttribute('aria-label') ?? el.dataset.field ?? el.tagName : '';
  });

const spoken = () => b.page.evaluate(() => Array.from(document.querySelectorAll('[role="status"][aria-live]')).map((r) => r.textContent ?? ''));

describe('axe-core finds nothing', () => {
  it('on the home page and on a document with its text layer', async () => {
    expect(await violations()).toEqual([]);
    await openDocument('items.pdf', fixture('tool/items.pdf'));
    await b.page.waitForSelector(`${shown} .page .textLayer span`);
    expect(await violations()).toEqual([]);
  });

  it('on a form, a dialog open, and items placed', async () => {
    await openDocument('form.pdf', fixture('form.pdf'));
    await b.page.waitForSelector(`${shown} .field`);
    expect(await violations()).toEqual([]);

    // Items: a text typed at the caret, a check mark, a date.
    await b.page.focus(`${shown} .page[data-page="0"]`);
    await b.page.keyboard.press('Enter');
    await b.page.keyboard.type('Jane Doe');
    await b.page.keyboard.press('Enter');
    await b.page.keyboard.press('Escape');
    await b.page.keyboard.press('k');
    await b.page.focus(`${shown} .page[data-page="0"]`);
    await b.page.keyboard.press('Shift+ArrowDown');
    await b.page.keyboard.press('Enter');
    await b.page.waitForSelector(`${shown} .item.mark`);
    expect(await b.page.$$eval(`${shown} [data-item-stop]`, (els) => els.map((e) => e.getAttribute('aria-label')))).toEqual(['Text: Jane Doe', 'Check mark']);
    expect(await violations()).toEqual([]);

    // The typed signature dialog, then the password dialog of an encrypted file in a new tab.
    await b.page.click(`${shown} .typesig`);
    await b.page.waitForSelector(`${shown} .sigpad[role="dialog"]`);
    expect(await violations()).toEqual([]);
  });

  it('on the password dialog, which takes the focus and gives it back', async () => {
    await b.page.click('button.tile');
    const chooser = b.page.waitForEvent('filechooser');
    await b.page.focus(`${shown} .dropzone button`);
    await b.page.click(`${shown} .dropzone button`);
    await (await chooser).setFiles({ name: 'encrypted.pdf', mimeType: 'application/pdf', buffer: fixture('encrypted.pdf') });
    await b.page.waitForSelector(`${shown} .pwdialog[role="dialog"][aria-modal="true"]`);
    expect(await b.page.evaluate(() => document.activeElement?.getAttribute('type'))).toBe('password');
    expect(await violations()).toEqual([]);
    await b.page.keyboard.press('Escape');
    await b.page.waitForSelector(`${shown} .pwdialog`, { state: 'detached' });
    expect(await b.page.evaluate(() => document.activeElement?.textContent)).toBe('Open PDF…');
  });
});

describe('the page read and used without a mouse', () => {
  it('names each page, holds its text in reading order, and copies a selection of it', async () => {
    await openDocument('items.pdf', fixture('tool/items.pdf'));
    await b.page.waitForSelector(`${shown} .page .textLayer span`);
    expect(await b.page.getAttribute(`${shown} .page`, 'aria-label')).toBe('Page 1 of 1');
    expect(await b.page.$$eval(`${shown} .page .textLayer span`, (spans) => spans.map((s) => s.textContent))).toEqual(['Name of the signing party:', 'Signed on']);
    // The text sits over the drawing: the first line's span starts at 72 pt from the left.
    const box = await b.page.$eval(`${shown} .page`, (p) => {
      const span = p.querySelector('.textLayer span')!.getBoundingClientRect();
      const page = p.getBoundingClientRect();
      const scale = page.width / 612;
      return { left: (span.left - page.left) / scale, bottom: (span.bottom - page.top) / scale };
    });
    expect(box.left).toBeCloseTo(72, 0);
    expect(Math.abs(box.bottom - 100)).toBeLessThan(4);
    const selected = await b.page.evaluate(() => {
      const span = document.querySelector('.pane:not([hidden]) .textLayer span')!;
      const range = document.createRange();
      range.selectNodeContents(span);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      return selection.toString();
    });
    expect(selected).toBe('Name of the signing party:');
  });

  it('walks the tab list, the modes and the page, announces the caret, and places and moves a date', async () => {
    await openDocument('items.pdf', fixture('tool/items.pdf'));
    await b.page.waitForSelector(`${shown} .page .textLayer span`);
    expect(await b.page.$$eval('[role="tablist"] [role="tab"]', (ts) => ts.map((t) => [t.getAttribute('aria-label'), t.getAttribute('aria-selected'), (t as HTMLElement).tabIndex]))).toEqual([['items.pdf', 'true', 0]]);
    expect(await b.page.$$eval(`${shown} [role="radiogroup"] [role="radio"]`, (rs) => rs.map((r) => `${r.getAttribute('aria-label')}:${r.getAttribute('aria-checked')}`))).toEqual([
      'Select:false',
      'Text:true',
      'Date:false',
      'Check:false',
      'Cross:false',
      'Dot:false',
    ]);
    // Arrows in the mode group choose the mode.
    await b.page.focus(`${shown} [role="radio"][aria-checked="true"]`);
    await b.page.keyboard.press('ArrowRight');
    expect(await focused()).toBe('Date');
    expect(await b.page.getAttribute(`${shown} [role="radio"][aria-label="Date"]`, 'aria-checked')).toBe('true');

    // Tab from the last control of the sidebar reaches the page, which says where the caret is.
    await b.page.focus(`${shown} .addsig`);
    await b.page.keyboard.press('Tab');
    expect(await focused()).toBe('Page 1 of 1');
    expect(await spoken()).toContain('Page 1, 1 inches from left, 1 from top');
    // Down to the first line's band, then right beside the label.
    await b.page.keyboard.press('ArrowDown');
    await b.page.keyboard.press('ArrowDown');
    await b.page.keyboard.press('ArrowDown');
    await b.page.keyboard.press('Shift+ArrowRight');
    await b.page.keyboard.press('Shift+ArrowRight');
    await b.page.keyboard.press('Shift+ArrowRight');
    await b.page.keyboard.press('Shift+ArrowRight');
    expect(await spoken()).toContain("Page 1, on the line 'Name of the signing party:'");
    await b.page.keyboard.press('Enter');
    await b.page.waitForSelector(`${shown} .item.text`);
    const date = await b.page.$eval(`${shown} .item.text`, (e) => e.getAttribute('aria-label')!);
    expect(date).toMatch(/^Text: .*\d{4}/);
    // The date has the focus: arrows move it, Shift for ten points, Delete removes it.
    expect(await focused()).toBe(date);
    const left = () => b.page.$eval(`${shown} .item.text`, (e) => parseFloat((e as HTMLElement).style.left));
    const before = await left();
    await b.page.keyboard.press('Shift+ArrowRight');
    const scale = await b.page.$eval(`${shown} .page`, (p) => p.getBoundingClientRect().width / 612);
    expect((await left()) - before).toBeCloseTo(10 * scale, 3);
    // Escape goes back to the page; Tab from there reaches the item again.
    await b.page.keyboard.press('Escape');
    expect(await focused()).toBe('Page 1 of 1');
    await b.page.keyboard.press('Tab');
    expect(await focused()).toBe(date);
    await b.page.keyboard.press('Delete');
    await b.page.waitForSelector(`${shown} .item.text`, { state: 'detached' });
    expect(await focused()).toBe('Page 1 of 1');
  });

  it('names form controls by their tool tip or name, with their states, and Tabs through them into the items', async () => {
    await openDocument('form.pdf', fixture('form.pdf'));
    await b.page.waitForSelector(`${shown} .field`);
    const controls = await b.page.$$eval(`${shown} .page[data-page="0"] .field`, (els) =>
      els.map((e) => [e.getAttribute('aria-label'), e.getAttribute('aria-required'), e.getAttribute('aria-readonly') ?? (e as HTMLInputElement).disabled].join('|')),
    );
    expect(controls).toContain('Full name|true|false');
    expect(controls).toContain('Case number|false|true');
    await b.page.focus(`${shown} .page[data-page="0"]`);
    await b.page.keyboard.press('Tab');
    expect(await focused()).toBe('Full name');
    await b.page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe('Page 1 of 2');
  });

  it('is usable at 200 % text size: no control around the pages clips its text, and the sidebar scrolls to its last control', async () => {
    await openDocument('form.pdf', fixture('form.pdf'));
    await b.page.waitForSelector(`${shown} .field`);
    // Twice the size of everything, as the desktop's text scaling makes the web view's text.
    await b.page.evaluate(() => {
      document.documentElement.style.zoom = '2';
    });
    const clipped = await b.page.evaluate(() => {
      const out: string[] = [];
      for (const el of document.querySelectorAll<HTMLElement>('button, [role="tab"], select, input, h3, p, .pct')) {
        if (el.closest('.page') || el.getClientRects().length === 0) continue;
        if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) out.push(`${el.className} "${(el.textContent ?? '').trim()}"`);
      }
      return out;
    });
    expect(clipped).toEqual([]);
    const last = await b.page.$eval(`${shown} .addsig`, (el) => {
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      return r.bottom <= window.innerHeight && r.top >= 0;
    });
    expect(last).toBe(true);
  });

  it("names a field by its tool tip where it has one, by its own name otherwise; the tip under the pointer is the /TU alone", async () => {
    const doc = await PDFDocument.create();
    const page = doc.addPage([400, 300]);
    const form = doc.getForm();
    const tipped = form.createTextField('applicant.name');
    tipped.addToPage(page, { x: 50, y: 200, width: 200, height: 20 });
    // On the widget, as in forms whose field and widget are one object (the reading side sees
    // a widget's own /TU only).
    tipped.acroField.getWidgets()[0]!.dict.set(PDFName.of('TU'), PDFHexString.fromText('Your full name, as in your passport'));
    form.createTextField('Signature date').addToPage(page, { x: 50, y: 150, width: 200, height: 20 });
    const agree = form.createCheckBox('agree');
    agree.addToPage(page, { x: 50, y: 100, width: 12, height: 12 });
    agree.acroField.getWidgets()[0]!.dict.set(PDFName.of('TU'), PDFHexString.fromText('I agree to the terms'));
    await openDocument('tips.pdf', Buffer.from(await doc.save()));
    await b.page.waitForSelector(`${shown} .field`);
    expect(await b.page.$$eval(`${shown} .field`, (els) => els.map((e) => e.getAttribute('aria-label')))).toEqual([
      'Your full name, as in your passport',
      'Signature date',
      'I agree to the terms',
    ]);
    expect(await b.page.$$eval(`${shown} .field`, (els) => els.map((e) => e.getAttribute('title')))).toEqual([
      'Your full name, as in your passport',
      null,
      'I agree to the terms',
    ]);
    expect(await violations()).toEqual([]);
  });
});
