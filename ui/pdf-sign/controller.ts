// One tool instance's state and the operations on it. The view subscribes and redraws;
// everything else (page views, items, the text panel, saving, the library) acts through
// these operations, so undo and the dirty flag follow every change.
import * as doc from './document/document';
import type { DocumentState, ItemsChange, LoadedDocument, Mode, Toast } from './document/document';
import { beginDrag, ItemDrag, windowPointer, type Grab, type PointerInput } from './items/drag';
import * as ops from './items/operations';
import type { PageSize } from './items/operations';
import { keyAction, type KeyPress } from './keys';
import type { FileRecord, ToolInitial } from './toolProps';
import type { PdfDocument, PdfPage } from './engine/engine';
import type { OverlayItem, SignatureEntry, TextRun } from './types';
import type { Signatures } from './signatures/signatures';
import { displayScale, fitZoom } from './view/zoom';

/** What the tool needs from the host bridge and the PDF engine; tests hand in fakes. */
export interface ToolServices {
  readHostFile(path: string): Promise<FileRecord>;
  openFileDialog(filterName: string, extensions: string[]): Promise<FileRecord | null>;
  listInstalledFonts(): Promise<string[]>;
  revealInFolder(path: string): Promise<void>;
  promptDialog(message: string): Promise<string | null>;
  loadDocument(bytes: Uint8Array, password?: string, options?: { source?: Uint8Array }): Promise<PdfDocument>;
  isPasswordError(failure: unknown): boolean;
  /** Width of the page's view frame at scale 1, in points. */
  pageWidth(page: PdfPage): number;
  /** Size of the page's view frame at scale 1, in points: what items are kept within. */
  pageSize(page: PdfPage): PageSize;
}

/** The parts of a pointer press the tool looks at. */
export type Press = Pick<PointerEvent, 'button' | 'clientX' | 'clientY' | 'preventDefault' | 'stopPropagation'>;

/** The tab shell's side of an instance; read afresh at each call, since props change. */
export interface ToolCallbacks {
  onTitle(title: string): void;
  onDirty(dirty: boolean): void;
  onOpenInNewTab(file: FileRecord): void;
}

/**
 * Operations that later features provide. Until one is there, its controls stay disabled
 * and its keys do nothing.
 */
export interface ToolFeatures {
  savePdf?: (tool: ToolController) => void | Promise<void>;
  addSignature?: (tool: ToolController, file: FileRecord) => void | Promise<void>;
  /** The signature library every tab shares, and what its sidebar section does. */
  signatures?: Signatures;
}

const TOAST_MS = 6000;
const ERROR_TOAST_MS = 9000;

export class ToolController {
  private current: DocumentState = doc.initialState();
  private readonly listeners = new Set<() => void>();
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private reported: { title: string; dirty: boolean } | null = null;
  private disposed = false;
  private stopLibrary: (() => void) | null = null;

  constructor(
    private readonly services: ToolServices,
    private readonly callbacks: () => ToolCallbacks,
    /** The page area's inner width, or undefined while it is not laid out. */
    private readonly areaWidth: () => number | undefined,
    readonly features: ToolFeatures = {},
    /** The window's pointer and focus, as item presses need them. */
    private readonly pointer: PointerInput = windowPointer,
  ) {}

  get state(): DocumentState {
    return this.current;
  }

  /** Called after every change; returns the function that stops it. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Replaces the state, reports title and dirty changes to the shell and redraws. */
  private set(next: DocumentState): void {
    if (next === this.current || this.disposed) return;
    this.current = next;
    this.report();
    for (const listener of [...this.listeners]) listener();
  }

  private report(): void {
    const title = doc.titleOf(this.current);
    const dirty = this.current.dirty;
    const before = this.reported;
    this.reported = { title, dirty };
    if (!before || before.title !== title) this.callbacks().onTitle(title);
    if (!before || before.dirty !== dirty) this.callbacks().onDirty(dirty);
  }

  private update(patch: Partial<DocumentState>): void {
    this.set({ ...this.current, ...patch });
  }

