// @vitest-environment jsdom
import { File as NodeFile } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { baseName, createHostBridge, encodePathHeader, localFileRecord, saveDefaultPath, type HostShell } from './bridge';

// jsdom's File cannot read its content; Node's can, and has the same shape.
const makeFile = (bits: Array<Uint8Array | string>, name: string, type = '') => new NodeFile(bits, name, { type }) as unknown as File;

interface Call {
  op: string;
  args: unknown[];
}

/** A shell that records every call and answers from a table. */
function fakeShell(hasHost: boolean, answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const answer = async (op: string, ...args: unknown[]) => {
    calls.push({ op, args });
    const a = answers[op];
    if (a instanceof Error) throw a.message;
    return typeof a === 'function' ? a(...args) : a;
  };
  const shell: HostShell = {
    hasHost,
    invoke: (command, args, headers) => answer(command, args, headers),
    listen: (event) => {
      calls.push({ op: 'listen', args: [event] });
      return () => {};
    },
    openDialog: (filter) => answer('openDialog', filter) as Promise<string | null>,
    saveDialog: (path, filter) => answer('saveDialog', path, filter) as Promise<string | null>,
    reveal: (path) => answer('reveal', path) as Promise<void>,
    onCloseRequested: () => {
      calls.push({ op: 'onCloseRequested', args: [] });
      return () => {};
    },
    prompt: (message) => answer('prompt', message) as Promise<string | null>,
  };
  return { shell, calls, ops: () => calls.map((c) => c.op) };
}

