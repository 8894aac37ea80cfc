// The page's one doorway to the host. Every host-facing feature has a defined fallback here,
// so the page also runs (with fewer features) in a plain browser. No other page module may
// import './shell'.
//
// The functions are built by `createHostBridge` over a small shell interface, so tests can
// hand in a fake shell; the named exports below are the bridge over the real one.
import * as realShell from './shell';
import type { DialogFilter, Recovery } from './shell';
import type { DocumentFile, FileRecord, HostFile } from './pdf-sign/toolProps';
import type { FontMatch } from './pdf-sign/types';

export type { DialogFilter, Recovery };

/** What the bridge needs of the native shell (the shape of './shell'). */
export interface HostShell {
  hasHost: boolean;
  /** Why the host reloaded the page after its process died; null or absent otherwise. */
  recoveredFrom?: Recovery | null;
  invoke(command: string, args?: Record<string, unknown> | Uint8Array, headers?: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  openDialog(filter: DialogFilter): Promise<string | null>;
  /** Several files, the dialog in the folder of `documentPath`; none when cancelled. Absent: one at a time. */
  openFilesDialog?(filter: DialogFilter, documentPath?: string | null): Promise<string[]>;
  saveDialog(defaultPath: string, filter: DialogFilter): Promise<string | null>;
  reveal(path: string): Promise<void>;
  onCloseRequested(handler: () => boolean | Promise<boolean>): () => void;
  prompt(message: string, initial?: string): Promise<string | null>;
}

/** How a certificate signature is saved: with a timestamp, and what to ask when it fails. */
export interface SignedSaveOptions {
  /** The timestamp server's address; empty for none. */
  tsa: string;
  /** The save dialog closed and the host starts signing. */
  signing(): void;
  /** The timestamp server failed: true to write the file signed without a timestamp. */
  withoutTimestamp(server: string, reason: string): Promise<boolean>;
}

/** The text after the last "/" or "\"; empty when the path ends in a separator. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/**
 * Where the save dialog starts: the suggested name in the opened document's folder
 * (keeping its trailing separator), or the bare name when the document has no path.
 */
export function saveDefaultPath(suggestedName: string, documentPath?: string | null): string {
  if (!documentPath) return suggestedName;
  return documentPath.slice(0, documentPath.length - baseName(documentPath).length) + suggestedName;
}

/**
 * The `path` header of `write_file`: plain ASCII, every character but letters, digits and
 * - _ . ! ~ * ' ( ) as percent escapes of its UTF-8 bytes.
 */
export function encodePathHeader(path: string): string {
  return encodeURIComponent(path);
}

/** The accept list of the page's own picker for a set of extensions: ".png,.jpg". */
export function acceptList(extensions: readonly string[]): string {
  return extensions.map((e) => `.${e}`).join(',');
}

const pdfFilter: DialogFilter = { name: 'PDF', extensions: ['pdf'] };

/** How long a download link's object URL stays valid after the click. */
const downloadUrlLifetimeMs = 5000;

/** Reads a file picked or dropped in the page; no path, since the page never learns it. */
export async function localFileRecord(file: File): Promise<FileRecord> {
  return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
}

/** The web view's own file picker; the first chosen file, or null when cancelled. */
export function pickLocalFile(accept: string): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    const finish = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener('change', () => finish(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => finish(null), { once: true });
    // Some engines only fire the picker's events for inputs that are in the document.
    document.body.append(input);
    input.click();
  });
}

/** Offers bytes as a download through a temporary link; the page's stand-in for the save dialog. */
function downloadBytes(bytes: Uint8Array, name: string, type: string): void {
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), downloadUrlLifetimeMs);
}

/** What the user is told after the host reloaded the page because its process died. */
export function recoveryMessage(reason: Recovery, journaled = false): string {
  const what = reason === 'memory' ? 'ran out of memory' : 'stopped unexpectedly';
  if (journaled) return `Quiverly's page ${what} and was reloaded. Documents that were open were closed; their unsaved changes were kept.`;
  return `Quiverly's page ${what} and was reloaded. Documents that were open were closed, and changes that weren't saved are lost.`;
}

