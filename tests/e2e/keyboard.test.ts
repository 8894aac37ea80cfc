// The whole job with the keyboard alone, in the real window: no pointer action at all. A form
// opened from the command line is filled (two fields and a box), a date is placed on a line of
// page 2 with the placement caret, a typed signature is made and placed, moved with the arrows,
// and the file saved; poppler and pypdf then read everything back where it was placed.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, saveWithCtrlS, waitFor } from './app';
import { words } from '../readback';

const home = mkdtempSync(join(tmpdir(), 'quiverly-keyboard-'));
const opened = join(home, 'Application.pdf');
const saved = join(home, 'Application-signed.pdf');

// WebDriver's codes for the keys this test needs beyond the shared ones.
const Arrow = { Left: '\uE012', Up: '\uE013', Right: '\uE014', Down: '\uE015' } as const;
const PageDown = '\uE00F';
const Space = '\uE00D';

const ACTIVE = `const a = document.activeElement;`;

/** What has the focus: a field's name, an element's accessible name or its class. */
function focused(app: AppSession): Promise<string> {
  return app.execute<string>(`${ACTIVE} return a ? (a.getAttribute('data-field-name') || a.getAttribute('aria-label') || a.className || a.tagName) : '';`);
}

/** Presses Tab (or Shift+Tab) until `want` has the focus; fails after `limit` presses. */
async function tabTo(app: AppSession, want: (name: string) => boolean, back = false, limit = 40): Promise<string> {
  for (let i = 0; i < limit; i++) {
    const now = await focused(app);
    if (want(now)) return now;
    await app.keys(back ? [Key.Shift, Key.Tab] : [Key.Tab]);
  }
  throw new Error(`Tab never reached the element wanted; last: ${await focused(app)}`);
}

function spoken(app: AppSession): Promise<string> {
  return app.execute<string>(`return Array.from(document.querySelectorAll('.pane:not([hidden]) [role="status"][aria-live]')).map((r) => r.textContent).join(' | ')`);
}

function readFields(file: string): Record<string, { value: string | string[] | null }> {
  return JSON.parse(execFileSync('/usr/bin/python3', [join(repoRoot, 'tests/formfields.py'), file], { encoding: 'utf8' })).fields;
}