  /** Start of an instance: title and dirty once, installed fonts, then the initial document. */
  async start(initial: ToolInitial): Promise<void> {
    this.report();
    this.stopLibrary = this.features.signatures?.attach(this) ?? null;
    void this.services.listInstalledFonts().then(
      (fonts) => this.update({ fonts: Array.isArray(fonts) ? fonts : [] }),
      () => {
        // Without the list the text panel simply offers no installed families.
      },
    );
    if (!initial) return;
    if ('file' in initial) {
      await this.openDocument(initial.file);
      return;
    }
    let file: FileRecord;
    try {
      file = await this.services.readHostFile(initial.path);
    } catch (failure) {
      this.showToast(doc.failureText(failure), true);
      return;
    }
    await this.openDocument(file);
  }

  /** Opens a file in this tab, or in a new tab when this one already holds a document. */
  async openDocument(file: FileRecord): Promise<void> {
    if (this.current.document) {
      this.callbacks().onOpenInNewTab(file);
      return;
    }
    this.setBusy('Opening…');
    let pdf: PdfDocument | null = null;
    try {
      pdf = await this.load(file);
      if (!pdf) return;
      const loaded = pdf;
      if (loaded.pageCount < 1) throw new Error('The PDF has no pages.');
      // Every handle is asked for at once, but page 1 shows as soon as its own arrives: on a
      // long document waiting for all of them would hold back the first paint.
      const requests = Array.from({ length: loaded.pageCount }, (_, i) => loaded.pageAt(i + 1));
      // A handle may fail while an earlier one is still awaited, or after the open gave up.
      for (const request of requests) request.catch(() => {});
      const first = await requests[0]!;
      const zoom = fitZoom(this.services.pageWidth(first), this.areaWidth());
      // The tab closed while this loaded: nothing is left to show it in.
      if (this.disposed) {
        void pdf.destroy().catch(() => {});
        pdf = null;
        return;
      }
      // Another open may have finished while this one loaded; a tab keeps its first
      // document, so this one goes to a tab of its own instead of replacing that work.
      if (this.current.document) {
        void pdf.destroy().catch(() => {});
        pdf = null;
        this.callbacks().onOpenInNewTab(file);
        return;
      }
      const document: LoadedDocument = { ...file, pdf, pages: [first] };
      pdf = null;
      this.set(doc.documentOpened(this.current, document, zoom));
      await this.joinPages(file, document, requests.slice(1));
    } catch (failure) {
      if (pdf) void pdf.destroy().catch(() => {});
      this.showToast(`Couldn't open ${file.name}: ${doc.failureText(failure)}`, true);
    } finally {
      this.setBusy('');
    }
  }

  /**
   * The rest of the page handles join the shown document together, in page order. When one
   * fails, the pages before it join and the error is shown, but the document stays open:
   * the user may already be working on page 1, and the file's bytes (which saving writes
   * from) are whole. The pages after a failed one can't be shown, as page views stand
   * at their page's index.
   */
  private async joinPages(file: FileRecord, document: LoadedDocument, requests: Array<Promise<PdfPage>>): Promise<void> {
    const pages: PdfPage[] = [];
    let failure: { reason: unknown } | null = null;
    for (const request of requests) {
      try {
        pages.push(await request);
      } catch (reason) {
        failure = { reason };
        break;
      }
    }
    // The tab closed (and freed the document) meanwhile: nothing is left to join or tell.
    if (this.disposed || this.current.document !== document) return;
    this.set(doc.pagesJoined(this.current, document, pages));
    if (failure) this.showToast(`Couldn't open ${file.name}: ${doc.failureText(failure.reason)}`, true);
  }

  /** Loads with passwords asked for as needed; null when the user cancelled the prompt. */
  private async load(file: FileRecord): Promise<PdfDocument | null> {
    let password: string | undefined;
    for (;;) {
      try {
        // The engine may take the buffer over; the record keeps its bytes for saving.
        return await this.services.loadDocument(file.bytes.slice(), password, { source: file.bytes });
      } catch (failure) {
        if (!this.services.isPasswordError(failure)) throw failure;
      }
      const answer = await this.services.promptDialog(password === undefined ? 'This PDF needs a password:' : 'Wrong password, try again:');
      if (answer === null) return null;
      password = answer;
    }
  }