describe('baseName', () => {
  it.each([
    ['C:\\Users\\ann/Documents\\form.pdf', 'form.pdf'],
    ['C:/Users\\ann\\Docs/form.pdf', 'form.pdf'],
    ['/home/ann/form.pdf', 'form.pdf'],
    ['form.pdf', 'form.pdf'],
    ['/home/ann/', ''],
    ['C:\\', ''],
    ['', ''],
  ])('%s → %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe('the save dialog default path', () => {
  it.each([
    ['/home/ann/docs/form.pdf', '/home/ann/docs/form-signed.pdf'],
    ['C:\\Users\\ann\\form.pdf', 'C:\\Users\\ann\\form-signed.pdf'],
    ['C:\\Users/ann\\form.pdf', 'C:\\Users/ann\\form-signed.pdf'],
    ['form.pdf', 'form-signed.pdf'],
    [undefined, 'form-signed.pdf'],
    [null, 'form-signed.pdf'],
    ['', 'form-signed.pdf'],
  ])('next to %s', (documentPath, expected) => {
    expect(saveDefaultPath('form-signed.pdf', documentPath)).toBe(expected);
  });
});

describe('the write_file path header', () => {
  it.each([
    ['/home/ann/my form #1 (50%).pdf', '%2Fhome%2Fann%2Fmy%20form%20%231%20(50%25).pdf'],
    ['C:\\Users\\Zoë\\Straße\\файл.pdf', 'C%3A%5CUsers%5CZo%C3%AB%5CStra%C3%9Fe%5C%D1%84%D0%B0%D0%B9%D0%BB.pdf'],
    ["a-_.!~*'()z", "a-_.!~*'()z"],
    ['emoji 😀+&=?.pdf', 'emoji%20%F0%9F%98%80%2B%26%3D%3F.pdf'],
  ])('%s', (path, header) => {
    expect(encodePathHeader(path)).toBe(header);
    expect(header).toMatch(/^[\x21-\x7e]*$/);
    expect(decodeURIComponent(header)).toBe(path);
  });
});

describe('with a host', () => {
  it('reads a chosen file into a record with its path; a cancelled dialog reads nothing', async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    const f = fakeShell(true, { openDialog: 'C:\\docs\\a b.pdf', read_file: bytes });
    const bridge = createHostBridge(f.shell);
    expect(await bridge.openFileDialog('PDF', ['pdf'])).toEqual({ name: 'a b.pdf', bytes, path: 'C:\\docs\\a b.pdf' });
    expect(f.calls).toEqual([
      { op: 'openDialog', args: [{ name: 'PDF', extensions: ['pdf'] }] },
      { op: 'read_file', args: [{ path: 'C:\\docs\\a b.pdf' }, {}] },
    ]);

    const cancelled = fakeShell(true, { openDialog: null });
    expect(await createHostBridge(cancelled.shell).openFileDialog('PDF', ['pdf'])).toBeNull();
    expect(cancelled.ops()).toEqual(['openDialog']);
  });

  it('opens every document chosen at once, from the folder of the one shown, each by itself', async () => {
    const opened = (args: { path: string }) => {
      if (args.path === '/docs/gone.pdf') throw '/docs/gone.pdf: No such file or directory (os error 2)';
      return { opened: args.path.length, size: 100 };
    };
    const f = fakeShell(true, { openFilesDialog: ['/docs/a.pdf', '/docs/gone.pdf', '/docs/b.pdf'], open_file: opened });
    f.shell.openFilesDialog = (filter, documentPath) => f.shell.invoke('openFilesDialog', { filter, documentPath }) as Promise<string[]>;
    const chosen = await createHostBridge(f.shell).openDocumentsDialog('PDF', ['pdf'], '/docs/letter.pdf');
    expect(f.calls[0]).toEqual({ op: 'openFilesDialog', args: [{ filter: { name: 'PDF', extensions: ['pdf'] }, documentPath: '/docs/letter.pdf' }, undefined] });
    expect(chosen.map((c) => ('file' in c ? `${c.file.name} ${(c.file as { size: number }).size}` : `${c.path}: ${String(c.failure)}`))).toEqual([
      'a.pdf 100',
      '/docs/gone.pdf: /docs/gone.pdf: No such file or directory (os error 2)',
      'b.pdf 100',
    ]);

    const cancelled = fakeShell(true, { openFilesDialog: [] });
    cancelled.shell.openFilesDialog = async () => [];
    expect(await createHostBridge(cancelled.shell).openDocumentsDialog('PDF', ['pdf'])).toEqual([]);
    expect(cancelled.ops()).toEqual([]);
  });

  it('asks for one document at a time through a shell that has no several-file dialog', async () => {
    const f = fakeShell(true, { openDialog: '/docs/a.pdf', open_file: { opened: 1, size: 5 } });
    const chosen = await createHostBridge(f.shell).openDocumentsDialog('PDF', ['pdf'], '/docs/letter.pdf');
    expect(chosen.map((c) => ('file' in c ? c.file.path : null))).toEqual(['/docs/a.pdf']);
    expect(f.ops()).toEqual(['openDialog', 'open_file']);
  });

  it('passes a failed read after the dialog on as the host text', async () => {
    const f = fakeShell(true, { openDialog: '/x/gone.pdf', read_file: new Error('/x/gone.pdf: No such file or directory (os error 2)') });
    await expect(createHostBridge(f.shell).openFileDialog('PDF', ['pdf'])).rejects.toBe('/x/gone.pdf: No such file or directory (os error 2)');
  });

  it('saves through the dialog and write_file with the bytes and the encoded path', async () => {
    const chosen = '/home/zoë/out #2 50%.pdf';
    const f = fakeShell(true, { saveDialog: chosen, write_file: null });
    const bytes = new Uint8Array([37, 80, 68, 70]);
    expect(await createHostBridge(f.shell).savePdfFile(bytes, 'form-signed.pdf', '/home/zoë/form.pdf')).toBe(chosen);
    expect(f.calls).toEqual([
      { op: 'saveDialog', args: ['/home/zoë/form-signed.pdf', { name: 'PDF', extensions: ['pdf'] }] },
      { op: 'write_file', args: [bytes, { path: '%2Fhome%2Fzo%C3%AB%2Fout%20%232%2050%25.pdf' }] },
    ]);
  });

  it('writes nothing when the save dialog is cancelled, and rejects with the host text when the write fails', async () => {
    const cancelled = fakeShell(true, { saveDialog: null });
    expect(await createHostBridge(cancelled.shell).savePdfFile(new Uint8Array(1), 'a-signed.pdf')).toBeNull();
    expect(cancelled.calls).toEqual([{ op: 'saveDialog', args: ['a-signed.pdf', { name: 'PDF', extensions: ['pdf'] }] }]);

    const failing = fakeShell(true, { saveDialog: '/ro/a.pdf', write_file: new Error('/ro/a.pdf: Permission denied (os error 13)') });
    await expect(createHostBridge(failing.shell).savePdfFile(new Uint8Array(1), 'a.pdf')).rejects.toBe('/ro/a.pdf: Permission denied (os error 13)');
  });

  it('asks match_font only for a named family', async () => {
    const match = { family: 'Arial', bold: true, italic: false, path: '/f/arialbd.ttf' };
    const f = fakeShell(true, { match_font: match });
    const bridge = createHostBridge(f.shell);
    expect(await bridge.findInstalledFont('', true, false)).toBeNull();
    expect(f.calls).toEqual([]);
    expect(await bridge.findInstalledFont('Arial', true, false)).toEqual(match);
    expect(f.calls).toEqual([{ op: 'match_font', args: [{ family: 'Arial', bold: true, italic: false }, {}] }]);
  });

  it('answers fonts, the start-up path and reveal from the host', async () => {
    const f = fakeShell(true, { list_fonts: ['Arial', 'DejaVu Sans'], startup_file: '/d/a.pdf', reveal: undefined });
    const bridge = createHostBridge(f.shell);
    expect(await bridge.listInstalledFonts()).toEqual(['Arial', 'DejaVu Sans']);
    expect(await bridge.startupPath()).toBe('/d/a.pdf');
    await bridge.revealInFolder('/d/a-signed.pdf');
    expect(f.calls.at(-1)).toEqual({ op: 'reveal', args: ['/d/a-signed.pdf'] });
    expect(await createHostBridge(fakeShell(true, { startup_file: null }).shell).startupPath()).toBeNull();
  });
});

