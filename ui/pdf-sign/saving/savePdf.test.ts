// The save command on a real tool state, with the build and the host's save dialog faked.
import { describe, expect, it, vi } from 'vitest';
import { ToolController, type Press, type ToolServices } from '../controller';
import type { LoadedDocument } from '../document/document';
import type { OverlayItem, TextItem } from '../types';
import { SaveDeclinedError, type BuildResult } from './buildSignedPdf';
import { createSavePdf, type SavingServices } from './savePdf';
import type { FileRecord } from '../toolProps';
import { stubServices } from '../../../tests/toolServices';

const services: ToolServices = stubServices({
  readHostFile: async () => {
    throw 'unused';
  },
});

/** A primary-button press on the page, in the tool's text mode a new text item. */
const click: Press = { button: 0, clientX: 0, clientY: 0, preventDefault() {}, stopPropagation() {} };

/** The window's focus as the test drives it: what losing it does (an editor commits). */
function fakePointer() {
  const pointer = {
    focusHolder: null as null | (() => void),
    follow() {},
    releaseFocus() {
      const holder = pointer.focusHolder;
      pointer.focusHolder = null;
      holder?.();
    },
  };
  return pointer;
}

function textItem(id: string, text = 'hi'): TextItem {
  return { id, page: 0, kind: 'text', x: 10, y: 20, text, font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 11, color: '#000000' };
}

/** `path` null: a document from a drop or the page's own picker. */
async function openTool(name = 'Lease.PDF', path: string | null = '/home/ann/Documents/Lease.PDF', pointer = fakePointer()): Promise<ToolController> {
  const tool = new ToolController(services, () => ({ onTitle: () => {}, onDirty: () => {}, onOpenInNewTab: () => {} }), () => 1200, {}, pointer);
  await tool.openDocument({ name, bytes: new Uint8Array([1, 2, 3]), ...(path ? { path } : {}) });
  tool.changeItems([textItem('a')]);
  return tool;
}

function saving(overrides: Partial<SavingServices> = {}) {
  const built: Array<{ document: LoadedDocument; items: readonly OverlayItem[] }> = [];
  const written: Array<{ bytes: Uint8Array; name: string; path: string | undefined }> = [];
  const result: BuildResult = { bytes: new Uint8Array([37, 80, 68, 70]), flattened: false };
  const s: SavingServices = {
    build: vi.fn(async (document, items) => {
      built.push({ document, items });
      return result;
    }),
    savePdfFile: vi.fn(async (bytes, name, path) => {
      written.push({ bytes, name, path });
      return `/home/ann/Documents/${name}`;
    }),
    ...overrides,
  };
  return { savePdf: createSavePdf(s), built, written };
}

