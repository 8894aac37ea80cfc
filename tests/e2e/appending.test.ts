// Saving in the real app appends the items to the opened file: a signed agreement keeps its
// signature, a file with broken structure is rewritten and the toast says so, and a document
// certified against changes asks first through the shell's own question.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFNumber, StandardFonts } from 'pdf-lib';
import { AppSession, Key, acceptSaveDialog, findSaveDialog, waitFor } from './app';
import { answerQuestion, askedQuestion } from './questions';
import { qpdfCheck, words } from '../readback';
import { makeSigner } from '../signed';

const home = mkdtempSync(join(tmpdir(), 'quiverly-appending-'));
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;
const CERTIFIED_QUESTION = 'Saving will show the certification by an unnamed signer, which allows no changes as broken. Save anyway?';

/** One page of text, as a table-kind file; `certify` adds a DocMDP certification with that permission. */
async function agreement(certify?: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.addPage([400, 300]).drawText('Tenant signs below', { x: 30, y: 250, size: 14, font: await doc.embedFont(StandardFonts.Helvetica) });
  if (certify !== undefined) {
    const { context } = doc;
    const params = context.obj({ Type: 'TransformParams', P: PDFNumber.of(certify), V: PDFName.of('1.2') });
    const signature = context.register(context.obj({ Type: 'Sig', Filter: 'Adobe.PPKLite', Reference: [context.obj({ Type: 'SigRef', TransformMethod: 'DocMDP', TransformParams: params })] }));
    doc.catalog.set(PDFName.of('Perms'), context.obj({ DocMDP: signature }));
  }
  return doc.save({ useObjectStreams: false });
}

interface Shown {
  toast: string | null;
  busy: string | null;
}

function shown(app: AppSession): Promise<Shown> {
  return app.execute<Shown>(`${TOOL}
    const toast = tool.querySelector('.toast');
    return { toast: toast ? toast.querySelector('.msg').textContent : null, busy: tool.querySelector('.busy') ? tool.querySelector('.busy').textContent : null };`);
}

async function toastAfterSave(app: AppSession): Promise<string> {
  return waitFor(async () => {
    const s = await shown(app);
    return s.toast !== null && s.busy === null ? s.toast : undefined;
  }, 'the toast after saving', 60_000);
}