export function createHostBridge(shell: HostShell) {
  const hasHost = shell.hasHost;
  const recoveredFrom: Recovery | null = hasHost ? (shell.recoveredFrom ?? null) : null;

  /**
   * Calls a host command with a record of arguments or raw bytes (plus headers).
   * Rejects with the host's error text; without a host it rejects at once and calls nothing.
   */
  function invokeHost<T = unknown>(command: string, args: Record<string, unknown> | Uint8Array = {}, headers: Record<string, string> = {}): Promise<T> {
    if (!hasHost) return Promise.reject(`"${command}" needs the Quiverly desktop app`);
    return shell.invoke(command, args, headers) as Promise<T>;
  }

  /** Reads a file through the host; the record carries the path. */
  async function readHostFile(path: string): Promise<FileRecord> {
    const bytes = await invokeHost<Uint8Array>('read_file', { path });
    return { name: baseName(path), bytes, path };
  }

  /**
   * Opens a file through the host for reading by ranges: nothing but its size crosses now.
   * Each read later is checked against the file as it was at this moment.
   */
  async function openHostFile(path: string): Promise<HostFile> {
    const opened = await invokeHost<{ opened: number; size: number }>('open_file', { path });
    return {
      name: baseName(path),
      path,
      size: opened.size,
      opened: opened.opened,
      read: (offset, length) => invokeHost<Uint8Array>('read_range', { path, opened: opened.opened, offset, length }),
    };
  }

  /**
   * Asks for one document: the native dialog with a host, which opens it for reading by
   * ranges; the page's picker without, which reads it whole. Null when cancelled.
   */
  async function openDocumentDialog(filterName: string, extensions: string[]): Promise<DocumentFile | null> {
    if (hasHost) {
      const path = await shell.openDialog({ name: filterName, extensions });
      return typeof path === 'string' ? openHostFile(path) : null;
    }
    const file = await pickLocalFile(acceptList(extensions));
    return file ? localFileRecord(file) : null;
  }

  /**
   * Asks for documents, several at once: the native dialog with a host, in the folder of the
   * document shown (`documentPath`), each chosen file opened for reading by ranges; the page's
   * picker without, one file read whole. Each entry is the file or why it couldn't be opened;
   * none when cancelled.
   */
  async function openDocumentsDialog(filterName: string, extensions: string[], documentPath?: string | null): Promise<ChosenDocument[]> {
    if (!hasHost) {
      const file = await pickLocalFile(acceptList(extensions));
      return file ? [{ file: await localFileRecord(file) }] : [];
    }
    const filter = { name: filterName, extensions };
    let paths: string[];
    if (shell.openFilesDialog) paths = await shell.openFilesDialog(filter, documentPath);
    else {
      const path = await shell.openDialog(filter);
      paths = typeof path === 'string' ? [path] : [];
    }
    return Promise.all(
      paths.map((path) =>
        openHostFile(path).then(
          (file): ChosenDocument => ({ file }),
          (failure: unknown): ChosenDocument => ({ path, failure }),
        ),
      ),
    );
  }

  /** Asks for one file: the native dialog with a host, the page's picker without. Null when cancelled. */
  async function openFileDialog(filterName: string, extensions: string[]): Promise<FileRecord | null> {
    if (hasHost) {
      const path = await shell.openDialog({ name: filterName, extensions });
      return typeof path === 'string' ? readHostFile(path) : null;
    }
    const file = await pickLocalFile(acceptList(extensions));
    return file ? localFileRecord(file) : null;
  }

  /**
   * Saves PDF bytes. With a host: the native save dialog, then `write_file`; the full path
   * written, or null when cancelled (nothing written). Without: a download of the suggested name.
   */
  async function savePdfFile(bytes: Uint8Array, suggestedName: string, documentPath?: string | null): Promise<string | null> {
    if (!hasHost) {
      downloadBytes(bytes, suggestedName, 'application/pdf');
      return suggestedName;
    }
    const chosen = await shell.saveDialog(saveDefaultPath(suggestedName, documentPath), pdfFilter);
    if (typeof chosen !== 'string') return null;
    await invokeHost('write_file', bytes, { path: encodePathHeader(chosen) });
    return chosen;
  }

  /** The host's open dialog for a file the host itself will read: its path, or null when cancelled or without a host. */
  async function chooseHostPath(filterName: string, extensions: string[]): Promise<string | null> {
    if (!hasHost) return null;
    const path = await shell.openDialog({ name: filterName, extensions });
    return typeof path === 'string' ? path : null;
  }

  /** Asks the host for several paths at once (the user's Documents to start with); none when cancelled. */
  async function chooseHostPaths(filterName: string, extensions: string[]): Promise<string[]> {
    if (!hasHost) return [];
    if (shell.openFilesDialog) return shell.openFilesDialog({ name: filterName, extensions }, null);
    const path = await chooseHostPath(filterName, extensions);
    return path === null ? [] : [path];
  }

  /**
   * Saves a PDF prepared for a certificate signature: the native save dialog, then `sign_pdf`,
   * which signs with the host's identity `token` and writes. The bytes may still be on their way
   * while the dialog shows. The path written, or null when cancelled. Needs the host.
   */
  async function saveSignedPdfFile(
    bytes: Uint8Array | Promise<Uint8Array>,
    token: string,
    suggestedName: string,
    documentPath?: string | null,
    options?: SignedSaveOptions,
  ): Promise<string | null> {
    if (!hasHost) return Promise.reject('Signing with a certificate needs the Quiverly desktop app');
    const chosen = await shell.saveDialog(saveDefaultPath(suggestedName, documentPath), pdfFilter);
    if (typeof chosen !== 'string') return null;
    const tsa = options?.tsa ?? '';
    const body = await bytes;
    options?.signing();
    const headers: Record<string, string> = { path: encodePathHeader(chosen), identity: token };
    if (tsa !== '') headers.tsa = tsa;
    const answer = await invokeHost<{ timestampFailed?: string; server?: string; pending?: string } | null>('sign_pdf', body, headers);
    if (answer && typeof answer.timestampFailed === 'string' && typeof answer.pending === 'string') {
      // Signed, but the timestamp server failed: written only if the user goes on without it.
      const write = options ? await options.withoutTimestamp(answer.server ?? tsa, answer.timestampFailed) : false;
      await invokeHost('finish_signed', { pending: answer.pending, write });
      if (!write) return null;
    }
    return chosen;
  }

  /**
   * Appends an update to a file the host signed (its validation data): `build` gets the file as
   * written and returns it with the update (null: nothing is written); with `timestamp` (a
   * server), the update ends in a document timestamp's placeholder that the host fills before
   * it writes.
   */
  async function appendToSignedFile(path: string, build: (bytes: Uint8Array) => Promise<Uint8Array | null>, timestamp = ''): Promise<void> {
    if (!hasHost) return;
    const bytes = await build(await invokeHost<Uint8Array>('read_file', { path }));
    if (bytes === null) return;
    if (timestamp !== '') await invokeHost('timestamp_pdf', bytes, { path: encodePathHeader(path), tsa: timestamp });
    else await invokeHost('write_file', bytes, { path: encodePathHeader(path) });
  }

  /** Shows the file in the system's file manager; nothing without a host. */
  async function revealInFolder(path: string): Promise<void> {
    if (!hasHost) return;
    await shell.reveal(path);
  }

  /** The installed face closest to the request, or null; never asks the host for an empty family. */
  async function findInstalledFont(family: string, bold: boolean, italic: boolean): Promise<FontMatch | null> {
    if (!hasHost || family === '') return null;
    return (await invokeHost<FontMatch | null>('match_font', { family, bold, italic })) ?? null;
  }

  /** Installed font family names; empty without a host. */
  async function listInstalledFonts(): Promise<string[]> {
    if (!hasHost) return [];
    return invokeHost<string[]>('list_fonts');
  }

  /**
   * The document the program was first started with, or null. None once the page has been
   * reloaded after a crash: that document may be what crashed it.
   */
  async function startupPath(): Promise<string | null> {
    if (!hasHost || recoveredFrom) return null;
    return (await invokeHost<string | null>('startup_file')) ?? null;
  }

  /** Listens to a host event; the returned function stops listening. Without a host no event ever comes. */
  function listenHost(event: string, handler: (payload: unknown) => void): () => void {
    return shell.listen(event, handler);
  }

  /**
   * Runs when the user closes the window; resolving false keeps it open. Without a host the
   * browser owns the window and nothing is registered.
   */
  function onWindowCloseRequested(handler: () => boolean | Promise<boolean>): () => void {
    if (!hasHost) return () => {};
    return shell.onCloseRequested(handler);
  }

  /** A modal text prompt; the text entered, or null when cancelled. */
  function promptDialog(message: string, initial = ''): Promise<string | null> {
    return shell.prompt(message, initial);
  }

  return {
    hasHost,
    recoveredFrom,
    invokeHost,
    baseName,
    pickLocalFile,
    localFileRecord,
    readHostFile,
    openHostFile,
    openFileDialog,
    openDocumentDialog,
    openDocumentsDialog,
    savePdfFile,
    chooseHostPath,
    chooseHostPaths,
    saveSignedPdfFile,
    appendToSignedFile,
    revealInFolder,
    findInstalledFont,
    listInstalledFonts,
    startupPath,
    listenHost,
    onWindowCloseRequested,
    promptDialog,
  };
}

export type HostBridge = ReturnType<typeof createHostBridge>;

/** A document chosen in the open dialog: opened, or the path that couldn't be and why. */
export type ChosenDocument = { file: DocumentFile } | { path: string; failure: unknown };

/** The bridge over the real shell. */
export const hostBridge: HostBridge = createHostBridge(realShell);

export const {
  hasHost,
  invokeHost,
  readHostFile,
  openHostFile,
  openFileDialog,
  openDocumentDialog,
  openDocumentsDialog,
  savePdfFile,
  chooseHostPath,
  saveSignedPdfFile,
  appendToSignedFile,
  revealInFolder,
  findInstalledFont,
  listInstalledFonts,
  startupPath,
  listenHost,
  onWindowCloseRequested,
  promptDialog,
} = hostBridge;
