// What the tab shell hands to each tool view.

/** A file as the host bridge gives it back. */
export interface FileRecord {
  /** File name without folders. */
  name: string;
  /** The whole content. */
  bytes: Uint8Array;
  /** Full path; only when the host read the file. */
  path?: string;
  /** An earlier revision shown as it was signed: nothing can be placed, and saving copies it unchanged. */
  readOnly?: boolean;
}

/**
 * A file the host opened for reading piece by piece: its bytes stay on disk until asked for,
 * so a large document shows its first page without being read whole. The host remembers
 * what the file was when opened and refuses to read it once it has changed.
 */
export interface HostFile {
  /** File name without folders. */
  name: string;
  /** Full path. */
  path: string;
  /** Its length in bytes when it was opened. */
  size: number;
  /** The host's number for the file as opened, which its checks quote. */
  opened?: number;
  /** `length` bytes from `offset`; rejects with the host's text (a changed file, say). */
  read(offset: number, length: number): Promise<Uint8Array>;
}

/** A document to open: bytes already in memory, or a file the host reads by ranges. */
export type DocumentFile = FileRecord | HostFile;

/** True for a document shown as it was signed, which nothing may change. */
export function isReadOnly(file: DocumentFile): boolean {
  return 'readOnly' in file && file.readOnly === true;
}

/** True for a file whose bytes are all in memory already. */
export function isWholeFile(file: DocumentFile): file is FileRecord {
  return 'bytes' in file;
}

/** What a tab starts with: nothing, a file already read or opened, or a path still to be opened. */
export type ToolInitial = { file: DocumentFile } | { path: string } | undefined;

export interface ToolProps {
  /** True while this tool's tab is the one shown. */
  active: boolean;
  initial: ToolInitial;
  onTitle: (title: string) => void;
  onDirty: (dirty: boolean) => void;
  onOpenInNewTab: (file: DocumentFile) => void;
  /** Hands the shell the tab's save (as Ctrl+S saves), for the close questions; null takes it back. */
  onSaver?: (save: (() => Promise<boolean>) | null) => void;
}
