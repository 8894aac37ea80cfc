import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToolController, type ToolServices } from '../controller';
import type { PdfDocument } from '../engine/engine';
import type { FileRecord } from '../toolProps';
import type { SignatureEntry } from '../types';
import { SignatureLibrary } from './library';
import { ADD_EXTENSIONS, ADD_FILTER, ADDED, CLEANING, REMOVE_QUESTION, Signatures, type SignatureServices } from './signatures';
import { LIBRARY_KEY, type KeyValueStore } from './storage';
import { PENDING_PICTURE } from './entry';
import { stubServices } from '../../../tests/toolServices';

const entry = (id: string): SignatureEntry => ({ id, src: `data:image/png;base64,${id}`, w: 300, h: 100 });
const file = (name: string): FileRecord => ({ name, bytes: new Uint8Array([1, 2, 3]) });

function toolServices(): ToolServices {
  return stubServices({
    readHostFile: async (path) => ({ name: path, bytes: new Uint8Array(), path }),
    loadDocument: async () => ({}) as PdfDocument,
  });
}

/** A clean-up the test finishes when it likes. */
function heldCleans() {
  const held: Array<{ name: string; resolve: (e: SignatureEntry) => void; reject: (f: unknown) => void }> = [];
  const clean = (name: string) => new Promise<SignatureEntry>((resolve, reject) => held.push({ name, resolve, reject }));
  return { held, clean };
}

