// The state of one tool instance and its pure change paths. Item lists are values: every
// change makes a new list (and a new record for each changed item), so a snapshot on the
// undo stack never changes afterwards.
import type { FieldValue, PdfDocument, PdfPage, SignedFacts } from '../engine/engine';
import { withPageRuns, type DocumentFont, type RunsState } from '../fonts/runs';
import type { DocumentFile } from '../toolProps';
import type { MarkShape, OverlayItem, SignatureEntry, TextRun } from '../types';
import type { ZoomMode } from '../view/zoom';

/** What a click on a page does. */
export type Mode = { kind: 'text' } | { kind: 'date' } | { kind: 'select' } | { kind: 'image'; sig: SignatureEntry } | { kind: 'mark'; mark: MarkShape };

/**
 * The open document: the file as opened (its bytes kept for saving, or read again from the
 * host when saving) plus the engine's view of it.
 */
export type LoadedDocument = DocumentFile & {
  pdf: PdfDocument;
  /** Every page handle, in page order. */
  pages: PdfPage[];
};

export interface Toast {
  msg: string;
  error: boolean;
  /** The file a message is about; a full path gets a "Show in folder" button. */
  path?: string;
}

/** The values of the form fields the user changed, by field name; the others keep the file's. */
export type FieldValues = ReadonlyMap<string, FieldValue>;

/** One undo step: the item list before a change, or the field values before a field change. */
export type UndoEntry = OverlayItem[] | { fields: FieldValues };

export interface DocumentState extends RunsState {
  document: LoadedDocument | null;
  /** In the order added, which is also the drawing order. */
  items: OverlayItem[];
  /** Id of the selected item; may name an item that undo took away, which counts as none. */
  selection: string | null;
  /** Id of the text item being edited. */
  editing: string | null;
  mode: Mode;
  zoom: number;
  /** Whether the zoom follows the page area ('width', 'page') or stays where it was set. */
  zoomMode: ZoomMode;
  library: SignatureEntry[];
  /** Installed font family names. */
  fonts: string[];
  toast: Toast | null;
  /** Empty while nothing is under way. */
  busy: string;
  /** The question of the password dialog while it is open ("This PDF needs a password:"), else null. */
  passwordPrompt: string | null;
  dirty: boolean;
  /** Snapshots of the item list (or of the field values), newest last. */
  undoStack: UndoEntry[];
  /** What undo took back, the next one to redo last; any new change empties it. */
  redoStack: UndoEntry[];
  fieldValues: FieldValues;
  /** The document's form can't be filled here (an XFA-only form): its fields show as drawn. */
  formLocked: boolean;
  /** Signed signature fields that lock other fields (FieldMDP): those fields show read-only. */
  fieldLocks: SignedFacts['signatures'];
  runsByPage: ReadonlyMap<number, readonly TextRun[]>;
  documentFont: DocumentFont | null;
}

/** How many snapshots `changeItems` keeps; direct pushes may go past it. */
export const UNDO_LIMIT = 200;

export const TOOL_TITLE = 'PDF Sign & Fill';

export function initialState(library: SignatureEntry[] = []): DocumentState {
  return {
    document: null,
    items: [],
    selection: null,
    editing: null,
    mode: { kind: 'text' },
    zoom: 1,
    zoomMode: 'width',
    library,
    fonts: [],
    toast: null,
    busy: '',
    passwordPrompt: null,
    dirty: false,
    undoStack: [],
    redoStack: [],
    fieldValues: new Map(),
    formLocked: false,
    fieldLocks: [],
    runsByPage: new Map(),
    documentFont: null,
  };
}

/** A new item list, or a function of the current one. */
export type ItemsChange = OverlayItem[] | ((items: OverlayItem[]) => OverlayItem[]);

/** Pushes on the undo stack, dropping the oldest snapshot when it then holds more than UNDO_LIMIT. */
function pushTrimmed(stack: UndoEntry[], snapshot: UndoEntry): UndoEntry[] {
  const next = [...stack, snapshot];
  return next.length > UNDO_LIMIT ? next.slice(1) : next;
}

/**
 * The common change path: snapshot for undo (keeping at most UNDO_LIMIT), new list, dirty.
 * A new change forks the history, so nothing undone before it can be redone any more.
 */
export function changeItems(state: DocumentState, change: ItemsChange): DocumentState {
  const items = typeof change === 'function' ? change(state.items) : change;
  return { ...state, items, undoStack: pushTrimmed(state.undoStack, state.items), redoStack: [], dirty: true };
}

/**
 * Pushes a snapshot without trimming. The end of a drag, a placed date and the first commit
 * of a new text item push the list from before the gesture this way; each is a new change,
 * so what could be redone is gone.
 */
export function pushUndo(state: DocumentState, snapshot: OverlayItem[]): DocumentState {
  return { ...state, undoStack: [...state.undoStack, snapshot], redoStack: [] };
}

/**
 * Back to the newest snapshot; ends editing. Selection and dirty stay as they are. The list
 * undone goes on the redo stack.
 */