  /** "Open…": the native dialog for one PDF; a cancel does nothing. */
  async chooseAndOpen(): Promise<void> {
    let file: FileRecord | null;
    try {
      file = await this.services.openFileDialog('PDF', ['pdf']);
    } catch (failure) {
      // The dialog succeeded but the file could not be read: say so rather than nothing.
      this.showToast(doc.failureText(failure), true);
      return;
    }
    if (file) await this.openDocument(file);
  }

  changeItems(change: ItemsChange): void {
    this.set(doc.changeItems(this.current, change));
  }

  /** A snapshot pushed without trimming (end of a drag, a placed date, a first commit). */
  pushUndo(snapshot: OverlayItem[]): void {
    this.set(doc.pushUndo(this.current, snapshot));
  }

  /** Replaces the list without an undo step or dirtying: moves during a drag, a new empty text item. */
  replaceItems(change: ItemsChange): void {
    const items = typeof change === 'function' ? change(this.current.items) : change;
    this.update({ items });
  }

  undo(): void {
    this.set(doc.undo(this.current));
  }

  updateItem(id: string, patch: Partial<OverlayItem>): void {
    this.set(doc.updateItem(this.current, id, patch));
  }

  deleteItem(id: string): void {
    this.set(doc.deleteItem(this.current, id));
  }

  readonly recordRuns = (index: number, runs: readonly TextRun[]): void => {
    this.set(doc.recordRuns(this.current, index, runs));
  };

  setDirty(dirty: boolean): void {
    this.update({ dirty });
  }

  setMode(mode: Mode): void {
    this.update({ mode });
  }

  select(id: string | null): void {
    this.update({ selection: id });
  }

  /** The editing id becomes this text item's; its editor takes the focus when it shows. */
  startEditing(id: string): void {
    this.set(ops.startEditing(this.current, id));
  }

  endEditing(): void {
    this.update({ editing: null });
  }

  setLibrary(library: SignatureEntry[]): void {
    this.update({ library });
  }

  setZoom(zoom: number): void {
    this.update({ zoom });
  }

  setBusy(busy: string): void {
    this.update({ busy });
  }