function setup(overrides: Partial<SignatureServices> = {}, quota = Infinity) {
  const data = new Map<string, string>();
  const store: KeyValueStore = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (value.length > quota) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      data.set(key, value);
    },
  };
  const warn = vi.fn();
  const services: SignatureServices = {
    library: new SignatureLibrary(() => store, warn),
    clean: vi.fn(async (name: string) => entry(name.replace(/\W/g, ''))),
    openFileDialog: vi.fn(async () => null),
    confirm: vi.fn(async () => true),
    ...overrides,
  };
  const signatures = new Signatures(services);
  const tools: ToolController[] = [];
  const newTool = async () => {
    const tool = new ToolController(toolServices(), () => ({ onTitle() {}, onDirty() {}, onOpenInNewTab() {} }), () => 1000, {
      signatures,
      addSignature: (t, f) => signatures.addSignature(t, f),
    });
    tools.push(tool);
    await tool.start(undefined);
    return tool;
  };
  const stored = () => JSON.parse(data.get(LIBRARY_KEY) ?? 'null') as SignatureEntry[] | null;
  return { services, signatures, newTool, stored, warn, data, tools };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('adding a signature', () => {
  it('shows the busy text while cleaning up, then adds, stores, arms and tells', async () => {
    const { held, clean } = heldCleans();
    const { newTool, stored } = setup({ clean });
    const tool = await newTool();
    const adding = tool.dropFile(file('scan.png'), 'scan.png', false);
    await vi.waitFor(() => expect(held).toHaveLength(1));
    expect(tool.state.busy).toBe(CLEANING);
    held[0]!.resolve(entry('a'));
    await adding;
    expect(tool.state.library).toEqual([entry('a')]);
    expect(stored()).toEqual([entry('a')]);
    expect(tool.state.mode).toEqual({ kind: 'image', sig: entry('a') });
    expect(tool.state.toast).toEqual({ msg: ADDED, error: false });
    expect(tool.state.busy).toBe('');
    tool.dispose();
  });

  it('shows a failure\'s message as it comes and adds nothing', async () => {
    const clean = vi.fn(async () => {
      throw new Error('That image looks empty (nothing darker than the paper).');
    });
    const { newTool, stored } = setup({ clean });
    const tool = await newTool();
    await tool.features.addSignature!(tool, file('blank.png'));
    expect(tool.state.toast).toEqual({ msg: 'That image looks empty (nothing darker than the paper).', error: true });
    expect(tool.state.library).toEqual([]);
    expect(stored()).toEqual([]);
    expect(tool.state.mode).toEqual({ kind: 'text' });
    expect(tool.state.busy).toBe('');
    tool.dispose();
  });

  it('keeps and arms an entry the storage had no room for, says so, and keeps what was stored', async () => {
    const { newTool, data, warn, signatures, services } = setup({}, 120);
    services.library.add(entry('old'));
    const before = data.get(LIBRARY_KEY);
    const tool = await newTool();
    await signatures.addSignature(tool, file('a-rather-long-file-name-for-a-signature.png'));
    expect(tool.state.library.map((e) => e.id)).toEqual(['old', 'aratherlongfilenameforasignaturepng']);
    expect(tool.state.mode.kind).toBe('image');
    expect(tool.state.toast?.error).toBe(true);
    expect(tool.state.toast?.msg).toMatch(/^Signature added, but the library couldn't be stored \(The quota has been exceeded\.\)/);
    expect(warn).toHaveBeenCalledWith('could not store signatures', expect.anything());
    expect(data.get(LIBRARY_KEY)).toBe(before);
    tool.dispose();
  });

  it('asks the dialog for pictures and PDFs; a cancel does nothing, a failed read says why', async () => {
    const openFileDialog = vi.fn<SignatureServices['openFileDialog']>();
    const { newTool, signatures, services } = setup({ openFileDialog });
    const tool = await newTool();
    openFileDialog.mockResolvedValueOnce(null);
    await signatures.choose(tool);
    expect(openFileDialog).toHaveBeenCalledWith(ADD_FILTER, ADD_EXTENSIONS);
    expect(ADD_FILTER).toBe('Signature or image');
    expect(ADD_EXTENSIONS).toEqual(['png', 'jpg', 'jpeg', 'pdf', 'webp', 'bmp']);
    expect(services.clean).not.toHaveBeenCalled();
    expect(tool.state.toast).toBeNull();

    openFileDialog.mockRejectedValueOnce('No such file: /gone.png');
    await signatures.choose(tool);
    expect(tool.state.toast).toEqual({ msg: 'No such file: /gone.png', error: true });

    openFileDialog.mockResolvedValueOnce({ ...file('sig.pdf'), path: '/home/me/sig.pdf' });
    await signatures.choose(tool);
    expect(services.clean).toHaveBeenCalledWith('sig.pdf', new Uint8Array([1, 2, 3]));
    expect(tool.state.library.map((e) => e.id)).toEqual(['sigpdf']);
    tool.dispose();
  });

  it('takes a PDF dropped on the library as a signature and one dropped elsewhere as a document', async () => {
    const { newTool, services } = setup();
    const tool = await newTool();
    await tool.dropFile(file('sig.PDF'), 'sig.PDF', true);
    expect(services.clean).toHaveBeenCalledTimes(1);
    await tool.dropFile(file('photo.JPG'), 'photo.JPG', false);
    expect(services.clean).toHaveBeenCalledTimes(2);
    expect(tool.state.library.map((e) => e.id)).toEqual(['sigPDF', 'photoJPG']);
    tool.dispose();
  });
});

describe('a drawn signature added from the pad', () => {
  const ink = { w: 120, h: 40, color: '#000000', strokes: [[4, 4, 2.6, 100, 30, 2.6]] };
  const drawn = (id: string): SignatureEntry => ({ id, src: PENDING_PICTURE, w: 120, h: 40, kind: 'drawn', ink });
  const png = 'data:image/png;base64,cGljdHVyZQ==';

  /** A picture maker the test finishes when it likes. */
  function heldPictures() {
    const held: Array<{ id: string; resolve: (src: string) => void; reject: (f: unknown) => void }> = [];
    const drawnPicture = vi.fn((e: SignatureEntry) => new Promise<string>((resolve, reject) => held.push({ id: e.id, resolve, reject })));
    return { held, drawnPicture };
  }

  it('is stored, shown and armed at once with its strokes, and takes its picture once made', async () => {
    const { held, drawnPicture } = heldPictures();
    const { newTool, stored, signatures } = setup({ drawnPicture });
    const tool = await newTool();
    signatures.addMade(tool, drawn('d'));
    // Before any picture: the entry is in the library, stored and armed.
    expect(stored()).toEqual([drawn('d')]);
    expect(tool.state.library).toEqual([drawn('d')]);
    expect(tool.state.mode).toEqual({ kind: 'image', sig: drawn('d') });
    expect(held.map((h) => h.id)).toEqual(['d']);
    held[0]!.resolve(png);
    await vi.waitFor(() => expect(stored()).toEqual([{ ...drawn('d'), src: png }]));
    expect(tool.state.library).toEqual([{ ...drawn('d'), src: png }]);
    // The armed entry places the finished picture from now on.
    expect(tool.state.mode).toEqual({ kind: 'image', sig: { ...drawn('d'), src: png } });
  });

  it('leaves alone what changed meanwhile: a removed entry, another armed one, a failed picture', async () => {
    const { held, drawnPicture } = heldPictures();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { newTool, stored, signatures } = setup({ drawnPicture });
    const tool = await newTool();
    signatures.addMade(tool, drawn('gone'));
    signatures.addMade(tool, drawn('kept'));
    signatures.addMade(tool, drawn('broken'));
    await signatures.remove(tool, 'gone');
    signatures.arm(tool, entry('other'));
    held[0]!.resolve(png);
    held[1]!.resolve(png);
    held[2]!.reject(new Error('no canvas'));
    await vi.waitFor(() => expect(stored()).toEqual([{ ...drawn('kept'), src: png }, drawn('broken')]));
    expect(tool.state.mode).toEqual({ kind: 'image', sig: entry('other') });
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(1));
    warn.mockRestore();
  });

  it('asks for no picture for an entry that already has one', async () => {
    const { drawnPicture } = heldPictures();
    const { newTool, signatures } = setup({ drawnPicture });
    const tool = await newTool();
    signatures.addMade(tool, { ...drawn('d'), src: png });
    signatures.addMade(tool, { id: 't', src: png, w: 10, h: 10, kind: 'typed' });
    expect(drawnPicture).not.toHaveBeenCalled();
  });
});

