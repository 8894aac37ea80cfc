import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToolController, type ToolCallbacks, type ToolFeatures, type ToolServices } from './controller';
import type { ByteSource, PdfDocument, PdfPage } from './engine/engine';
import type { FileRecord } from './toolProps';
import { PAGE_BATCH } from './document/pageLoader';
import type { SignatureEntry, TextItem } from './types';
import type { Mode } from './document/document';

class WrongPassword extends Error {}

interface FakeOptions {
  /** The password the file needs; undefined for none. */
  password?: string;
  /** A load failure that is not about the password. */
  broken?: string;
  pages?: number;
  pageWidth?: number;
  /** Each page's size by page number, in place of the one width for all. */
  pageSizes?: Record<number, { width: number; height: number }>;
  /** Answers to the password prompt, in order; null is a cancel. */
  answers?: Array<string | null>;
  /** Fails the read of a start-up path with this text. */
  readFailure?: string;
  /** Hands out page handles in place of the immediate ones. */
  pageAt?: (n: number) => Promise<PdfPage>;
}

function fakes(options: FakeOptions = {}) {
  const prompts: string[] = [];
  const loads: Array<{ bytes: Uint8Array; password: string | undefined }> = [];
  const destroyed: PdfDocument[] = [];
  const answers = [...(options.answers ?? [])];
  const services: ToolServices = {
    readHostFile: vi.fn(async (path: string) => {
      if (options.readFailure) throw options.readFailure;
      return { name: path.split('/').pop()!, bytes: new Uint8Array([1, 2, 3]), path };
    }),
    openFileDialog: vi.fn(async () => null),
    listInstalledFonts: vi.fn(async () => ['Arial', 'Georgia']),
    revealInFolder: vi.fn(async () => {}),
    loadDocument: vi.fn(async (bytes: Uint8Array, password?: string) => {
      loads.push({ bytes, password });
      bytes.fill(0); // the engine may take the buffer over
      if (options.broken) throw new Error(options.broken);
      if (options.password !== undefined && password !== options.password) throw new WrongPassword();
      const count = options.pages ?? 2;
      const pdf: PdfDocument = {
        pageCount: count,
        pageAt: options.pageAt ?? (async (n: number) => ({ pageNumber: n }) as PdfPage),
        destroy: async () => {
          destroyed.push(pdf);
        },
      };
      return pdf;
    }),
    isPasswordError: (failure) => failure instanceof WrongPassword,
    pageWidth: () => options.pageWidth ?? 612,
    pageSize: (page: PdfPage) => options.pageSizes?.[page.pageNumber] ?? { width: options.pageWidth ?? 612, height: 792 },
  };
  const calls: Array<[string, unknown]> = [];
  const callbacks: ToolCallbacks = {
    onTitle: (title) => calls.push(['title', title]),
    onDirty: (dirty) => calls.push(['dirty', dirty]),
    onOpenInNewTab: (file) => calls.push(['newTab', file.name]),
  };
  /** Answers the tool's password dialog each time it opens, as a user would: the next answer, or Cancel. */
  const answerPrompts = (tool: ToolController) => {
    let open: string | null = null;
    tool.subscribe(() => {
      const question = tool.state.passwordPrompt;
      if (question === open) return;
      open = question;
      if (question === null) return;
      prompts.push(question);
      queueMicrotask(() => tool.answerPassword(answers.length ? answers.shift()! : null));
    });
  };
  return { services, callbacks, prompts, loads, destroyed, calls, answerPrompts };
}

function makeTool(options: FakeOptions = {}, areaWidth: () => number | undefined = () => 1200, features: ToolFeatures = {}) {
  const f = fakes(options);
  const tool = new ToolController(f.services, () => f.callbacks, areaWidth, features);
  f.answerPrompts(tool);
  return { tool, ...f };
}

/** Page handles that arrive when the test says so. */
function heldPages() {
  const held = new Map<number, { resolve: (page: PdfPage) => void; reject: (failure: unknown) => void }>();
  const pageAt = (n: number) =>
    new Promise<PdfPage>((resolve, reject) => {
      held.set(n, { resolve, reject });
    });
  const arrive = (n: number) => held.get(n)!.resolve({ pageNumber: n } as PdfPage);
  const fail = (n: number, failure: unknown) => held.get(n)!.reject(failure);
  return { pageAt, arrive, fail, requested: () => [...held.keys()] };
}

/** Waits for an open to show its first page. */
async function shown(tool: ToolController): Promise<void> {
  await vi.waitFor(() => expect(tool.state.document).not.toBeNull());
}

const pageNumbers = (tool: ToolController) => tool.state.document?.pages.map((p) => p.pageNumber);

const file = (name = 'report.pdf'): FileRecord => ({ name, bytes: new Uint8Array([7, 8, 9]) });

function textItem(id: string, x = 100, y = 200): TextItem {
  return { id, page: 0, kind: 'text', x, y, text: 'hi', font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 11, color: '#000000' };
}