  /** Shows a message in place of any shown; it closes itself after 6 s, 9 s for an error. */
  showToast(msg: string, error = false, path?: string): void {
    if (this.disposed) return;
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    const toast: Toast = path === undefined ? { msg, error } : { msg, error, path };
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      if (this.current.toast === toast) this.update({ toast: null });
    }, error ? ERROR_TOAST_MS : TOAST_MS);
    this.update({ toast });
  }

  closeToast(): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    this.update({ toast: null });
  }

  revealInFolder(path: string): void {
    void this.services.revealInFolder(path).catch((failure: unknown) => this.showToast(doc.failureText(failure), true));
  }

  /** True while the Save button and Ctrl+S can do something. */
  get canSave(): boolean {
    return this.current.document !== null && this.features.savePdf !== undefined;
  }

  savePdf(): void {
    if (!this.current.document || !this.features.savePdf) return;
    void this.features.savePdf(this);
  }

  /**
   * A primary-button press on a blank spot of a page. In "select" mode it clears the
   * selection and keeps its default; otherwise it places what the mode says. An edit under
   * way is committed first, so the new item is the only one being edited.
   */
  readonly pressBlankPage = (press: Press, page: number, x: number, y: number): void => {
    const mode = this.current.mode;
    if (mode.kind === 'select') {
      this.select(null);
      return;
    }
    press.preventDefault();
    this.finishEditing();
    if (mode.kind === 'image') this.placeSignature(page, mode.sig, x, y);
    else if (mode.kind === 'text') this.set(ops.placeText(this.current, page, x, y));
    else this.set(ops.placeDate(this.current, page, x, y, ops.dateText()));
  };

  /** A library entry placed centred on a page point, wholly on the page. */
  placeSignature(page: number, entry: SignatureEntry, x: number, y: number): void {
    this.set(ops.placeSignature(this.current, page, entry, x, y, this.pageSizeOf(page)));
  }

  /** A library entry dragged onto a page; an id the library doesn't hold does nothing. */
  readonly dropSignature = (page: number, id: string, x: number, y: number): void => {
    const entry = this.current.library.find((e) => e.id === id);
    if (entry) this.placeSignature(page, entry, x, y);
  };

  /**
   * A press on an item or one of its handles: selects it and follows the pointer until the
   * release. The whole gesture is one undo step, taken at its end if anything moved.
   */
  readonly pressItem = (press: Press, item: OverlayItem, grab: Grab): void => {
    if (press.button !== 0) return;
    press.stopPropagation();
    press.preventDefault();
    this.finishEditing();
    const current = this.current.items.find((other) => other.id === item.id);
    if (!current) return;
    const begun = beginDrag(this.current, current, grab, press.clientX, press.clientY, this.pageSizeOf(current.page));
    this.set(begun.state);
    const drag = new ItemDrag(begun.start);
    this.pointer.follow(
      (clientX, clientY) => this.set(drag.move(this.current, clientX, clientY, displayScale(this.current.zoom))),
      () => this.set(drag.end(this.current)),
    );
  };

  /** The end of an edit, with the editor's text. */
  readonly commitText = (item: OverlayItem, text: string): void => {
    this.set(ops.commitText(this.current, item.id, text));
  };

  /** A double-click on an item: text is edited again. */
  readonly editItem = (item: OverlayItem): void => {
    this.startEditing(item.id);
  };

  /** The delete button of an item's view. */
  readonly deleteItemOf = (item: OverlayItem): void => {
    this.deleteItem(item.id);
  };

  /**
   * Takes the focus from whatever holds it and ends an edit under way. Whatever that commits
   * is in the item list when this returns, so saving reads the items right after it.
   */
  commitPendingEdits(): void {
    this.pointer.releaseFocus();
    this.finishEditing();
  }

  /**
   * Ends an edit under way by taking the focus from its editor, which commits what it
   * holds. When no editor held the focus, the item is committed as it stands.
   */
  private finishEditing(): void {
    if (this.current.editing === null) return;
    this.pointer.releaseFocus();
    const id = this.current.editing;
    if (id === null) return;
    const item = this.current.items.find((other) => other.id === id);
    this.set(ops.commitText(this.current, id, item?.kind === 'text' ? item.text : ''));
  }

  /** A page's size at scale 1; unbounded for a page whose handle hasn't arrived. */
  private pageSizeOf(index: number): PageSize {
    const page = this.current.document?.pages[index];
    return page ? this.services.pageSize(page) : { width: Infinity, height: Infinity };
  }

  /** A file dropped on the tool; `onLibrary` when it landed on the signature section. */
  async dropFile(file: FileRecord | (() => Promise<FileRecord>), name: string, onLibrary: boolean): Promise<void> {
    const target = doc.dropTarget(name, onLibrary);
    if (target === null) return;
    if (target === 'signature' && !this.features.addSignature) return;
    let record: FileRecord;
    try {
      record = typeof file === 'function' ? await file() : file;
    } catch (failure) {
      this.showToast(`Couldn't open ${name}: ${doc.failureText(failure)}`, true);
      return;
    }
    if (target === 'open') await this.openDocument(record);
    else await this.features.addSignature?.(this, record);
  }

  /**
   * A key that reached the tool; returns true when its default should be suppressed.
   * `inField` tells keys typed in an input or editable content.
   */
  handleKey(press: KeyPress, inField: boolean): boolean {
    const selected = doc.selectedItem(this.current);
    const result = keyAction(press, { inField, selected: selected ? selected.kind : null });
    if (!result) return false;
    const action = result.action;
    switch (action.kind) {
      case 'save':
        this.savePdf();
        break;
      case 'open':
        void this.chooseAndOpen();
        break;
      case 'undo':
        this.undo();
        break;
      case 'escape':
        this.update({ mode: { kind: 'select' }, selection: null });
        break;
      case 'mode':
        this.setMode({ kind: action.mode });
        break;
      case 'delete':
        if (selected) this.deleteItem(selected.id);
        break;
      case 'edit':
        if (selected) this.startEditing(selected.id);
        break;
      case 'move':
        if (selected) this.updateItem(selected.id, { x: selected.x + action.dx, y: selected.y + action.dy });
        break;
    }
    return result.preventDefault;
  }

  /** The instance is going away with its tab: no timer may outlive it. */
  dispose(): void {
    this.disposed = true;
    this.stopLibrary?.();
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    this.listeners.clear();
    void this.current.document?.pdf.destroy().catch(() => {});
  }
}