export function undo(state: DocumentState): DocumentState {
  const snapshot = state.undoStack[state.undoStack.length - 1];
  if (!snapshot) return state;
  return { ...restore(state, snapshot), undoStack: state.undoStack.slice(0, -1), redoStack: [...state.redoStack, counterpart(state, snapshot)], editing: null };
}

/**
 * Takes back the newest undo: what it undid returns and the state it replaces goes back on the
 * undo stack. Every step that can be undone marked the document dirty, so its redo does
 * too. Ends editing; the selection stays.
 */
export function redo(state: DocumentState): DocumentState {
  const snapshot = state.redoStack[state.redoStack.length - 1];
  if (!snapshot) return state;
  return {
    ...restore(state, snapshot),
    undoStack: pushTrimmed(state.undoStack, counterpart(state, snapshot)),
    redoStack: state.redoStack.slice(0, -1),
    editing: null,
    dirty: true,
  };
}

/** The state as an undo entry of the same kind as `entry`: the item list, or the field values. */
function counterpart(state: DocumentState, entry: UndoEntry): UndoEntry {
  return Array.isArray(entry) ? state.items : { fields: state.fieldValues };
}

/** The state with an undo entry put back. */
function restore(state: DocumentState, entry: UndoEntry): DocumentState {
  return Array.isArray(entry) ? { ...state, items: entry } : { ...state, fieldValues: entry.fields };
}

/** The selected item, if it still exists. */
export function selectedItem(state: DocumentState): OverlayItem | null {
  if (state.selection === null) return null;
  return state.items.find((item) => item.id === state.selection) ?? null;
}

/**
 * Merges fields into one item through `changeItems`. A new text item that is still empty
 * (being typed for the first time) is not in the history yet: it changes in place, and its
 * first commit is the one step that adds it, styled as it then is.
 */
export function updateItem(state: DocumentState, id: string, patch: Partial<OverlayItem>): DocumentState {
  const merge = (items: OverlayItem[]) => items.map((item) => (item.id === id ? ({ ...item, ...patch } as OverlayItem) : item));
  const target = state.items.find((item) => item.id === id);
  if (target?.kind === 'text' && target.text === '') return { ...state, items: merge(state.items) };
  return changeItems(state, merge);
}

/** Removes one item through `changeItems`; selection and editing end. */
export function deleteItem(state: DocumentState, id: string): DocumentState {
  const next = changeItems(state, (items) => items.filter((item) => item.id !== id));
  return { ...next, selection: null, editing: null };
}

/** A page reported its text runs: keep them and the document font they imply. */
export function recordRuns(state: DocumentState, index: number, runs: readonly TextRun[]): DocumentState {
  return { ...state, ...withPageRuns(state, index, runs) };
}

/** A freshly opened document: everything about the previous one (there is none) starts over. */
export function documentOpened(state: DocumentState, document: LoadedDocument, zoom: number): DocumentState {
  return {
    ...state,
    document,
    runsByPage: new Map(),
    documentFont: null,
    undoStack: [],
    redoStack: [],
    items: [],
    fieldValues: new Map(),
    formLocked: false,
    fieldLocks: [],
    selection: null,
    editing: null,
    dirty: false,
    zoom,
    zoomMode: 'width',
    mode: { kind: 'text' },
  };
}

/**
 * Page handles that arrived after the document was first shown join the end of its page
 * list. Nothing else changes: the user may already have placed items and built up history
 * on the pages shown. Only while that same document is open; otherwise the state is
 * returned as it was.
 */
export function pagesJoined(state: DocumentState, document: LoadedDocument, pages: readonly PdfPage[]): DocumentState {
  if (state.document !== document || pages.length === 0) return state;
  return { ...state, document: { ...document, pages: [...document.pages, ...pages] } };
}

/** The pointer over a page, by mode. */
export function cursorFor(mode: Mode): string {
  switch (mode.kind) {
    case 'select':
      return 'default';
    case 'text':
      return 'text';
    default:
      // Pictures, marks and dates are placed where the press lands.
      return 'crosshair';
  }
}

/** The tab's title: the document's file name, or the tool's name while there is none. */
export function titleOf(state: DocumentState): string {
  return state.document ? state.document.name : TOOL_TITLE;
}

/** A failure's message: host failures arrive as plain text, others as errors. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** The message for a page (1-based) that could not be read while the pages before it are shown. */
export function unreadPageText(page: number, name: string): string {
  return `Page ${page} of ${name} couldn't be read; the pages before it are shown.`;
}

/** Which files a drop hands to whom: a PDF opens (unless dropped on the library), pictures and PDFs on the library become signatures. */
export function dropTarget(name: string, onLibrary: boolean): 'open' | 'signature' | null {
  const lower = name.toLowerCase();
  if (lower.endsWith('.pdf') && !onLibrary) return 'open';
  if (['.png', '.jpg', '.jpeg', '.pdf', '.webp', '.bmp'].some((ext) => lower.endsWith(ext))) return 'signature';
  return null;
}
