// One tool instance's state and the operations on it. The view subscribes and redraws;
// everything else (page views, items, the text panel, saving, the library) acts through
// these operations, so undo and the dirty flag follow every change.
import type { DocumentFonts } from './fonts/documentFont';
import * as doc from './document/document';
import type { DocumentState, FieldValues, ItemsChange, LoadedDocument, Mode, Toast } from './document/document';
import { beginDrag, ItemDrag, windowPointer, type Grab, type PointerInput } from './items/drag';
import * as ops from './items/operations';
import { markColor, markItem, markSize, placeMark } from './items/marks';
import { itemKey, keyPatch, type ItemKey } from './items/itemKeys';
import { newTextItem } from './fonts/runs';
import type { PageSize } from './items/operations';
import { holdsUnsavedText } from './items/editor';
import { keyAction, type KeyPress } from './keys';
import { PageLoader } from './document/pageLoader';
import { isReadOnly, isWholeFile, type DocumentFile, type FileRecord, type ToolInitial } from './toolProps';
import type { ByteSource, FieldValue, FieldWidget, FormKind, PdfDocument, PdfPage, SignedFacts } from './engine/engine';
import { changeField, restoreFields } from './forms/fieldState';
import type { OverlayItem, SignatureEntry, TextRun } from './types';
import type { Signatures } from './signatures/signatures';
import { displayScale, fitZoom, type AreaSize, type ZoomMode } from './view/zoom';

/** What the tool needs from the host bridge and the PDF engine; tests hand in fakes. */
export interface ToolServices {
  /** Opens a file through the host (read by ranges, or whole). */
  readHostFile(path: string): Promise<DocumentFile>;
  openFileDialog(filterName: string, extensions: string[]): Promise<DocumentFile | null>;
  /**
   * Asks for several documents at once, the dialog in the folder of `documentPath`: each
   * opened, or the path and why not. Where absent, `openFileDialog` asks for one.
   */
  openDocumentFiles?(filterName: string, extensions: string[], documentPath?: string): Promise<Array<{ file: DocumentFile } | { path: string; failure: unknown }>>;
  listInstalledFonts(): Promise<string[]>;
  revealInFolder(path: string): Promise<void>;
  loadDocument(bytes: Uint8Array | ByteSource, password?: string, options?: { source?: Uint8Array }): Promise<PdfDocument>;
  isPasswordError(failure: unknown): boolean;
  /** Width of the page's view frame at scale 1, in points. */
  pageWidth(page: PdfPage): number;
  /** Size of the page's view frame at scale 1, in points: what items are kept within. */
  pageSize(page: PdfPage): PageSize;
  /** Whether the document has form fields to fill; without it, none are looked for. */
  formKind?(pdf: PdfDocument): Promise<FormKind>;
  /** The signed signature fields of a document with signatures that lock other fields. */
  fieldLocks?(document: LoadedDocument): Promise<SignedFacts['signatures']>;
  /** The characters the document's embedded font `ref` ("num gen") can show in new text. */
  documentFontCharacters?(pdf: PdfDocument, ref: string): Promise<ReadonlySet<number> | undefined>;
}

/** Shown when a document's only form is XFA, which the engine can't show or fill. */
export const XFA_MESSAGE = "This form uses XFA, which can't be filled here; you can still add text and signatures.";

/** The parts of a pointer press the tool looks at. */
export type Press = Pick<PointerEvent, 'button' | 'clientX' | 'clientY' | 'preventDefault' | 'stopPropagation'>;

/** The tab shell's side of an instance; read afresh at each call, since props change. */
export interface ToolCallbacks {
  onTitle(title: string): void;
  onDirty(dirty: boolean): void;
  onOpenInNewTab(file: DocumentFile): void;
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
  /** Certificate signing: while armed, a press on a page places its box; saving then signs. */
  certSign?: CertSignFeature;
}

