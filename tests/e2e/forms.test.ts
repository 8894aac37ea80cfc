// Filling a form's own fields in the real app, as a user would: click into fields and type,
// Tab between them, tick, choose, undo, save through GTK's dialog; then the saved file is read
// by another program (pypdf) and opened again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, saveWithCtrlS, waitFor } from './app';

const home = mkdtempSync(join(tmpdir(), 'quiverly-forms-'));
const folder = join(home, 'forms');
const opened = join(folder, 'Application.pdf');
const saved = join(folder, 'Application-signed.pdf');

const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;
const FIELD = (name: string) => `tool.querySelector('[data-field-name=${JSON.stringify(name).replace(/'/g, "\\'")}]')`;

interface FieldRead {
  value: string | string[] | null;
  flags: number;
  widgets: Array<{ as: string | null; ap: Record<string, string> }>;
}

function readFields(file: string): { fields: Record<string, FieldRead>; count: number } {
  return JSON.parse(execFileSync('/usr/bin/python3', [join(repoRoot, 'tests/formfields.py'), file], { encoding: 'utf8' }));
}

/** Clicks the middle of a field's control with the mouse. */
async function clickField(app: AppSession, name: string): Promise<void> {
  const box = await app.execute<{ x: number; y: number }>(`${TOOL}
    const el = ${FIELD(name)};
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  await app.mouse([{ move: [box.x, box.y] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
}

function focusedField(app: AppSession): Promise<string | null> {
  return app.execute<string | null>(`return document.activeElement ? document.activeElement.getAttribute('data-field-name') : null`);
}

function controlValue(app: AppSession, name: string): Promise<string | boolean | string[]> {
  return app.execute(`${TOOL}
    const el = ${FIELD(name)};
    if (el.type === 'checkbox') return el.checked;
    if (el.multiple) return [...el.selectedOptions].map((o) => o.value);
    return el.value;`);
}

function dirty(app: AppSession): Promise<boolean> {
  return app.execute<boolean>(`return !!document.querySelector('.tabbar .tab.active .dot')`);
}

describe('filling the form in the real window', () => {
  let app: AppSession;

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    copyFileSync(join(repoRoot, 'tests/fixtures/pdf/form.pdf'), opened);
    app = await AppSession.launch({ args: [opened] });
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!(tool && tool.querySelectorAll('.page[data-page="0"] [data-field-name]').length >= 10)`), 'the fields of page 1');
  });

  afterAll(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('clicking a field in text mode focuses it and places no item; typing and Tab fill the fields in order', async () => {
    await clickField(app, 'Full name');
    await waitFor(async () => (await focusedField(app)) === 'Full name', 'the field to take the focus');
    expect(await app.execute<number>(`${TOOL} return tool.querySelectorAll('.overlay .item').length`)).toBe(0);
    await app.typeText('Jan Kowalski');
    await app.keys([Key.Tab]);
    await waitFor(async () => (await focusedField(app)) === 'Address', 'Tab to reach the address');
    expect(await dirty(app)).toBe(true);
    await app.typeText('Long Street 12');
    // The read-only case number is skipped.
    await app.keys([Key.Tab]);
    await waitFor(async () => (await focusedField(app)) === 'Postcode', 'Tab to reach the postcode');
    // The comb holds five characters at most.
    await app.typeText('1234567');
    await app.keys([Key.Shift, Key.Tab]);
    await waitFor(async () => (await focusedField(app)) === 'Address', 'Shift+Tab to go back');
    expect(await controlValue(app, 'Postcode')).toBe('12345');
    expect(await controlValue(app, 'Full name')).toBe('Jan Kowalski');
    expect(await controlValue(app, 'Address')).toBe('Long Street 12');
  });

  it('Escape leaves a field as it was before the visit', async () => {
    await clickField(app, 'Amount');
    await waitFor(async () => (await focusedField(app)) === 'Amount', 'the amount to take the focus');
    await app.typeText('999');
    await app.keys([Key.Escape]);
    await waitFor(async () => (await focusedField(app)) !== 'Amount', 'the field to let go');
    expect(await controlValue(app, 'Amount')).toBe('');
    // The read-only case number can't be changed.
    expect(await app.execute<boolean>(`${TOOL} return ${FIELD('Case number')}.readOnly`)).toBe(true);
  });

  it('ticks, picks a radio option, chooses by typing and by mouse, and undoes one change', async () => {
    await clickField(app, 'Agree');
    await waitFor(async () => (await controlValue(app, 'Agree')) === true, 'the check box to tick');
    await clickField(app, 'Contact');
    await waitFor(async () => (await controlValue(app, 'Contact')) === true, 'by phone to be chosen');
    // The second radio of the group: by mail.
    const second = await app.execute<{ x: number; y: number }>(`${TOOL}
      const r = tool.querySelectorAll('[data-field-name="Contact"]')[1].getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    await app.mouse([{ move: [second.x, second.y] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
    const radios = () => app.execute<boolean[]>(`${TOOL} return [...tool.querySelectorAll('[data-field-name="Contact"]')].map((r) => r.checked)`);
    await waitFor(async () => JSON.stringify(await radios()) === '[false,true]', 'by mail to replace by phone');
    // Tab from the page's last radio, just clicked, goes on to the next field.
    await app.keys([Key.Tab]);
    await waitFor(async () => (await focusedField(app)) === 'City', 'Tab from the last radio to reach the city');
    // Undo brings by phone back: one step for the one change.
    await app.execute(`${TOOL} [...tool.querySelectorAll('.topbar button')].find((b) => b.textContent === 'Undo').click()`);
    await waitFor(async () => JSON.stringify(await radios()) === '[true,false]', 'undo to restore by phone');

    // The combo box by typing: the first letter picks the option.
    await clickField(app, 'Country');
    await app.execute(`${TOOL} ${FIELD('Country')}.focus()`);
    await app.typeText('G');
    await waitFor(async () => (await controlValue(app, 'Country')) === 'Germany', 'typing to choose Germany');
    // The list box by mouse: a click on an option.
    const option = await app.execute<{ x: number; y: number }>(`${TOOL}
      const o = [...${FIELD('Languages')}.options].find((x) => x.value === 'Polish');
      const r = o.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    await app.mouse([{ move: [option.x, option.y] }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
    await waitFor(async () => JSON.stringify(await controlValue(app, 'Languages')) === '["Polish"]', 'a click to choose Polish');
  });

  it('saves the values into the fields, which another reader sees; the fields stay fields', async () => {
    await saveWithCtrlS(app);
    await waitFor(async () => existsSync(saved) && !(await dirty(app)), 'the save to be written');
    const before = readFields(opened);
    const { fields, count } = readFields(saved);
    expect(count).toBe(before.count);
    expect(fields['Full name']?.value).toBe('Jan Kowalski');
    expect(fields.Address?.value).toBe('Long Street 12');
    expect(fields.Postcode?.value).toBe('12345');
    expect(fields.Amount?.value ?? '').toBe('');
    expect(fields.Country?.value).toBe('Germany');
    expect(fields.Languages?.value).toBe('Polish');
    expect(fields.Agree?.value).toBe('/Yes');
    expect(fields.Agree?.widgets[0]?.as).toBe('/Yes');
    expect(fields.Contact?.value).toBe('/by_phone');
    expect(fields.Contact?.widgets.map((w) => w.as)).toEqual(['/by_phone', '/Off']);
    expect(fields['Case number']).toEqual(before.fields['Case number']);
    for (const [name, f] of Object.entries(before.fields)) expect(fields[name]?.flags, name).toBe(f.flags);
    const drawn = execFileSync('mutool', ['draw', '-q', '-F', 'txt', '-o', '-', saved, '1'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    for (const text of ['Jan Kowalski', 'Long Street 12', 'Germany', 'C-1042']) expect(drawn).toContain(text);
  });

  it('reopening the saved file shows the saved values; a date stamps a field, a signature lands over one', async () => {
    const again = await AppSession.launch({ args: [saved] });
    try {
      await waitFor(() => again.execute<boolean>(`${TOOL} return !!(tool && tool.querySelectorAll('.page[data-page="0"] [data-field-name]').length >= 10)`), 'the fields of the saved file');
      expect(await controlValue(again, 'Full name')).toBe('Jan Kowalski');
      expect(await controlValue(again, 'Postcode')).toBe('12345');
      expect(await controlValue(again, 'Agree')).toBe(true);
      expect(await controlValue(again, 'Country')).toBe('Germany');
      expect(await again.execute<boolean[]>(`${TOOL} return [...tool.querySelectorAll('[data-field-name="Contact"]')].map((r) => r.checked)`)).toEqual([true, false]);
      expect(await dirty(again)).toBe(false);

      // Date mode: a click on a text field stamps the date into it, and the mode goes back to select.
      await again.keys(['d']);
      await clickField(again, 'Amount');
      await waitFor(async () => /\d/.test(String(await controlValue(again, 'Amount'))), 'the date in the amount field');
      expect(await again.execute<number>(`${TOOL} return tool.querySelectorAll('.overlay .item').length`)).toBe(0);
      expect(await again.execute<boolean>(`${TOOL} return [...tool.querySelectorAll('.modes button')].find((b) => b.classList.contains('active')).textContent.startsWith('Select')`)).toBe(true);

      // A signature armed: a click on a field places it there, over the field, and the field stays as it was.
      await again.execute(`${TOOL}
        const c = document.createElement('canvas'); c.width = 60; c.height = 20;
        c.getContext('2d').fillRect(0, 0, 60, 20);
        tool.quiverlyTool.setMode({ kind: 'image', sig: { id: 'sig', src: c.toDataURL('image/png'), w: 60, h: 20 } });`);
      await clickField(again, 'Full name');
      await waitFor(() => again.execute<boolean>(`${TOOL} return tool.querySelectorAll('.page[data-page="0"] .overlay .item.image').length === 1`), 'the signature on the field');
      expect(await controlValue(again, 'Full name')).toBe('Jan Kowalski');
      expect(await focusedField(again)).not.toBe('Full name');
    } finally {
      await again.close();
    }
  });
});

describe('filling a landscape form (a page turned by 90, its widgets turned with it)', () => {
  const landscape = join(folder, 'Landscape.pdf');
  const landscapeSaved = join(folder, 'Landscape-signed.pdf');
  let app: AppSession;

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    copyFileSync(join(repoRoot, 'tests/fixtures/pdf/rotated-form.pdf'), landscape);
    app = await AppSession.launch({ args: [landscape] });
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!(tool && tool.querySelectorAll('.page[data-page="0"] [data-field-name]').length >= 7)`), 'the fields of the landscape page');
  });

  afterAll(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('shows each control over its widget as the page is shown, and saves text that reads upright there', async () => {
    // Boxes relative to the page as shown, in points: make-form's layout, a point larger all round for the border.
    const boxes = await app.execute<Record<string, [number, number, number, number]>>(`${TOOL}
      const page = tool.querySelector('.page[data-page="0"]').getBoundingClientRect();
      const k = page.width / 792;
      const out = { page: [0, 0, page.width / k, page.height / k] };
      for (const name of ['Name', 'Notes', 'Country code']) {
        const r = tool.querySelector('[data-field-name="' + name + '"]').getBoundingClientRect();
        out[name] = [(r.left - page.left) / k, (r.top - page.top) / k, r.width / k, r.height / k];
      }
      return out;`);
    expect(boxes.page![2]).toBeCloseTo(792, 0);
    expect(boxes.page![3]).toBeCloseTo(612, 0);
    const expected: Record<string, [number, number, number, number]> = { Name: [159.5, 99.5, 251, 21], Notes: [159.5, 139.5, 251, 61], 'Country code': [159.5, 259.5, 121, 21] };
    for (const [name, box] of Object.entries(expected)) box.forEach((v, i) => expect(Math.abs(boxes[name]![i]! - v), `${name} ${i}`).toBeLessThan(1.5));

    await clickField(app, 'Name');
    await waitFor(async () => (await focusedField(app)) === 'Name', 'the name to take the focus');
    await app.typeText('Jan Kowalski');
    await clickField(app, 'Country code');
    await app.execute(`${TOOL} ${FIELD('Country code')}.focus()`);
    await app.typeText('G');
    await waitFor(async () => (await controlValue(app, 'Country code')) === 'DE', 'typing to choose Germany');

    await saveWithCtrlS(app);
    await waitFor(async () => existsSync(landscapeSaved) && !(await dirty(app)), 'the save to be written');
    const { fields } = readFields(landscapeSaved);
    expect(fields.Name?.value).toBe('Jan Kowalski');
    expect(fields['Country code']?.value).toBe('DE');
    // poppler's words on the page as shown: upright and inside their boxes.
    const html = execFileSync('pdftotext', ['-bbox', landscapeSaved, '-'], { encoding: 'utf8' });
    const word = (text: string) => {
      const m = new RegExp(`<word xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="([\\d.]+)" yMax="([\\d.]+)">${text}</word>`).exec(html);
      return m ? m.slice(1).map(Number) : null;
    };
    for (const [text, [l, t, w, h]] of [['Kowalski', expected.Name!], ['Germany', expected['Country code']!]] as const) {
      const [x0, y0, x1, y1] = word(text) ?? [];
      expect(x1! - x0!, text).toBeGreaterThan(y1! - y0!);
      expect(x0! >= l && x1! <= l + w && y0! >= t && y1! <= t + h, `${text} at ${x0} ${y0} ${x1} ${y1}`).toBe(true);
    }
  });
});