/** Opens `file` in the app, clicks into its first page and types `text`. */
async function openAndType(file: string, text: string): Promise<AppSession> {
  const app = await AppSession.launch({ args: [file] });
  await waitFor(() => app.execute<boolean>(`${TOOL} const c = tool && tool.querySelector('.page canvas'); return !!c && c.width > 0`), 'the page to render');
  // The page may be taller than the window at its fitted zoom: its middle is brought into view.
  const at = await app.execute<[number, number]>(`${TOOL} const p = tool.querySelector('.page[data-page="0"]'); p.scrollIntoView({ block: 'center' }); const r = p.getBoundingClientRect(); return [r.left + r.width * 0.2, r.top + r.height * 0.5];`);
  await app.mouse([{ move: at }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
  await waitFor(() => app.execute<boolean>(`${TOOL} const c = tool.querySelector('.item.editing .content'); return !!c && document.activeElement === c;`), 'the editor to take the focus');
  await app.typeText(text);
  return app;
}

/** Presses Ctrl+S until `shownUp` reports what it waits for (the window may not take keys at once). */
async function pressCtrlS<T>(app: AppSession, shownUp: () => Promise<T | undefined>, what: string): Promise<T> {
  return waitFor(async () => {
    // The key action returns only once the page has handled the keys, which is after the modal
    // dialog closes when the save reaches it first: look for it meanwhile.
    void app.keys([Key.Control, 's']).catch(() => {});
    return waitFor(shownUp, what, 3000).catch(() => undefined);
  }, `Ctrl+S to bring ${what}`, 60_000);
}

/**
 * Starts a save with the "Save PDF" button and waits for the page's question; the click is sent
 * once, as keys sent while the question is up would go nowhere.
 */
async function saveUntilAsked(app: AppSession): Promise<string> {
  await app.execute(`${TOOL} [...tool.querySelectorAll('.topbar button')].find((b) => b.textContent === 'Save PDF').click()`);
  return askedQuestion(app, 'saveask', 60_000);
}

afterAll(() => rmSync(home, { recursive: true, force: true }));

describe('a signed agreement', () => {
  let app: AppSession;
  const signer = makeSigner();
  const folder = join(home, 'signed');
  const lease = join(folder, 'Lease.pdf');
  let original: Buffer;

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    original = Buffer.from(signer.sign(await agreement()));
    writeFileSync(lease, original);
    app = await openAndType(lease, 'Agreed');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('is saved as the signed file followed by the items, and its signature still verifies', async () => {
    await pressCtrlS(app, async () => findSaveDialog(), 'the save dialog');
    await acceptSaveDialog();
    expect(await toastAfterSave(app)).toBe('Saved Lease-signed.pdf');
    const saved = readFileSync(join(folder, 'Lease-signed.pdf'));
    expect(saved.subarray(0, original.length).equals(original)).toBe(true);
    expect(qpdfCheck(join(folder, 'Lease-signed.pdf')).status).toBe(0);
    expect(signer.validations(saved)).toEqual(['Signature is Valid.']);
    expect(words(join(folder, 'Lease-signed.pdf'))[0]!.words.map((w) => w.text)).toContain('Agreed');
  });
});

describe('a signed letter whose cross-reference data readers repair', () => {
  let app: AppSession;
  const signer = makeSigner();
  const folder = join(home, 'offset');
  const letter = join(folder, 'Letter.pdf');
  let original: Buffer;

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    // One entry of the table two bytes past its object, then signed by another program: poppler
    // repairs the offset and the signature verifies.
    const text = Buffer.from(await agreement()).toString('latin1');
    const table = text.indexOf('\nxref\n') + 1;
    const entry = [...text.slice(table).matchAll(/(\d{10}) 00000 n/g)][1]!;
    const at = table + entry.index;
    const damaged = text.slice(0, at) + String(Number(entry[1]) + 2).padStart(10, '0') + text.slice(at + 10);
    original = Buffer.from(signer.sign(new Uint8Array(Buffer.from(damaged, 'latin1'))));
    expect(signer.validations(original)).toEqual(['Signature is Valid.']);
    writeFileSync(letter, original);
    app = await openAndType(letter, 'Agreed');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('is appended to, not rewritten, and its signature still verifies', async () => {
    await pressCtrlS(app, async () => findSaveDialog(), 'the save dialog');
    await acceptSaveDialog();
    expect(await toastAfterSave(app)).toBe('Saved Letter-signed.pdf');
    const saved = readFileSync(join(folder, 'Letter-signed.pdf'));
    expect(saved.subarray(0, original.length).equals(original)).toBe(true);
    expect(signer.validations(saved)).toEqual(['Signature is Valid.']);
    expect(words(join(folder, 'Letter-signed.pdf'))[0]!.words.map((w) => w.text)).toEqual(expect.arrayContaining(['Tenant', 'Agreed']));
  });
});

describe('a file whose structure readers repair', () => {
  let app: AppSession;
  const folder = join(home, 'repaired');
  const file = join(folder, 'Scan.pdf');

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    // Bytes inserted after the header move every object away from where the table puts it.
    writeFileSync(file, Buffer.from(Buffer.from(await agreement()).toString('latin1').replace('\n', '\n% moved\n'), 'latin1'));
    app = await openAndType(file, 'Agreed');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('is rewritten whole, and the toast says why', async () => {
    await pressCtrlS(app, async () => findSaveDialog(), 'the save dialog');
    await acceptSaveDialog();
    expect(await toastAfterSave(app)).toBe("Saved Scan-signed.pdf (the file's structure was repaired, so it was rewritten whole).");
    const saved = join(folder, 'Scan-signed.pdf');
    expect(qpdfCheck(saved).status).toBe(0);
    expect(words(saved)[0]!.words.map((w) => w.text)).toEqual(expect.arrayContaining(['Tenant', 'Agreed']));
  });
});

describe('a document certified against changes', () => {
  let app: AppSession;
  const folder = join(home, 'certified');
  const file = join(folder, 'Policy.pdf');
  const saved = join(folder, 'Policy-signed.pdf');
  let original: Buffer;

  beforeAll(async () => {
    mkdirSync(folder, { recursive: true });
    original = Buffer.from(await agreement(1));
    writeFileSync(file, original);
    app = await openAndType(file, 'Agreed');
  });
  afterAll(async () => {
    await app?.close();
  });

  it('asks first; no writes nothing and says nothing', async () => {
    expect(await saveUntilAsked(app)).toBe(CERTIFIED_QUESTION);
    await answerQuestion(app, 'saveask', false);
    await waitFor(async () => (await shown(app)).busy === null, 'the save to end');
    expect(await shown(app)).toEqual({ toast: null, busy: null });
    expect(findSaveDialog()).toBeUndefined();
    expect(existsSync(saved)).toBe(false);
  });

  it('yes goes on to the save dialog and appends the items', async () => {
    expect(await saveUntilAsked(app)).toBe(CERTIFIED_QUESTION);
    await answerQuestion(app, 'saveask', true);
    await acceptSaveDialog();
    expect(await toastAfterSave(app)).toBe('Saved Policy-signed.pdf');
    expect(readFileSync(saved).subarray(0, original.length).equals(original)).toBe(true);
  });
});