describe('keyboard only, in the real window', () => {
  let app: AppSession;

  beforeAll(async () => {
    mkdirSync(home, { recursive: true });
    copyFileSync(join(repoRoot, 'tests/fixtures/pdf/form.pdf'), opened);
    app = await AppSession.launch({ args: [opened] });
    await waitFor(
      () => app.execute<boolean>(`return document.querySelectorAll('.pane:not([hidden]) .page[data-page="0"] [data-field-name]').length >= 10`),
      'the fields of page 1',
    );
  });

  afterAll(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('fills, places a date at the caret, places and moves a typed signature, and saves them where placed', async () => {
    // Tab from the start of the window passes the tab bar, the toolbar and the sidebar to page 1.
    expect(await tabTo(app, (n) => n === 'Page 1 of 2')).toBe('Page 1 of 2');
    await app.keys([Key.Tab]);
    expect(await focused(app)).toBe('Full name');
    await app.typeText('Jane Doe');
    await app.keys([Key.Tab]);
    expect(await focused(app)).toBe('Address');
    await app.typeText('1 Main Street');
    await tabTo(app, (n) => n === 'Agree');
    await app.keys([Space]);
    await waitFor(() => app.execute<boolean>(`${ACTIVE} return a.checked === true`), 'the box to be ticked');

    // Back to the page, then the date mode and the caret onto the "Place of signing" line.
    await tabTo(app, (n) => n === 'Page 1 of 2', true);
    await app.keys(['d']);
    await app.keys([PageDown]);
    expect(await focused(app)).toBe('Page 2 of 2');
    await app.keys([Arrow.Down]);
    await app.keys([Arrow.Down]);
    for (let i = 0; i < 10; i++) await app.keys([Key.Shift, Arrow.Right]);
    await waitFor(async () => (await spoken(app)).includes("Page 2, on the line 'Place of signing'"), 'the caret to say its line');
    await app.keys([Key.Enter]);
    const date = await waitFor(() => app.execute<string | null>(`${ACTIVE} return a && a.matches('.item.text') ? a.getAttribute('aria-label') : null`), 'the date to take the focus');
    const dateText = date.replace(/^Text: /, '');

    // A typed signature: from the page back to the sidebar's "Type", a name, Enter.
    await app.keys([Key.Escape]);
    await tabTo(app, (n) => n.includes('typesig'), true);
    await app.keys([Key.Enter]);
    await waitFor(() => app.execute<boolean>(`${ACTIVE} return !!a.closest('.sigpad')`), 'the signature dialog to take the focus');
    await app.typeText('Jane Doe');
    await app.keys([Key.Enter]);
    await waitFor(async () => (await focused(app)).includes('typesig'), 'the focus back on "Type"');
    // Armed: Tab on to the page, where the caret still is; lower it an inch and place.
    await tabTo(app, (n) => n === 'Page 2 of 2');
    for (let i = 0; i < 2; i++) await app.keys([Key.Shift, Arrow.Down]);
    await app.keys([Key.Enter]);
    await waitFor(async () => (await focused(app)) === 'Signature (typed: Jane Doe)', 'the signature to take the focus');
    const at = () => app.execute<{ x: number; y: number; w: number; h: number }>(`${ACTIVE} const s = a.closest('.page').getBoundingClientRect().width / 612;
      return { x: parseFloat(a.style.left) / s, y: parseFloat(a.style.top) / s, w: parseFloat(a.style.width) / s, h: parseFloat(a.style.height) / s };`);
    const before = await at();
    for (let i = 0; i < 3; i++) await app.keys([Key.Shift, Arrow.Right]);
    await app.keys([Arrow.Down]);
    const after = await at();
    expect(after.x - before.x).toBeCloseTo(30, 3);
    expect(after.y - before.y).toBeCloseTo(1, 3);

    await saveWithCtrlS(app);
    await waitFor(async () => existsSync(saved) && (await spoken(app)).includes('Saved Application-signed.pdf'), 'the save to be said');

    const fields = readFields(saved);
    expect(fields['Full name']?.value).toBe('Jane Doe');
    expect(fields['Address']?.value).toBe('1 Main Street');
    expect(fields['Agree']?.value).toBe('/Yes');
    const page2 = words(saved)[1]!.words;
    // The date on the "Place of signing" line, starting at the caret (6 inches from the left).
    const first = dateText.split(' ')[0]!;
    const dateWord = page2.find((w) => w.text === first && w.xMin > 400);
    expect(dateWord, JSON.stringify(page2)).toBeDefined();
    expect(dateWord!.xMin).toBeCloseTo(432, 0);
    const place = page2.find((w) => w.text === 'Place')!;
    expect(Math.abs(dateWord!.yMax - place.yMax)).toBeLessThan(3);
    // The typed name, drawn as text in its handwriting face, in the box the arrows left it in
    // (poppler's word boxes follow the face's own ascent, so only the middle is compared).
    const jane = page2.find((w) => w.text === 'Jane');
    expect(jane, JSON.stringify(page2)).toBeDefined();
    const middle = { x: (jane!.xMin + jane!.xMax) / 2, y: (jane!.yMin + jane!.yMax) / 2 };
    expect(middle.x).toBeGreaterThan(after.x);
    expect(middle.x).toBeLessThan(after.x + after.w);
    expect(middle.y).toBeGreaterThan(after.y);
    expect(middle.y).toBeLessThan(after.y + after.h);
    // Below the date's line by the inch the caret went down.
    expect(after.y).toBeGreaterThan(place.yMax + 20);
  });
});