describe('savePdf', () => {
  it('keeps a document shown as it was signed unchanged: no items, and a copy of its very bytes', async () => {
    const tool = new ToolController(services, () => ({ onTitle: () => {}, onDirty: () => {}, onOpenInNewTab: () => {} }), () => 1200, {}, fakePointer());
    await tool.openDocument({ name: 'Lease.pdf (as signed by Ann)', bytes: new Uint8Array([7, 8, 9]), readOnly: true });
    tool.changeItems([textItem('a')]);
    tool.pressBlankPage(click, 0, 10, 10);
    expect(tool.state.items).toEqual([]);
    const { savePdf, built, written } = saving();
    await savePdf(tool);
    expect(built).toEqual([]);
    expect(written).toEqual([{ bytes: new Uint8Array([7, 8, 9]), name: 'Lease.pdf (as signed by Ann).pdf', path: undefined }]);
  });

  it('does nothing without a document', async () => {
    const tool = new ToolController(services, () => ({ onTitle: () => {}, onDirty: () => {}, onOpenInNewTab: () => {} }), () => 1200);
    const { savePdf, built } = saving();
    await savePdf(tool);
    expect(built).toEqual([]);
    expect(tool.state.busy).toBe('');
  });

  it('saves the opened bytes with the items under the suggested name in the document folder, then clears dirty', async () => {
    const tool = await openTool();
    const busy: string[] = [];
    tool.subscribe(() => busy.push(tool.state.busy));
    const { savePdf, built, written } = saving();
    await savePdf(tool);
    expect(built).toHaveLength(1);
    expect([...(built[0]!.document as FileRecord).bytes]).toEqual([1, 2, 3]);
    expect(built[0]!.items).toBe(tool.state.items);
    expect(written).toEqual([{ bytes: new Uint8Array([37, 80, 68, 70]), name: 'Lease-signed.pdf', path: '/home/ann/Documents/Lease.PDF' }]);
    expect(tool.state.dirty).toBe(false);
    expect(tool.state.toast).toEqual({ msg: 'Saved Lease-signed.pdf', error: false, path: '/home/ann/Documents/Lease-signed.pdf' });
    expect(busy[0]).toBe('Saving…');
    expect(tool.state.busy).toBe('');
  });

  it('offers a document without a path under its bare suggested name', async () => {
    const tool = await openTool('notes.pdf.pdf', null);
    const { savePdf, written } = saving({ savePdfFile: async (_bytes, name, path) => (written.push({ bytes: _bytes, name, path }), name) });
    await savePdf(tool);
    expect(written[0]).toMatchObject({ name: 'notes.pdf-signed.pdf', path: undefined });
    expect(tool.state.toast).toEqual({ msg: 'Saved notes.pdf-signed.pdf', error: false, path: 'notes.pdf-signed.pdf' });
  });

  it('shows nothing and leaves dirty as it was when the dialog is cancelled', async () => {
    const tool = await openTool();
    const { savePdf } = saving({ savePdfFile: async () => null });
    await savePdf(tool);
    expect(tool.state.toast).toBeNull();
    expect(tool.state.dirty).toBe(true);
    expect(tool.state.busy).toBe('');
  });

  it.each([
    [{ encrypted: true, reason: 'This PDF is encrypted and cannot be edited.' }, 'Saved. This PDF is protected, so the pages were saved as images.'],
    [{ encrypted: false, reason: 'Invalid object ref: 12 0 R.' }, "Saved as page images: this PDF couldn't be edited directly (Invalid object ref: 12 0 R)."],
  ])('tells what happened when the pages were saved as images (%o)', async (because, message) => {
    const tool = await openTool();
    const { savePdf } = saving({ build: async () => ({ bytes: new Uint8Array([1]), flattened: true, flattenedBecause: because }) });
    await savePdf(tool);
    expect(tool.state.toast).toEqual({ msg: message, error: false, path: '/home/ann/Documents/Lease-signed.pdf' });
    expect(tool.state.dirty).toBe(false);
  });

  it('says so when a file with broken structure was rewritten whole', async () => {
    const tool = await openTool();
    const { savePdf } = saving({ build: async () => ({ bytes: new Uint8Array([1]), flattened: false, rewritten: true }) });
    await savePdf(tool);
    expect(tool.state.toast).toEqual({
      msg: "Saved Lease-signed.pdf (the file's structure was repaired, so it was rewritten whole).",
      error: false,
      path: '/home/ann/Documents/Lease-signed.pdf',
    });
  });

  it('writes nothing and says nothing when the certification question is answered no', async () => {
    const tool = await openTool();
    const { savePdf, written } = saving({ build: async () => Promise.reject(new SaveDeclinedError()) });
    await savePdf(tool);
    expect(written).toEqual([]);
    expect(tool.state.toast).toBeNull();
    expect(tool.state.dirty).toBe(true);
    expect(tool.state.busy).toBe('');
  });

  it.each([
    [[3], ' An image on page 3 was too large to include, so that page lacks it.'],
    [[1, 4, 7], ' Images on pages 1, 4 and 7 were too large to include, so those pages lack them.'],
  ])('says which pages lost an image too large to render (%o), never as a plain success', async (pages, lost) => {
    const tool = await openTool();
    const { savePdf } = saving({
      build: async () => ({ bytes: new Uint8Array([1]), flattened: true, flattenedBecause: { encrypted: true, reason: '' }, pagesMissingImages: pages }),
    });
    await savePdf(tool);
    expect(tool.state.toast).toEqual({ msg: `Saved. This PDF is protected, so the pages were saved as images.${lost}`, error: true, path: '/home/ann/Documents/Lease-signed.pdf' });
  });

  it.each([
    ['a build failure', { build: async () => Promise.reject(new Error('"Łukasz" has letters the font Helvetica (built-in) can\'t show. Pick an installed font for it.')) }, 'Save failed: "Łukasz" has letters the font Helvetica (built-in) can\'t show. Pick an installed font for it.'],
    ['a failed write, as the host reports it (plain text)', { savePdfFile: async () => Promise.reject('Permission denied: /home/ann/Documents/Lease-signed.pdf') }, 'Save failed: Permission denied: /home/ann/Documents/Lease-signed.pdf'],
  ])('reports %s as an error and keeps dirty', async (_what, overrides: Partial<SavingServices>, message) => {
    const tool = await openTool();
    const { savePdf } = saving(overrides);
    await savePdf(tool);
    expect(tool.state.toast).toEqual({ msg: message, error: true });
    expect(tool.state.dirty).toBe(true);
    expect(tool.state.busy).toBe('');
  });

  it('commits the text being typed before it reads the items, with nothing to wait for', async () => {
    const pointer = fakePointer();
    const tool = await openTool(undefined, undefined, pointer);
    tool.pressBlankPage(click, 0, 100, 120);
    const typed = tool.state.items[1]!;
    expect(tool.state.editing).toBe(typed.id);
    // The editor holds the focus with what was typed; losing the focus commits it.
    pointer.focusHolder = () => tool.commitText(typed, 'typed just before saving');
    const { savePdf, built } = saving();
    await savePdf(tool);
    expect(built[0]!.items.map((i) => (i.kind === 'text' ? i.text : i.id))).toEqual(['hi', 'typed just before saving']);
    expect(tool.state.editing).toBeNull();
    expect(tool.state.dirty).toBe(false);
  });

  it('commits an edit whose editor never took the focus as it stands: an empty new item is not saved', async () => {
    const tool = await openTool();
    tool.pressBlankPage(click, 0, 100, 120);
    expect(tool.state.items).toHaveLength(2);
    const { savePdf, built } = saving();
    await savePdf(tool);
    expect(built[0]!.items.map((i) => i.id)).toEqual(['a']);
    expect(tool.state.editing).toBeNull();
  });

  it('keeps dirty when the items changed while the file was being written', async () => {
    const tool = await openTool();
    let finishWrite!: (path: string) => void;
    const { savePdf } = saving({ savePdfFile: () => new Promise((r) => (finishWrite = r)) });
    const saved = savePdf(tool);
    await vi.waitFor(() => expect(finishWrite).toBeDefined());
    tool.changeItems((items) => [...items, textItem('late')]);
    finishWrite('/home/ann/Documents/Lease-signed.pdf');
    await saved;
    expect(tool.state.toast?.msg).toBe('Saved Lease-signed.pdf');
    expect(tool.state.dirty).toBe(true);
  });
});