/** What the tool and saving ask of certificate signing (ui/pdf-sign/certsign). */
export interface CertSignFeature {
  isArmed(tool: ToolController): boolean;
  place(tool: ToolController, page: number, x: number, y: number, size: PageSize): void;
  /** The box a press at this point would place while armed; null when not armed. */
  preview?(tool: ToolController, page: number, x: number, y: number, size: PageSize): OverlayItem | null;
  /** Escape while armed: nothing is placed, and the certificate is let go. */
  disarm?(tool: ToolController): void;
  /** The signature a save must make of `items`, or null when none is placed among them. */
  pending(
    tool: ToolController,
    items: readonly OverlayItem[],
  ): { items: OverlayItem[]; save(bytes: Uint8Array, suggestedName: string, documentPath?: string): Promise<string | null>; notice?(): string } | null;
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
  /** The editor holds text not yet committed: the tab counts as unsaved meanwhile. */
  private typing = false;
  /** Answers the password dialog while it is open. */
  private passwordAnswer: ((answer: string | null) => void) | null = null;
  private pageLoader: PageLoader | null = null;
  /** The page area's size as last laid out while shown; fit modes follow it. */
  private area: AreaSize | undefined;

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
  /** The open document's own fonts, as new text can use them. */
  readonly documentFonts: DocumentFonts = {
    characters: (ref) => {
      const pdf = this.state.document?.pdf;
      if (!pdf || !this.services.documentFontCharacters) return Promise.resolve(undefined);
      return this.services.documentFontCharacters(pdf, ref).catch(() => undefined);
    },
    face: (ref) => {
      for (const runs of this.state.runsByPage.values()) {
        const run = runs.find((r) => r.face !== undefined && r.font.embedded?.ref === ref);
        if (run) return run.face;
      }
      return undefined;
    },
  };


  /** Called after every change; returns the function that stops it. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Replaces the state, reports title and dirty changes to the shell and redraws. */
  private set(next: DocumentState): void {
    if (next === this.current || this.disposed) return;
    // A document shown as it was signed takes no items and no field values.
    const shown = this.current.document;
    if (shown && isReadOnly(shown) && next.document === shown && (next.items !== this.current.items || next.fieldValues !== this.current.fieldValues)) return;
    // Whatever an editor held is committed (or dropped) when its edit ends.
    if (next.editing !== this.current.editing) this.typing = false;
    this.current = next;
    this.report();
    for (const listener of [...this.listeners]) listener();
  }

  private report(): void {
    const title = doc.titleOf(this.current);
    const dirty = this.current.dirty || this.typing;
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
    let file: DocumentFile;
    try {
      file = await this.services.readHostFile(initial.path);
    } catch (failure) {
      this.showToast(doc.failureText(failure), true);
      return;
    }
    await this.openDocument(file);
  }