describe('without a host', () => {
  let clicked: HTMLAnchorElement[];
  let revoked: string[];
  beforeEach(() => {
    clicked = [];
    revoked = [];
    vi.useFakeTimers();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    Object.assign(URL, {
      createObjectURL: vi.fn((blob: Blob) => `blob:test/${blob.type}/${blob.size}`),
      revokeObjectURL: vi.fn((url: string) => revoked.push(url)),
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('never calls the shell for host features and answers with the fallbacks', async () => {
    const f = fakeShell(false);
    const bridge = createHostBridge(f.shell);
    expect(bridge.hasHost).toBe(false);
    expect(await bridge.startupPath()).toBeNull();
    expect(await bridge.listInstalledFonts()).toEqual([]);
    expect(await bridge.findInstalledFont('Arial', false, false)).toBeNull();
    await bridge.revealInFolder('/a.pdf');
    await expect(bridge.invokeHost('read_file', { path: '/a.pdf' })).rejects.toBeTypeOf('string');
    await expect(bridge.readHostFile('/a.pdf')).rejects.toBeTypeOf('string');
    bridge.onWindowCloseRequested(() => true);
    expect(f.calls).toEqual([]);
  });

  it('offers the save as a download of the suggested name and revokes the link 5 s later', async () => {
    const f = fakeShell(false);
    const name = await createHostBridge(f.shell).savePdfFile(new Uint8Array(10), 'form-signed.pdf', '/docs/form.pdf');
    expect(name).toBe('form-signed.pdf');
    expect(clicked).toHaveLength(1);
    expect(clicked[0]!.download).toBe('form-signed.pdf');
    expect(clicked[0]!.href).toBe('blob:test/application/pdf/10');
    vi.advanceTimersByTime(4999);
    expect(revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(revoked).toEqual(['blob:test/application/pdf/10']);
    expect(f.calls).toEqual([]);
  });

  function pickerInput(): HTMLInputElement {
    const input = document.body.querySelector<HTMLInputElement>('input[type=file]');
    if (!input) throw new Error('no picker');
    return input;
  }

  it('opens the page picker with the accept list and reads the chosen file without a path', async () => {
    const bridge = createHostBridge(fakeShell(false).shell);
    const pending = bridge.openFileDialog('Signature or image', ['png', 'jpg', 'jpeg', 'pdf', 'webp', 'bmp']);
    const input = pickerInput();
    expect(input.accept).toBe('.png,.jpg,.jpeg,.pdf,.webp,.bmp');
    const file = makeFile([new Uint8Array([9, 8, 7])], 'sig.png', 'image/png');
    Object.defineProperty(input, 'files', { value: [file] });
    input.dispatchEvent(new Event('change'));
    expect(await pending).toEqual({ name: 'sig.png', bytes: new Uint8Array([9, 8, 7]) });
    expect(document.body.querySelector('input[type=file]')).toBeNull();
  });

  it('yields nothing when the picker is cancelled', async () => {
    const bridge = createHostBridge(fakeShell(false).shell);
    const pending = bridge.openFileDialog('PDF', ['pdf']);
    const input = pickerInput();
    expect(input.accept).toBe('.pdf');
    input.dispatchEvent(new Event('cancel'));
    expect(await pending).toBeNull();
    expect(document.body.querySelector('input[type=file]')).toBeNull();
  });

  it('reads a dropped file whole', async () => {
    const record = await localFileRecord(makeFile(['%PDF-1.7'], 'dropped.pdf'));
    expect(record.name).toBe('dropped.pdf');
    expect(String.fromCharCode(...record.bytes)).toBe('%PDF-1.7');
    expect('path' in record).toBe(false);
  });
});
