// What the tab shell hands to each tool view.

/** A file as the host bridge gives it back. */
export interface FileRecord {
  /** File name without folders. */
  name: string;
  /** The whole content. */
  bytes: Uint8Array;
  /** Full path; only when the host read the file. */
  path?: string;
}

/** What a tab starts with: nothing, a file already read, or a path still to be read. */
export type ToolInitial = { file: FileRecord } | { path: string } | undefined;

export interface ToolProps {
  /** True while this tool's tab is the one shown. */
  active: boolean;
  initial: ToolInitial;
  onTitle: (title: string) => void;
  onDirty: (dirty: boolean) => void;
  onOpenInNewTab: (file: FileRecord) => void;
}