  /** Opens a file in this tab, or in a new tab when this one already holds a document. */
  async openDocument(file: DocumentFile): Promise<void> {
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
      // Page 1 shows as soon as its handle arrives; the rest are asked for in batches
      // afterwards, and only as far as the view wants them (PageLoader).
      const first = await loaded.pageAt(1);
      const zoom = fitZoom('width', [this.services.pageSize(first)], this.areaNow());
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
      void this.checkForm(document);
      this.pageLoader = new PageLoader(document.pdf, 1, {
        join: (pages) => {
          const shown = this.current.document;
          if (this.disposed || !shown || shown.pdf !== document.pdf) return false;
          this.set(doc.pagesJoined(this.current, shown, pages));
          // A wider page among those that joined changes what "fit" means.
          this.refit();
          return true;
        },
        // The document stays open: the user may already be working on page 1, and the
        // file (which saving writes from) is whole. Pages after a failed one can't be
        // shown, as page views stand at their page's index.
        fail: () => {
          const shown = this.current.document;
          if (!this.disposed && shown && shown.pdf === document.pdf) this.showToast(doc.unreadPageText(shown.pages.length + 1, file.name), true);
        },
      });
      await this.pageLoader.run();
    } catch (failure) {
      if (pdf) void pdf.destroy().catch(() => {});
      this.showToast(`Couldn't open ${file.name}: ${doc.failureText(failure)}`, true);
    } finally {
      this.setBusy('');
    }
  }

  /**
   * Shows `file` in place of the open document, with `items` placed over it and `fields` as its
   * changed field values, unsaved: an earlier revision of the same file, to pick up where a save
   * left off. What the user placed or filled meanwhile stays. False when `file` couldn't be opened
   * (the open document then stays as it was).
   */
  async reopenRevision(file: DocumentFile, items: readonly OverlayItem[], fields: FieldValues): Promise<boolean> {
    const shown = this.current.document;
    if (!shown) return false;
    const { items: placed, fieldValues: filled } = this.current;
    this.pageLoader?.stop();
    this.pageLoader = null;
    this.set({ ...this.current, document: null });
    await this.openDocument(file);
    const opened = this.current.document;
    if (!opened) {
      if (!this.disposed) this.set({ ...this.current, document: shown, items: placed, fieldValues: filled });
      return false;
    }
    void shown.pdf.destroy().catch(() => {});
    const have = new Set(placed.map((item) => item.id));
    this.changeItems([...items.filter((item) => !have.has(item.id)), ...placed]);
    const values = new Map([...fields, ...filled]);
    if (values.size > 0) this.restoreFieldValues(values);
    return true;
  }

  /** The view tells whether the pages not laid out yet are near the visible area. */
  readonly setPagesNear = (near: boolean): void => {
    this.pageLoader?.setNear(near);
  };

  /** An XFA-only form opens read-only, with a word why; a failed check leaves the fields live. */
  private async checkForm(document: LoadedDocument): Promise<void> {
    let kind: FormKind;
    try {
      kind = (await this.services.formKind?.(document.pdf)) ?? 'none';
    } catch {
      return;
    }
    if (this.disposed || this.current.document !== document) return;
    if (kind === 'fields') {
      // Fields a signature locks show read-only; a failed look leaves them live, and the save
      // still asks before filling one.
      const locks = (await this.services.fieldLocks?.(document).catch(() => [])) ?? [];
      if (locks.length > 0 && !this.disposed && this.current.document === document) this.update({ fieldLocks: locks });
      return;
    }
    if (kind !== 'xfa-only') return;
    this.update({ formLocked: true });
    this.showToast(XFA_MESSAGE);
  }

  /** Loads with passwords asked for as needed; null when the user cancelled the prompt. */
  private async load(file: DocumentFile): Promise<PdfDocument | null> {
    let password: string | undefined;
    for (;;) {
      try {
        // The engine may take the buffer over; the record keeps its bytes for saving.
        return await this.services.loadDocument(isWholeFile(file) ? file.bytes.slice() : this.rangesOf(file), password, isWholeFile(file) ? { source: file.bytes } : {});
      } catch (failure) {
        if (!this.services.isPasswordError(failure)) throw failure;
      }
      const answer = await this.askPassword(password === undefined ? 'This PDF needs a password:' : 'Wrong password, try again:');
      if (answer === null) return null;
      password = answer;
    }
  }

  /** Opens the password dialog in the tab; its answer, or null for a cancel. */
  private askPassword(question: string): Promise<string | null> {
    this.passwordAnswer?.(null);
    return new Promise((resolve) => {
      this.passwordAnswer = resolve;
      this.update({ passwordPrompt: question });
    });
  }

  /** The password dialog's answer: the password entered, or null for Cancel. */
  answerPassword(answer: string | null): void {
    const resolve = this.passwordAnswer;
    this.passwordAnswer = null;
    this.update({ passwordPrompt: null });
    resolve?.(answer);
  }

  /**
   * The engine's reads of a file opened by ranges. A read that fails once the document
   * shows (the file changed on disk, say) is told to the user; the pages already drawn
   * stay as they are. During the load a failure fails the load, which says so itself.
   */
  private rangesOf(file: Extract<DocumentFile, { read: unknown }>): ByteSource {
    return {
      size: file.size,
      read: (offset, length) =>
        file.read(offset, length).catch((failure: unknown) => {
          const shown = this.current.document;
          const text = doc.failureText(failure);
          if (shown && shown.path === file.path && this.current.toast?.msg !== text) this.showToast(text, true);
          throw failure;
        }),
    };
  }

  /** "Open…": the native dialog for one PDF; a cancel does nothing. */
  async chooseAndOpen(): Promise<void> {
    if (this.services.openDocumentFiles) {
      // Several may be chosen: the first opens here if this tab is empty, each other in a tab
      // of its own (openDocument), in the order chosen.
      let chosen;
      try {
        chosen = await this.services.openDocumentFiles('PDF', ['pdf'], this.current.document?.path);
      } catch (failure) {
        this.showToast(doc.failureText(failure), true);
        return;
      }
      for (const one of chosen) {
        if ('file' in one) await this.openDocument(one.file);
        else this.showToast(doc.failureText(one.failure), true);
      }
      return;
    }
    let file: DocumentFile | null;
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

  redo(): void {
    this.set(doc.redo(this.current));
  }

  /** Field values put back from a crash journal: one undo step, and the tab is dirty. */
  readonly restoreFieldValues = (values: FieldValues): void => {
    this.set(restoreFields(this.current, values));
  };

  /** A committed change of a form field: one undo step, and the tab is dirty. */
  readonly setFieldValue = (widget: FieldWidget, value: FieldValue): void => {
    this.set(changeField(this.current, widget, value));
  };

  /** A click on a text field in date mode fills it with the date stamp's text, as a placed date would. */
  readonly stampDate = (widget: FieldWidget): void => {
    this.finishEditing();
    this.set({ ...changeField(this.current, widget, ops.dateText()), mode: { kind: 'select' } });
  };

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

  /** A zoom typed, stepped or wheeled to: it stays there until a fit mode is chosen again. */
  setZoom(zoom: number): void {
    this.update({ zoom, zoomMode: 'fixed' });
  }

  /** Chooses how the zoom is set; a fit mode fits at once and then follows the page area. */
  setZoomMode(zoomMode: ZoomMode): void {
    this.update({ zoomMode });
    this.refit();
  }

  /**
   * The page area was laid out at this size. A hidden tab measures nothing and keeps its
   * zoom; a shown one refits in a fit mode.
   */
  setAreaSize(width: number, height: number): void {
    if (width <= 0 || height <= 0) return;
    this.area = { width, height };
    this.refit();
  }

  /** The page area's size: its width as measured now, its height as last laid out. */
  private areaNow(): AreaSize | undefined {
    const width = this.areaWidth();
    if (width === undefined || width <= 0) return this.area;
    return { width, height: this.area?.height ?? Infinity };
  }

  /** In a fit mode, the zoom that fits the pages loaded so far in the page area. */
  private refit(): void {
    const { zoomMode, document } = this.current;
    if (zoomMode === 'fixed' || !document) return;
    const zoom = fitZoom(zoomMode, document.pages.map((page) => this.services.pageSize(page)), this.areaNow());
    if (zoom !== this.current.zoom) this.update({ zoom });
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

  /** Saves as Ctrl+S does; settles when the save has ended, whatever its outcome. */
  async savePdf(): Promise<void> {
    if (!this.current.document || !this.features.savePdf) return;
    await this.features.savePdf(this);
  }

  /** True while the tab holds work not in any saved file (typed text not yet committed included). */
  get unsaved(): boolean {
    return this.current.dirty || this.typing;
  }

  /**
   * A primary-button press on a blank spot of a page. In "select" mode it clears the
   * selection and keeps its default; otherwise it places what the mode says. An edit under
   * way is committed first, so the new item is the only one being edited.
   */
  readonly pressBlankPage = (press: Press, page: number, x: number, y: number): void => {
    if (!this.placesOnPage) {
      this.select(null);
      return;
    }
    press.preventDefault();
    this.placeAt(page, x, y);
  };

  /** True while a press on the page (or Enter at the keyboard caret) places something. */
  get placesOnPage(): boolean {
    return this.current.mode.kind !== 'select' || this.features.certSign?.isArmed(this) === true;
  }

  /**
   * Places what the mode says at a page point, as a click there would: a click's own path and
   * the keyboard caret's. An edit under way is committed first. Does nothing in "select" mode.
   */
  readonly placeAt = (page: number, x: number, y: number): void => {
    const mode = this.current.mode;
    if (this.features.certSign?.isArmed(this)) {
      this.finishEditing();
      this.features.certSign.place(this, page, x, y, this.pageSizeOf(page));
      return;
    }
    if (mode.kind === 'select') return;
    this.finishEditing();
    if (mode.kind === 'image') this.placeSignature(page, mode.sig, x, y);
    else if (mode.kind === 'mark') this.set(placeMark(this.current, page, mode.mark, x, y, this.pageSizeOf(page)));
    else if (mode.kind === 'text') this.set(ops.placeText(this.current, page, x, y));
    else this.set(ops.placeDate(this.current, page, x, y, ops.dateText()));
  };

  /**
   * What a press at this page point would place, as it would be placed, while a signature,
   * mark, date or the certificate box is armed; null otherwise (text is placed as typed).
   */
  previewAt(page: number, x: number, y: number): OverlayItem | null {
    const size = this.pageSizeOf(page);
    const certificate = this.features.certSign;
    if (certificate?.isArmed(this)) return certificate.preview?.(this, page, x, y, size) ?? null;
    const mode = this.current.mode;
    const fixed = () => 0.5;
    if (mode.kind === 'image') return ops.signatureItem(page, mode.sig, x, y, size, fixed);
    if (mode.kind === 'mark') return markItem(page, mode.mark, x, y, markSize(this.current, page, x, y), markColor(this.current), size, fixed);
    if (mode.kind === 'date') return newTextItem(this.current, page, x, y, ops.dateText(), fixed);
    return null;
  }

  /** True while a press on a page places a picture, mark, date or the certificate box. */
  get placing(): boolean {
    const kind = this.current.mode.kind;
    return kind === 'image' || kind === 'mark' || kind === 'date' || (this.features.certSign?.isArmed(this) ?? false);
  }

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
    // The press keeps its default from moving the focus, so it is taken here: the keys
    // that follow (arrows, Delete) are for this item, not for a panel field that had it.
    this.pointer.releaseFocus();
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

  /** The focus went from the editor to the text panel: the text so far is kept, the edit goes on. */
  readonly holdText = (item: OverlayItem, text: string): void => {
    this.set(ops.holdText(this.current, item.id, text));
  };

  /** The editor's text changed; while it differs from the item's, the tab has unsaved work. */
  readonly textInput = (item: OverlayItem, text: string): void => {
    const current = this.current.items.find((other) => other.id === item.id);
    const typing = this.current.editing === item.id && current?.kind === 'text' && holdsUnsavedText(current.text, text);
    if (typing === this.typing) return;
    this.typing = typing;
    this.report();
  };

  /** A double-click on an item: text is edited again. */
  readonly editItem = (item: OverlayItem): void => {
    this.startEditing(item.id);
  };

  /**
   * A key typed on a placed item that has the keyboard focus; true when the item took it.
   * Moves and resizes are one undo step each and keep the item on its page.
   */
  readonly keyOnItem = (item: OverlayItem, press: KeyPress): ItemKey | null => {
    const current = this.current.items.find((other) => other.id === item.id);
    const key = current ? itemKey(press, current) : null;
    if (!current || !key) return null;
    if (key.kind === 'delete') this.deleteItem(current.id);
    else if (key.kind === 'edit') this.startEditing(current.id);
    else if (key.kind === 'leave') this.select(null);
    else {
      const patch = keyPatch(current, key, this.pageSizeOf(current.page));
      if (patch) this.updateItem(current.id, patch);
    }
    return key;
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
   * `inField` tells keys typed in an input or editable content, `onControl` keys typed on a
   * button, which Enter and Space activate.
   */
  handleKey(press: KeyPress, inField: boolean, onControl = false): boolean {
    const selected = doc.selectedItem(this.current);
    // A mark is moved and deleted by keys as a picture is.
    const result = keyAction(press, { inField, onControl, selected: selected ? (selected.kind === 'mark' ? 'image' : selected.kind) : null });
    if (!result) return false;
    const action = result.action;
    switch (action.kind) {
      case 'save':
        void this.savePdf();
        break;
      case 'open':
        void this.chooseAndOpen();
        break;
      case 'undo':
        this.undo();
        break;
      case 'redo':
        this.redo();
        break;
      case 'escape':
        if (this.features.certSign?.isArmed(this)) this.features.certSign.disarm?.(this);
        this.update({ mode: { kind: 'select' }, selection: null });
        break;
      case 'mode':
        this.setMode({ kind: action.mode });
        break;
      case 'mark':
        this.setMode({ kind: 'mark', mark: action.mark });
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
    this.passwordAnswer?.(null);
    this.passwordAnswer = null;
    this.pageLoader?.stop();
    this.stopLibrary?.();
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    this.listeners.clear();
    void this.current.document?.pdf.destroy().catch(() => {});
  }
}