const key = (k: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

describe('opening a document', () => {
  it('loads a copy of the bytes, fetches every page, fits the zoom and reports the title', async () => {
    const { tool, loads, calls } = makeTool({ pages: 3 });
    await tool.start(undefined);
    const record = file();
    await tool.openDocument(record);
    const state = tool.state;
    expect(state.document?.name).toBe('report.pdf');
    expect(state.document?.pages.map((p) => p.pageNumber)).toEqual([1, 2, 3]);
    expect(state.zoom).toBe(1.35);
    expect(state.mode).toEqual({ kind: 'text' });
    expect(state.busy).toBe('');
    // The engine spoiled its copy; the record keeps the bytes saving needs.
    expect(loads[0]!.bytes).not.toBe(record.bytes);
    expect([...(state.document as FileRecord).bytes]).toEqual([7, 8, 9]);
    expect(loads[0]!.password).toBeUndefined();
    expect(calls).toEqual([
      ['title', 'PDF Sign & Fill'],
      ['dirty', false],
      ['title', 'report.pdf'],
    ]);
  });

  it('fits to 1000 px when the page area is not there yet or its tab is hidden, and refits once it is shown', async () => {
    const notLaidOut = makeTool({}, () => undefined);
    await notLaidOut.tool.openDocument(file());
    expect(notLaidOut.tool.state.zoom).toBe(1.1);
    let width = 0;
    const hidden = makeTool({}, () => width);
    await hidden.tool.openDocument(file());
    expect(hidden.tool.state.zoom).toBe(1.1);
    // A hidden tab's area measures nothing: the zoom stays.
    hidden.tool.setAreaSize(0, 0);
    expect(hidden.tool.state.zoom).toBe(1.1);
    width = 1200;
    hidden.tool.setAreaSize(1200, 800);
    expect(hidden.tool.state.zoom).toBe(1.35);
  });

  it('shows "Busy" while opening and clears it at the end', async () => {
    const { tool } = makeTool();
    const seen: string[] = [];
    tool.subscribe(() => seen.push(tool.state.busy));
    await tool.openDocument(file());
    expect(seen[0]).toBe('Opening…');
    expect(tool.state.busy).toBe('');
  });

  it('sends a second file to a new tab and leaves this one as it was', async () => {
    const { tool, calls, loads } = makeTool();
    await tool.openDocument(file('first.pdf'));
    tool.changeItems([textItem('a')]);
    const before = tool.state;
    await tool.openDocument(file('second.pdf'));
    expect(calls.at(-1)).toEqual(['newTab', 'second.pdf']);
    expect(tool.state).toBe(before);
    expect(loads).toHaveLength(1);
  });

  it('never lets an open that finishes second replace the document (and the work) of the first', async () => {
    const { tool, calls, destroyed } = makeTool();
    const a = tool.openDocument(file('a.pdf'));
    const b = tool.openDocument(file('b.pdf'));
    await a;
    await b;
    expect(tool.state.document?.name).toBe('a.pdf');
    expect(calls).toContainEqual(['newTab', 'b.pdf']);
    expect(destroyed).toHaveLength(1);
    expect(tool.state.busy).toBe('');
  });

  it('frees a document that finishes loading after its tab closed, and tells the shell nothing more', async () => {
    const { tool, calls, destroyed } = makeTool();
    await tool.start(undefined);
    const opening = tool.openDocument(file());
    tool.dispose();
    await opening;
    expect(destroyed).toHaveLength(1);
    expect(calls).toEqual([
      ['title', 'PDF Sign & Fill'],
      ['dirty', false],
    ]);
  });

  it.each([
    // answers to the prompts, prompts asked, opened
    [['secret'], ['This PDF needs a password:'], true],
    [['nope', '', 'secret'], ['This PDF needs a password:', 'Wrong password, try again:', 'Wrong password, try again:'], true],
    [[null], ['This PDF needs a password:'], false],
    [['nope', null], ['This PDF needs a password:', 'Wrong password, try again:'], false],
  ])('a protected PDF with the answers %j asks %j', async (answers, asked, opened) => {
    const { tool, prompts, loads } = makeTool({ password: 'secret', answers });
    const seen: unknown[] = [];
    tool.subscribe(() => seen.push(tool.state.toast));
    await tool.openDocument(file());
    expect(prompts).toEqual(asked);
    expect(loads.map((l) => l.password)).toEqual([undefined, ...answers.filter((a) => a !== null)]);
    expect(tool.state.document !== null).toBe(opened);
    // A cancel is quiet: no toast ever, busy cleared, nothing else changed.
    expect(seen.every((t) => t === null)).toBe(true);
    expect(tool.state.busy).toBe('');
  });

  it('a tab closed while the password is asked for ends the open quietly', async () => {
    const f = fakes({ password: 'secret' });
    const tool = new ToolController(f.services, () => f.callbacks, () => 1200);
    const opening = tool.openDocument(file());
    await vi.waitFor(() => expect(tool.state.passwordPrompt).toBe('This PDF needs a password:'));
    tool.dispose();
    await opening;
    expect(f.loads).toHaveLength(1);
    expect(tool.state.document).toBeNull();
  });

  it('an empty entry is a password too', async () => {
    const { tool } = makeTool({ password: '', answers: [''] });
    await tool.openDocument(file());
    expect(tool.state.document).not.toBeNull();
  });

  it('reports a broken file as "Couldn\'t open <name>: <message>" and changes nothing else', async () => {
    const { tool, calls } = makeTool({ broken: 'Invalid PDF structure.' });
    await tool.start(undefined);
    await tool.openDocument(file('broken.pdf'));
    expect(tool.state.toast).toEqual({ msg: "Couldn't open broken.pdf: Invalid PDF structure.", error: true });
    expect(tool.state.document).toBeNull();
    expect(tool.state.busy).toBe('');
    expect(calls.filter(([k]) => k === 'title')).toEqual([['title', 'PDF Sign & Fill']]);
  });

  it('resets items, history and dirty from before', async () => {
    const { tool } = makeTool();
    tool.changeItems([textItem('stray')]);
    tool.recordRuns(0, [{ x: 0, y: 0, w: 1, size: 9, chars: 3, font: { family: 'X', bold: false, italic: false, std: 'Helvetica' } }]);
    await tool.openDocument(file());
    expect(tool.state).toMatchObject({ items: [], undoStack: [], dirty: false, documentFont: null });
    expect(tool.state.runsByPage.size).toBe(0);
  });
});

describe('opening a long document: page 1 first, the rest as they arrive', () => {
  it('shows page 1 before the other handles arrive; the rest join without touching the work on it', async () => {
    const pages = heldPages();
    const { tool, calls } = makeTool({ pages: 4, pageAt: pages.pageAt });
    const opening = tool.openDocument(file());
    // Page 1 alone first: the rest are asked for once it shows.
    await vi.waitFor(() => expect(pages.requested()).toEqual([1]));
    pages.arrive(1);
    await shown(tool);
    await vi.waitFor(() => expect(pages.requested()).toEqual([1, 2, 3, 4]));
    expect(pageNumbers(tool)).toEqual([1]);
    expect(tool.state.zoom).toBe(1.35);
    expect(tool.state.busy).toBe('Opening…');
    expect(calls).toContainEqual(['title', 'report.pdf']);
    const first = tool.state.document!.pages[0];
    // The user gets to work on page 1 meanwhile.
    tool.changeItems([textItem('a')]);
    tool.select('a');
    tool.setZoom(0.9);
    // Another file dropped now still goes to a tab of its own.
    await tool.openDocument(file('other.pdf'));
    expect(calls.at(-1)).toEqual(['newTab', 'other.pdf']);
    const working = tool.state;
    // Out of order: the join waits for page 2, and keeps page order.
    pages.arrive(4);
    pages.arrive(3);
    await Promise.resolve();
    expect(pageNumbers(tool)).toEqual([1]);
    pages.arrive(2);
    await opening;
    expect(pageNumbers(tool)).toEqual([1, 2, 3, 4]);
    expect(tool.state.document!.pages[0]).toBe(first);
    expect(tool.state).toMatchObject({ items: working.items, undoStack: working.undoStack, selection: 'a', zoom: 0.9, dirty: true, busy: '', toast: null });
  });

  it.each([
    // failing page, pages kept
    [2, [1]],
    [4, [1, 2, 3]],
  ])('when page %i fails after page 1 was shown, keeps the document with pages %j and says so', async (failing, kept) => {
    const pages = heldPages();
    const { tool, destroyed } = makeTool({ pages: 5, pageAt: pages.pageAt });
    const opening = tool.openDocument(file());
    await vi.waitFor(() => expect(pages.requested()).toEqual([1]));
    pages.arrive(1);
    await shown(tool);
    await vi.waitFor(() => expect(pages.requested()).toHaveLength(5));
    tool.changeItems([textItem('a')]);
    for (let n = 2; n <= 5; n++) {
      if (n === failing) pages.fail(n, new Error('Bad page tree.'));
      else pages.arrive(n);
    }
    await opening;
    expect(pageNumbers(tool)).toEqual(kept);
    // The document is open, so the message says which page is missing rather than that it failed.
    expect(tool.state.toast).toEqual({ msg: `Page ${failing} of report.pdf couldn't be read; the pages before it are shown.`, error: true });
    expect(tool.state.items.map((i) => i.id)).toEqual(['a']);
    expect(tool.state.undoStack).toHaveLength(1);
    expect(tool.state.busy).toBe('');
    expect(destroyed).toHaveLength(0);
  });

  it('shows nothing, frees the document and asks for no other page when page 1 fails', async () => {
    const pages = heldPages();
    const { tool, destroyed } = makeTool({ pages: 3, pageAt: pages.pageAt });
    const opening = tool.openDocument(file());
    await vi.waitFor(() => expect(pages.requested()).toEqual([1]));
    pages.fail(1, new Error('Bad page tree.'));
    await opening;
    expect(pages.requested()).toEqual([1]);
    expect(tool.state.document).toBeNull();
    expect(tool.state.toast).toEqual({ msg: "Couldn't open report.pdf: Bad page tree.", error: true });
    expect(destroyed).toHaveLength(1);
    expect(tool.state.busy).toBe('');
  });

  it.each([
    ['arrive', (pages: ReturnType<typeof heldPages>) => [2, 3].forEach((n) => pages.arrive(n))],
    ['fail as the freed document\'s do', (pages: ReturnType<typeof heldPages>) => [2, 3].forEach((n) => pages.fail(n, new Error('Transport destroyed')))],
  ])('when the tab closes between page 1 and the rest, the rest %s quietly', async (_, settle) => {
    const pages = heldPages();
    const { tool, calls, destroyed } = makeTool({ pages: 3, pageAt: pages.pageAt });
    const opening = tool.openDocument(file());
    await vi.waitFor(() => expect(pages.requested()).toEqual([1]));
    pages.arrive(1);
    await shown(tool);
    await vi.waitFor(() => expect(pages.requested()).toHaveLength(3));
    const seen = calls.length;
    const atClose = tool.state;
    tool.dispose();
    expect(destroyed).toHaveLength(1);
    settle(pages);
    await opening;
    expect(calls).toHaveLength(seen);
    expect(tool.state).toBe(atClose);
    expect(destroyed).toHaveLength(1);
  });

  it('fails a document without pages the way it always did', async () => {
    const { tool, destroyed } = makeTool({ pages: 0 });
    await tool.openDocument(file('empty.pdf'));
    expect(tool.state.document).toBeNull();
    expect(tool.state.toast).toEqual({ msg: "Couldn't open empty.pdf: The PDF has no pages.", error: true });
    expect(destroyed).toHaveLength(1);
  });
});

describe('start of an instance', () => {
  it('reads a start-up path through the host and opens it', async () => {
    const { tool, services } = makeTool();
    await tool.start({ path: '/docs/contract.pdf' });
    expect(services.readHostFile).toHaveBeenCalledWith('/docs/contract.pdf');
    expect(tool.state.document?.path).toBe('/docs/contract.pdf');
    expect(tool.state.fonts).toEqual(['Arial', 'Georgia']);
  });

  it('shows the read failure\'s own text when the path can\'t be read', async () => {
    const { tool } = makeTool({ readFailure: 'No such file: /gone.pdf' });
    await tool.start({ path: '/gone.pdf' });
    expect(tool.state.toast).toEqual({ msg: 'No such file: /gone.pdf', error: true });
    expect(tool.state.document).toBeNull();
  });

  it('opens a file record it was given', async () => {
    const { tool, services } = makeTool();
    await tool.start({ file: file('dropped.pdf') });
    expect(tool.state.document?.name).toBe('dropped.pdf');
    expect(services.readHostFile).not.toHaveBeenCalled();
  });

  it('lives without installed fonts when listing them fails', async () => {
    const { tool, services } = makeTool();
    vi.mocked(services.listInstalledFonts).mockRejectedValueOnce('no host');
    await tool.start(undefined);
    await Promise.resolve();
    expect(tool.state.fonts).toEqual([]);
    expect(tool.state.toast).toBeNull();
  });
});

describe('chooseAndOpen', () => {
  it('asks for one PDF and opens it; a cancel does nothing', async () => {
    const { tool, services } = makeTool();
    await tool.chooseAndOpen();
    expect(services.openFileDialog).toHaveBeenCalledWith('PDF', ['pdf']);
    expect(tool.state.document).toBeNull();
    expect(tool.state.toast).toBeNull();
    vi.mocked(services.openFileDialog).mockResolvedValueOnce(file('chosen.pdf'));
    await tool.chooseAndOpen();
    expect(tool.state.document?.name).toBe('chosen.pdf');
  });

  it('opens several chosen at once: the first here when this tab is empty, each other in its own tab, a failure said', async () => {
    const { tool, services, calls } = makeTool();
    const chosen = vi.fn(async () => [{ file: file('a.pdf') }, { path: '/docs/gone.pdf', failure: '/docs/gone.pdf: No such file or directory' }, { file: file('b.pdf') }, { file: file('c.pdf') }]);
    services.openDocumentFiles = chosen;
    await tool.chooseAndOpen();
    expect(chosen).toHaveBeenCalledWith('PDF', ['pdf'], undefined);
    expect(tool.state.document?.name).toBe('a.pdf');
    expect(calls.filter(([what]) => what === 'newTab')).toEqual([
      ['newTab', 'b.pdf'],
      ['newTab', 'c.pdf'],
    ]);
    expect(tool.state.toast).toMatchObject({ msg: '/docs/gone.pdf: No such file or directory', error: true });
    expect(services.openFileDialog).not.toHaveBeenCalled();

    // With a document shown, the dialog starts in its folder and every file gets a tab.
    const { tool: busy, services: busyServices, calls: busyCalls } = makeTool();
    await busy.openDocument({ ...file('shown.pdf'), path: '/home/ann/letters/shown.pdf' });
    busyServices.openDocumentFiles = chosen;
    await busy.chooseAndOpen();
    expect(chosen).toHaveBeenLastCalledWith('PDF', ['pdf'], '/home/ann/letters/shown.pdf');
    expect(busy.state.document?.name).toBe('shown.pdf');
    expect(busyCalls.filter(([what]) => what === 'newTab').map(([, name]) => name)).toEqual(['a.pdf', 'b.pdf', 'c.pdf']);
  });
});

describe('undo and dirty through the tool', () => {
  it('reports dirty on change, keeps it through undo, and enables undo exactly while there is history', async () => {
    const { tool, calls } = makeTool();
    await tool.start(undefined);
    await tool.openDocument(file());
    expect(tool.state.undoStack).toHaveLength(0);
    tool.undo(); // after opening: nothing to undo
    expect(tool.state.items).toEqual([]);
    tool.changeItems([textItem('a')]);
    expect(calls.at(-1)).toEqual(['dirty', true]);
    tool.undo();
    expect(tool.state.items).toEqual([]);
    expect(tool.state.dirty).toBe(true);
    expect(calls.filter(([k]) => k === 'dirty')).toEqual([
      ['dirty', false],
      ['dirty', true],
    ]);
  });
});

describe('keys through the tool', () => {
  it('moves the selected item by 1 or 10 points per press, each an undo step, past the page edge', async () => {
    const { tool } = makeTool();
    await tool.openDocument(file());
    tool.changeItems([textItem('a', 0, 5)]);
    tool.select('a');
    expect(tool.handleKey(key('ArrowLeft'), false)).toBe(true);
    expect(tool.handleKey(key('ArrowUp', { shiftKey: true }), false)).toBe(true);
    expect(tool.state.items[0]).toMatchObject({ x: -1, y: -5 });
    expect(tool.state.undoStack).toHaveLength(3);
  });

  it('Escape selects "select" mode and clears the selection; T, V, D set modes', () => {
    const { tool } = makeTool();
    tool.select('a');
    tool.handleKey(key('Escape'), false);
    expect(tool.state.mode).toEqual({ kind: 'select' });
    expect(tool.state.selection).toBeNull();
    tool.handleKey(key('d'), false);
    expect(tool.state.mode).toEqual({ kind: 'date' });
    tool.handleKey(key('T'), false);
    expect(tool.state.mode).toEqual({ kind: 'text' });
    tool.handleKey(key('v'), true); // typed in a field
    expect(tool.state.mode).toEqual({ kind: 'text' });
  });

  it('Delete removes the selected item; Enter edits selected text', async () => {
    const { tool } = makeTool();
    tool.changeItems([textItem('a'), textItem('b')]);
    tool.select('b');
    expect(tool.handleKey(key('Enter'), false)).toBe(true);
    expect(tool.state.editing).toBe('b');
    tool.handleKey(key('Delete'), false);
    expect(tool.state.items.map((i) => i.id)).toEqual(['a']);
    expect(tool.state.selection).toBeNull();
  });

  it('Ctrl+S is suppressed but saves nothing until saving exists; with it, it saves', async () => {
    const bare = makeTool();
    await bare.tool.openDocument(file());
    expect(bare.tool.canSave).toBe(false);
    expect(bare.tool.handleKey(key('s', { ctrlKey: true }), true)).toBe(true);
    expect(bare.tool.state.toast).toBeNull();
    const savePdf = vi.fn();
    const withSave = makeTool({}, () => 1200, { savePdf });
    expect(withSave.tool.canSave).toBe(false); // no document yet
    await withSave.tool.openDocument(file());
    withSave.tool.handleKey(key('S', { ctrlKey: true }), true);
    expect(savePdf).toHaveBeenCalledTimes(1);
  });

  it('Ctrl+O opens the dialog, also from a field', async () => {
    const { tool, services } = makeTool();
    expect(tool.handleKey(key('o', { ctrlKey: true }), true)).toBe(true);
    expect(services.openFileDialog).toHaveBeenCalledTimes(1);
  });
});

describe('file drops', () => {
  it('opens a dropped PDF, ignores text files, and leaves pictures alone until the library exists', async () => {
    const { tool } = makeTool();
    await tool.dropFile(file('notes.txt'), 'notes.txt', false);
    await tool.dropFile(file('sig.png'), 'sig.png', false);
    expect(tool.state.document).toBeNull();
    expect(tool.state.toast).toBeNull();
    await tool.dropFile(file('scan.PDF'), 'scan.PDF', false);
    expect(tool.state.document?.name).toBe('scan.PDF');
  });

  it('hands pictures, and PDFs dropped on the library, to addSignature', async () => {
    const addSignature = vi.fn();
    const { tool } = makeTool({}, () => 1200, { addSignature });
    await tool.dropFile(file('scan.pdf'), 'scan.pdf', true);
    await tool.dropFile(file('sig.JPG'), 'sig.JPG', false);
    expect(addSignature.mock.calls.map((c) => (c[1] as FileRecord).name)).toEqual(['scan.pdf', 'sig.JPG']);
    expect(tool.state.document).toBeNull();
  });
});

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    [false, 6000],
    [true, 9000],
  ])('error %s closes after %s ms', (error, ms) => {
    const { tool } = makeTool();
    tool.showToast('Hello', error);
    vi.advanceTimersByTime(ms - 1);
    expect(tool.state.toast?.msg).toBe('Hello');
    vi.advanceTimersByTime(1);
    expect(tool.state.toast).toBeNull();
  });

  it('a new toast replaces the old and gets its own full time', () => {
    const { tool } = makeTool();
    tool.showToast('first', true);
    vi.advanceTimersByTime(5000);
    tool.showToast('second', false, 'C:\\out\\a-signed.pdf');
    expect(tool.state.toast).toEqual({ msg: 'second', error: false, path: 'C:\\out\\a-signed.pdf' });
    vi.advanceTimersByTime(5999);
    expect(tool.state.toast?.msg).toBe('second');
    vi.advanceTimersByTime(1);
    expect(tool.state.toast).toBeNull();
  });

  it('closes at once on request', () => {
    const { tool } = makeTool();
    tool.showToast('x');
    tool.closeToast();
    expect(tool.state.toast).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('items through the tool', () => {
  /** The window's pointer and focus, driven by the test. */
  function fakePointer() {
    let follower: { move: (x: number, y: number) => void; end: () => void } | null = null;
    const pointer = {
      /** What losing the focus does: an editor commits. */
      focusHolder: null as null | (() => void),
      follow(move: (x: number, y: number) => void, end: () => void) {
        follower = { move, end };
      },
      releaseFocus() {
        const holder = pointer.focusHolder;
        pointer.focusHolder = null;
        holder?.();
      },
      move: (x: number, y: number) => follower!.move(x, y),
      release() {
        const f = follower!;
        follower = null;
        f.end();
      },
      get following() {
        return follower !== null;
      },
    };
    return pointer;
  }

  const press = (clientX = 0, clientY = 0, button = 0) => ({ button, clientX, clientY, preventDefault: vi.fn(), stopPropagation: vi.fn() });
  const sig: SignatureEntry = { id: 'sig1', src: 'data:image/png;base64,AAAA', w: 1400, h: 350 };
  const serif11 = { x: 50, y: 100, w: 80, size: 11, chars: 10, font: { family: 'Liberation Serif', bold: false, italic: false, std: 'Times-Roman' as const } };

  async function opened() {
    const f = fakes();
    const pointer = fakePointer();
    const tool = new ToolController(f.services, () => f.callbacks, () => 1200, {}, pointer);
    await tool.openDocument(file());
    tool.recordRuns(0, [serif11]);
    return { tool, pointer, calls: f.calls };
  }

  it('a text click places an empty item being edited, in the nearest text\'s family and size, on its baseline', async () => {
    const { tool } = await opened();
    const p = press();
    tool.pressBlankPage(p, 0, 140, 98);
    expect(p.preventDefault).toHaveBeenCalled();
    const [item] = tool.state.items;
    expect(item).toMatchObject({ kind: 'text', x: 140, y: 100, size: 11, text: '', font: { family: 'Liberation Serif', std: 'Times-Roman' } });
    expect([tool.state.editing, tool.state.selection, tool.state.undoStack.length, tool.state.dirty]).toEqual([item!.id, item!.id, 0, false]);
    tool.commitText(item!, 'Hello');
    expect([tool.state.editing, tool.state.undoStack.length, tool.state.dirty]).toEqual([null, 1, true]);
    tool.undo();
    expect(tool.state.items).toEqual([]);
  });

  it('a text click while another item is edited commits that edit first', async () => {
    const { tool, pointer } = await opened();
    tool.pressBlankPage(press(), 0, 140, 98);
    const first = tool.state.items[0]!;
    // The editor holds the focus and commits what was typed when it loses it.
    pointer.focusHolder = () => tool.commitText(first, 'typed');
    tool.pressBlankPage(press(), 0, 300, 300);
    expect(tool.state.items.map((i) => (i as TextItem).text)).toEqual(['typed', '']);
    expect(tool.state.editing).toBe(tool.state.items[1]!.id);
    expect(tool.state.undoStack).toHaveLength(1);
    // No editor had the focus (never shown): the empty item goes without a trace.
    tool.pressBlankPage(press(), 0, 400, 400);
    expect(tool.state.items.map((i) => (i as TextItem).text)).toEqual(['typed', '']);
    expect(tool.state.editing).toBe(tool.state.items[1]!.id);
    expect(tool.state.undoStack).toHaveLength(1);
  });

  it('"select" clears the selection and keeps the default; "date" stamps and switches to "select"', async () => {
    const { tool } = await opened();
    tool.changeItems([textItem('a')]);
    tool.select('a');
    tool.setMode({ kind: 'select' });
    const p = press();
    tool.pressBlankPage(p, 0, 10, 10);
    expect([tool.state.selection, p.preventDefault.mock.calls.length]).toEqual([null, 0]);
    tool.setMode({ kind: 'date' });
    tool.pressBlankPage(press(), 0, 140, 98);
    const date = tool.state.items[1] as TextItem;
    expect(date.text).toMatch(/\d{4}/);
    expect([tool.state.mode.kind, tool.state.selection, tool.state.editing, tool.state.undoStack.length]).toEqual(['select', date.id, null, 2]);
  });

  it('places the armed signature in "image" mode, and a dropped library entry, wholly on the page', async () => {
    const { tool } = await opened();
    tool.setMode({ kind: 'image', sig });
    tool.pressBlankPage(press(), 0, 612, 792);
    expect(tool.state.items[0]).toMatchObject({ kind: 'image', src: sig.src, w: 150, h: 37.5, x: 462, y: 754.5 });
    expect(tool.state.mode).toEqual({ kind: 'select' });
    tool.dropSignature(0, 'sig1', 0, 0); // not in the library
    expect(tool.state.items).toHaveLength(1);
    tool.setLibrary([sig]);
    tool.dropSignature(1, 'sig1', 0, 0);
    expect(tool.state.items[1]).toMatchObject({ page: 1, x: 0, y: 0, w: 150 });
    expect([tool.state.selection, tool.state.undoStack.length]).toEqual([tool.state.items[1]!.id, 2]);
  });

  it('previews exactly what a press would place while a signature, mark or date is armed, and nothing for text', async () => {
    const { tool } = await opened();
    const cases: Array<[Mode, boolean]> = [
      [{ kind: 'image', sig }, true],
      [{ kind: 'mark', mark: 'check' }, true],
      [{ kind: 'date' }, true],
      [{ kind: 'text' }, false],
      [{ kind: 'select' }, false],
    ];
    for (const [mode, shows] of cases) {
      tool.setMode(mode);
      expect(tool.placing).toBe(shows);
      const preview = tool.previewAt(0, 612, 792);
      if (!shows) {
        expect(preview).toBeNull();
        continue;
      }
      tool.pressBlankPage(press(), 0, 612, 792);
      const placed = tool.state.items.at(-1)!;
      expect({ ...preview, id: placed.id }).toEqual(placed);
      tool.changeItems([]);
    }
  });

  it('drags an item at the display scale with one undo step at the release', async () => {
    const { tool, pointer } = await opened();
    tool.changeItems([textItem('a', 100, 200)]);
    tool.setZoom(1.5); // 2 pixels per point
    tool.setMode({ kind: 'select' });
    const p = press(500, 500);
    tool.pressItem(p, tool.state.items[0]!, 'move');
    expect(p.stopPropagation).toHaveBeenCalled();
    expect(p.preventDefault).toHaveBeenCalled();
    expect(tool.state.selection).toBe('a');
    pointer.move(540, 520);
    pointer.move(560, 530);
    expect(tool.state.items[0]).toMatchObject({ x: 130, y: 215 });
    expect(tool.state.undoStack).toHaveLength(1);
    pointer.release();
    expect(tool.state.undoStack).toHaveLength(2);
    expect(tool.state.editing).toBeNull();
    tool.undo();
    expect(tool.state.items[0]).toMatchObject({ x: 100, y: 200 });
  });

  it('ignores other buttons, and commits an edit under way before a press on another item', async () => {
    const { tool, pointer } = await opened();
    tool.changeItems([textItem('a'), textItem('b', 300, 300)]);
    tool.pressItem(press(0, 0, 2), tool.state.items[1]!, 'move');
    expect([tool.state.selection, pointer.following]).toEqual([null, false]);
    tool.startEditing('a');
    pointer.focusHolder = () => tool.commitText(tool.state.items[0]!, 'changed');
    tool.pressItem(press(0, 0), tool.state.items[1]!, 'move');
    expect((tool.state.items[0] as TextItem).text).toBe('changed');
    pointer.move(10, 0);
    pointer.release();
    tool.undo(); // the drag
    expect(tool.state.items[1]).toMatchObject({ x: 300 });
    expect((tool.state.items[0] as TextItem).text).toBe('changed');
  });

  it('a click on text in "text" mode edits it; a double-click edits; the view\'s delete removes', async () => {
    const { tool, pointer } = await opened();
    tool.changeItems([textItem('a'), { id: 'm', page: 0, kind: 'image', src: '', w: 10, h: 10, x: 0, y: 0 }]);
    tool.pressItem(press(5, 5), tool.state.items[0]!, 'move');
    pointer.move(6, 6);
    pointer.release();
    expect(tool.state.editing).toBe('a');
    tool.endEditing();
    tool.editItem(tool.state.items[1]!);
    expect(tool.state.editing).toBeNull();
    tool.editItem(tool.state.items[0]!);
    expect(tool.state.editing).toBe('a');
    tool.deleteItemOf(tool.state.items[0]!);
    expect(tool.state.items.map((i) => i.id)).toEqual(['m']);
    expect([tool.state.editing, tool.state.selection]).toEqual([null, null]);
  });

  it('a press on an item takes the focus from a panel field, so the keys that follow move it', async () => {
    const { tool, pointer } = await opened();
    tool.changeItems([textItem('a'), textItem('b', 300, 300)]);
    tool.select('a');
    // The size field holds the focus; no edit is under way.
    const fieldBlur = vi.fn();
    pointer.focusHolder = fieldBlur;
    tool.pressItem(press(0, 0), tool.state.items[1]!, 'move');
    pointer.release();
    expect(fieldBlur).toHaveBeenCalledTimes(1);
    expect(tool.state.selection).toBe('b');
    expect(tool.handleKey({ key: 'ArrowRight', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false }, false)).toBe(true);
    expect(tool.state.items[1]).toMatchObject({ x: 301 });
  });

  it('styles a new item before anything is typed without removing it or adding a step, and keeps it edited', async () => {
    const { tool, calls } = await opened();
    tool.pressBlankPage(press(), 0, 140, 98);
    const item = tool.state.items[0]!;
    tool.updateItem(item.id, { size: 20 });
    // The focus went to the size field: nothing typed yet, so nothing is kept and nothing removed.
    tool.holdText(tool.state.items[0]!, '');
    expect(tool.state.items).toHaveLength(1);
    expect(tool.state.items[0]).toMatchObject({ text: '', size: 20 });
    expect([tool.state.editing, tool.state.selection, tool.state.undoStack.length, tool.state.dirty]).toEqual([item.id, item.id, 0, false]);
    // Typed, then the panel again: what was typed is the first commit, and the edit goes on.
    tool.holdText(tool.state.items[0]!, 'Hel');
    tool.updateItem(item.id, { color: '#b3261e' });
    expect([tool.state.editing, tool.state.undoStack.length, tool.state.dirty]).toEqual([item.id, 2, true]);
    tool.commitText(tool.state.items[0]!, 'Hello');
    expect(tool.state.items[0]).toMatchObject({ text: 'Hello', size: 20, color: '#b3261e' });
    expect(tool.state.editing).toBeNull();
    for (let i = 0; i < 3; i++) tool.undo();
    expect(tool.state.items).toEqual([]);
    expect(calls.filter(([k]) => k === 'dirty')).toEqual([
      ['dirty', false],
      ['dirty', true],
    ]);
  });

  it('counts text being typed as unsaved work until the edit ends', async () => {
    const { tool, calls } = await opened();
    const dirtyReports = () => calls.filter(([k]) => k === 'dirty').map(([, v]) => v);
    tool.pressBlankPage(press(), 0, 140, 98);
    const item = tool.state.items[0]!;
    tool.textInput(item, '   ');
    expect(dirtyReports()).toEqual([false]);
    tool.textInput(item, 'Jane');
    expect(dirtyReports()).toEqual([false, true]);
    tool.textInput(item, '');
    tool.textInput(item, 'Jane Doe');
    expect(dirtyReports()).toEqual([false, true, false, true]);
    // Ended blank, the item leaves nothing behind, and nothing is unsaved.
    tool.commitText(item, '');
    expect(dirtyReports()).toEqual([false, true, false, true, false]);

    // An item already saved: only a change of its text counts.
    tool.changeItems([textItem('a')]);
    tool.setDirty(false);
    tool.startEditing('a');
    tool.textInput(tool.state.items[0]!, 'hi');
    expect(dirtyReports().at(-1)).toBe(false);
    tool.textInput(tool.state.items[0]!, 'hi!');
    expect(dirtyReports().at(-1)).toBe(true);
    tool.commitText(tool.state.items[0]!, 'hi!');
    expect([dirtyReports().at(-1), tool.state.dirty]).toEqual([true, true]);
    // Input reported for an item not being edited counts for nothing.
    tool.setDirty(false);
    tool.textInput(tool.state.items[0]!, 'hi!?');
    expect(dirtyReports().at(-1)).toBe(false);
  });

  it('redoes with Ctrl+Shift+Z and Ctrl+Y; Enter and Space on a button are the button\'s', async () => {
    const { tool } = await opened();
    const key = (k: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean }> = {}, onControl = false) =>
      tool.handleKey({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }, false, onControl);
    tool.changeItems([textItem('a')]);
    tool.updateItem('a', { x: 50 });
    tool.setDirty(false);
    expect(key('z', { ctrlKey: true })).toBe(true);
    expect(key('z', { ctrlKey: true })).toBe(true);
    expect(tool.state.items).toEqual([]);
    expect(key('Z', { ctrlKey: true, shiftKey: true })).toBe(true);
    expect(tool.state.items[0]).toMatchObject({ x: 100 });
    expect(tool.state.dirty).toBe(true);
    expect(key('y', { ctrlKey: true })).toBe(true);
    expect(tool.state.items[0]).toMatchObject({ x: 50 });
    expect(tool.state.redoStack).toEqual([]);

    tool.select('a');
    expect(key('Enter', {}, true)).toBe(false);
    expect(key(' ', {}, true)).toBe(false);
    expect(tool.state.editing).toBeNull();
    expect(key('Enter')).toBe(true);
    expect(tool.state.editing).toBe('a');
  });
});

describe('a document opened by ranges', () => {
  const CHANGED = 'lease.pdf changed on disk since it was opened. Reopen it to keep working.';

  /** A host file of 1000 bytes whose reads fail once `changed` is set. */
  function hostFile() {
    const state = { changed: false, reads: 0 };
    const file = {
      name: 'lease.pdf',
      path: '/home/ann/lease.pdf',
      size: 1000,
      read: async (offset: number, length: number) => {
        state.reads++;
        if (state.changed) throw CHANGED;
        return new Uint8Array(length).fill(offset % 251);
      },
    };
    return { file, state };
  }

  function rangedTool(read: { file: ReturnType<typeof hostFile>['file'] }) {
    const f = fakes();
    let source: ByteSource | null = null;
    const services: ToolServices = {
      ...f.services,
      readHostFile: vi.fn(async () => read.file),
      loadDocument: vi.fn(async (given: Uint8Array | ByteSource) => {
        if (given instanceof Uint8Array) throw new Error('read whole');
        source = given;
        await given.read(0, 10);
        return { pageCount: 1, pageAt: async (n: number) => ({ pageNumber: n }) as PdfPage, destroy: async () => {} };
      }),
    };
    const tool = new ToolController(services, () => f.callbacks, () => 1200);
    return { tool, source: () => source! };
  }

  it('hands the engine the file\'s ranges, not its bytes, and tells a later failed read once', async () => {
    const host = hostFile();
    const { tool, source } = rangedTool(host);
    await tool.start({ path: host.file.path });
    await shown(tool);
    expect(source().size).toBe(1000);
    expect(host.state.reads).toBe(1);
    expect(tool.state.toast).toBeNull();

    host.state.changed = true;
    await expect(source().read(100, 10)).rejects.toBe(CHANGED);
    await expect(source().read(200, 10)).rejects.toBe(CHANGED);
    expect(tool.state.toast).toEqual({ msg: CHANGED, error: true });
    // The tab keeps what it shows.
    expect(tool.state.document?.name).toBe('lease.pdf');
    tool.dispose();
  });

  it('says why when the file changes while it loads', async () => {
    const host = hostFile();
    host.state.changed = true;
    const { tool } = rangedTool(host);
    await tool.start({ path: host.file.path });
    expect(tool.state.document).toBeNull();
    expect(tool.state.toast).toEqual({ msg: `Couldn't open lease.pdf: ${CHANGED}`, error: true });
    tool.dispose();
  });
});

describe('a document of very many pages', () => {
  it('asks for handles in bounded batches, and for more only while the view wants them', async () => {
    const pages = heldPages();
    const { tool } = makeTool({ pages: 200_000, pageAt: pages.pageAt });
    const opening = tool.openDocument(file());
    await vi.waitFor(() => expect(pages.requested()).toEqual([1]));
    pages.arrive(1);
    await shown(tool);
    // One batch is asked for, not the document.
    await vi.waitFor(() => expect(pages.requested()).toHaveLength(1 + PAGE_BATCH));
    for (let n = 2; n <= 1 + PAGE_BATCH; n++) pages.arrive(n);
    await opening;
    expect(tool.state.busy).toBe('');
    expect(tool.state.document!.pages).toHaveLength(1 + PAGE_BATCH);
    expect(pages.requested()).toHaveLength(1 + PAGE_BATCH);

    // The pages still to come come near the view: batch after batch, each joined in order.
    tool.setPagesNear(true);
    for (let batch = 1; batch <= 3; batch++) {
      const end = 1 + (batch + 1) * PAGE_BATCH;
      await vi.waitFor(() => expect(pages.requested()).toHaveLength(end));
      for (let n = end - PAGE_BATCH + 1; n <= end; n++) pages.arrive(n);
      await vi.waitFor(() => expect(tool.state.document!.pages).toHaveLength(end));
    }
    // Out of sight again: the batch under way finishes, and no other is asked for.
    tool.setPagesNear(false);
    const asked = pages.requested().length;
    for (let n = 1 + 4 * PAGE_BATCH + 1; n <= asked; n++) pages.arrive(n);
    await vi.waitFor(() => expect(tool.state.document!.pages).toHaveLength(asked));
    await new Promise((r) => setTimeout(r, 20));
    expect(pages.requested()).toHaveLength(asked);
    expect(tool.state.document!.pages.map((p) => p.pageNumber).slice(-2)).toEqual([asked - 1, asked]);
    tool.dispose();
  });

  it('stops asking once the tab is closed', async () => {
    const { tool } = makeTool({ pages: 100_000 });
    await tool.openDocument(file());
    tool.setPagesNear(true);
    await vi.waitFor(() => expect(tool.state.document!.pages.length).toBeGreaterThan(2 * PAGE_BATCH));
    tool.dispose();
    const at = tool.state.document!.pages.length;
    await new Promise((r) => setTimeout(r, 20));
    expect(tool.state.document!.pages.length).toBe(at);
    expect(at).toBeLessThan(100_000);
  });
});

describe('zoom modes', () => {
  it('fit width follows the area until a zoom is set, and a fit mode chosen again follows it again', async () => {
    let width = 1200;
    const { tool } = makeTool({}, () => width);
    await tool.openDocument(file());
    expect([tool.state.zoomMode, tool.state.zoom]).toEqual(['width', 1.35]);
    width = 1600;
    tool.setAreaSize(1600, 900);
    expect(tool.state.zoom).toBe(1.84);
    tool.setZoom(2);
    width = 800;
    tool.setAreaSize(800, 900);
    expect([tool.state.zoomMode, tool.state.zoom]).toEqual(['fixed', 2]);
    tool.setZoomMode('page');
    // (900 − 48) / 1056 = 0.806 against (800 − 96) / 816 = 0.862: the height binds.
    expect([tool.state.zoomMode, tool.state.zoom]).toEqual(['page', 0.8]);
    tool.setAreaSize(800, 1400);
    expect(tool.state.zoom).toBe(0.86);
  });

  it('fits the widest page once a landscape page joins a portrait first page', async () => {
    const { tool } = makeTool({ pages: 3, pageSizes: { 2: { width: 792, height: 612 } } }, () => 1200);
    await tool.openDocument(file());
    await vi.waitFor(() => expect(tool.state.document?.pages).toHaveLength(3));
    expect(tool.state.zoom).toBe(1.04);
  });
});