describe('a typed signature, and pictures still to be made at a start', () => {
  const typed = { w: 200, h: 80, text: 'Ada', face: 'caveat', size: 64, x: 6, baseline: 60, color: '#000000' };
  const typedEntry = (id: string): SignatureEntry => ({ id, src: PENDING_PICTURE, w: 200, h: 80, kind: 'typed', typed });
  const drawn = (id: string): SignatureEntry => ({ id, src: PENDING_PICTURE, w: 120, h: 40, kind: 'drawn', ink: { w: 120, h: 40, color: '#000000', strokes: [[4, 4, 2.6]] } });
  const png = (id: string) => `data:image/png;base64,${id}`;

  it('gives a typed entry added from the pad its picture from the typed maker, then arms that', async () => {
    const drawnPicture = vi.fn(async (e: SignatureEntry) => png(`drawn${e.id}`));
    const typedPicture = vi.fn(async (e: SignatureEntry) => png(`typed${e.id}`));
    const { newTool, stored, signatures } = setup({ drawnPicture, typedPicture });
    const tool = await newTool();
    signatures.addMade(tool, typedEntry('t'));
    expect(tool.state.library).toEqual([typedEntry('t')]);
    await vi.waitFor(() => expect(stored()).toEqual([{ ...typedEntry('t'), src: png('typedt') }]));
    expect(drawnPicture).not.toHaveBeenCalled();
    expect(tool.state.mode).toEqual({ kind: 'image', sig: { ...typedEntry('t'), src: png('typedt') } });
  });

  it('makes the pictures a stored library still lacks when a tab starts, once however many tabs start', async () => {
    const held: Array<(src: string) => void> = [];
    const make = vi.fn((e: SignatureEntry) => new Promise<string>((resolve) => held.push(() => resolve(png(e.id)))));
    const { newTool, stored, data } = setup({ drawnPicture: make, typedPicture: make });
    data.set(LIBRARY_KEY, JSON.stringify([entry('p'), drawn('d'), typedEntry('t')]));
    await newTool();
    await newTool();
    expect(make.mock.calls.map(([e]) => e.id)).toEqual(['d', 't']);
    for (const resolve of held) resolve('');
    await vi.waitFor(() => expect(stored()).toEqual([entry('p'), { ...drawn('d'), src: png('d') }, { ...typedEntry('t'), src: png('t') }]));
    // Made once: a later tab finds nothing to make.
    await newTool();
    expect(make).toHaveBeenCalledTimes(2);
  });
});

describe('one library for every tab', () => {
  it('stores the list when a tab starts, and shows every change in every tab', async () => {
    const { newTool, signatures, stored } = setup();
    expect(stored()).toBeNull();
    const one = await newTool();
    expect(stored()).toEqual([]);
    const two = await newTool();
    await signatures.addSignature(one, file('a.png'));
    expect(two.state.library).toEqual([entry('apng')]);
    // The tab that added arms it; the other keeps its own mode.
    expect(one.state.mode.kind).toBe('image');
    expect(two.state.mode.kind).toBe('text');
    two.dispose();
    await signatures.addSignature(one, file('b.png'));
    expect(two.state.library).toEqual([entry('apng')]);
    expect(one.state.library.map((e) => e.id)).toEqual(['apng', 'bpng']);
    one.dispose();
  });

  it('keeps both entries when two tabs add at once', async () => {
    const { held, clean } = heldCleans();
    const { newTool, stored } = setup({ clean });
    const one = await newTool();
    const two = await newTool();
    const adds = [one.dropFile(file('one.png'), 'one.png', false), two.dropFile(file('two.png'), 'two.png', false)];
    await vi.waitFor(() => expect(held).toHaveLength(2));
    held[1]!.resolve(entry('two'));
    held[0]!.resolve(entry('one'));
    await Promise.all(adds);
    expect(stored()!.map((e) => e.id)).toEqual(['two', 'one']);
    expect(one.state.library).toEqual(two.state.library);
    one.dispose();
    two.dispose();
  });
});

describe('removing a signature', () => {
  it('asks first, and on yes removes it from every tab while an armed entry stays armed', async () => {
    const confirm = vi.fn<SignatureServices['confirm']>();
    const { newTool, signatures, stored } = setup({ confirm });
    const one = await newTool();
    const two = await newTool();
    await signatures.addSignature(one, file('a.png'));
    await signatures.addSignature(one, file('b.png'));
    signatures.arm(two, one.state.library[0]!);
    expect(two.state.mode).toEqual({ kind: 'image', sig: entry('apng') });

    confirm.mockResolvedValueOnce(false);
    await signatures.remove(two, 'apng');
    expect(confirm).toHaveBeenCalledWith(REMOVE_QUESTION);
    expect(stored()!.map((e) => e.id)).toEqual(['apng', 'bpng']);

    confirm.mockResolvedValueOnce(true);
    await signatures.remove(two, 'apng');
    expect(stored()!.map((e) => e.id)).toEqual(['bpng']);
    expect(one.state.library.map((e) => e.id)).toEqual(['bpng']);
    expect(two.state.mode).toEqual({ kind: 'image', sig: entry('apng') });
    one.dispose();
    two.dispose();
  });
});
