import { useEffect, useId, useMemo, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { localFileRecord } from '../bridge';
import { ToolController, type ToolFeatures, type ToolServices } from './controller';
import { cursorFor, selectedItem, type Mode } from './document/document';
import { hostJournals, JournalKeeper, type JournalHost } from './document/journalKeeper';
import { RecoverBar } from './document/RecoverBar';
import { ResumeKeeper } from './resume/resumeKeeper';
import { ResumeBar } from './resume/ResumeBar';
import { findPageResumeOffer } from './resume/real';
import type { ResumeOffer } from './resume/offer';
import { committedText, refocusEditor, shownText } from './items/editor';
import { FieldLayer } from './forms/FieldLayer';
import { ItemView } from './items/ItemView';
import { MarkButtons } from './items/MarkButtons';
import { isControlTarget, isFieldTarget } from './keys';
import { TextPanel } from './panel/TextPanel';
import { useDocumentFontUse } from './fonts/documentFont';
import { MarkPanel } from './panel/MarkPanel';
import { PageView } from './view/PageView';
import { PendingPages } from './view/PendingPages';
import { realServices } from './services';
import { savePdf } from './saving/realSaving';
import { documentBytes } from './saving/documentBytes';
import { CertificateSection } from './certsign/CertificateSection';
import { pageCertSign } from './certsign/real';
import { pageSignatures } from './signatures/page';
import { SignatureSection } from './signatures/SignatureSection';
import { Toast } from './Toast';
import { SignatureBar, SignaturePanel, useSignatureCheck } from './sigcheck/SignatureCheck';
import { hostSigCheck } from './sigcheck/real';
import type { SigCheckServices } from './sigcheck/check';
import type { CheckedSignature } from './sigcheck/verdict';
import { LiveRegion, useAnnouncer } from '../LiveRegion';
import { onRadioGroupKey } from '../radioGroup';
import { usePageKeyboard } from './view/pageKeyboard';
import { PasswordDialog } from './dialogs/PasswordDialog';
import { isReadOnly, type ToolProps } from './toolProps';
import type { OverlayItem } from './types';
import type { PdfPage } from './engine/engine';
import { displayScale, stepZoom, wheelZoom } from './view/zoom';
import { ZoomMenu } from './view/ZoomMenu';
import { PageNumber, usePageNavigation } from './view/PageNumber';
import { PlaceGhost } from './view/PlaceGhost';
import './pdfsign.css';

const modeButtons: Array<{ kind: 'select' | 'text' | 'date'; label: string; key: string }> = [
  { kind: 'select', label: 'Select', key: 'V' },
  { kind: 'text', label: 'Text', key: 'T' },
  { kind: 'date', label: 'Date', key: 'D' },
];

const noPages: PdfPage[] = [];

/** The operations saving, the signature library and item editing bring to every tab. */
const builtInFeatures: ToolFeatures = {
  savePdf,
  signatures: pageSignatures,
  addSignature: (tool, file) => pageSignatures.addSignature(tool, file),
  certSign: pageCertSign,
};

/** Under WebDriver the tool's root element carries its controller, for end-to-end tests. */
export interface ToolElement extends HTMLDivElement {
  quiverlyTool?: ToolController;
  quiverlyJournal?: JournalKeeper;
}

/** The items of each page, in list order (which is also the drawing order). */
function itemsByPage(items: readonly OverlayItem[]): Map<number, OverlayItem[]> {
  const pages = new Map<number, OverlayItem[]>();
  for (const item of items) {
    const list = pages.get(item.page);
    if (list) list.push(item);
    else pages.set(item.page, [item]);
  }
  return pages;
}

interface PdfSignToolProps extends ToolProps {
  /** Stand-ins for the host bridge and engine, for tests. */
  services?: ToolServices;
  features?: ToolFeatures;
  /** Where crash journals go; none keeps no journal. */
  journals?: JournalHost | null;
  /** The host's signature checks; none (a plain browser) shows no bar and no panel. */
  sigCheck?: SigCheckServices | null;
  /** Finds what a Quiverly save of the opened file drew, to edit again; none offers nothing. */
  findResume?: ((bytes: Uint8Array) => Promise<ResumeOffer | null>) | null;
}

/** The view of one PDF Sign & Fill tab: one document, its pages and the tools around them. */
export function PdfSignTool(props: PdfSignToolProps) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const pagesRef = useRef<HTMLDivElement>(null);
  const rootRef = useRef<ToolElement>(null);
  const [, setVersion] = useState(0);
  const ids = useId();

  const tool = useMemo(
    () =>
      new ToolController(
        props.services ?? realServices,
        () => propsRef.current,
        () => pagesRef.current?.clientWidth,
        props.features ?? builtInFeatures,
      ),
    [],
  );
  const journal = useMemo(() => new JournalKeeper(tool, props.journals === undefined ? hostJournals : props.journals), [tool]);
  const resume = useMemo(() => {
    const find = props.findResume === undefined ? findPageResumeOffer : props.findResume;
    return find ? new ResumeKeeper(tool, find) : null;
  }, [tool]);

  useEffect(() => {
    const stop = tool.subscribe(() => setVersion((n) => n + 1));
    const stopOffer = journal.subscribe(() => setVersion((n) => n + 1));
    const stopJournal = journal.attach();
    const stopResumeOffer = resume?.subscribe(() => setVersion((n) => n + 1));
    const stopResume = resume?.attach();
    void tool.start(props.initial);
    const root = rootRef.current;
    if (root && typeof navigator !== 'undefined' && navigator.webdriver) {
      root.quiverlyTool = tool;
      root.quiverlyJournal = journal;
    }
    return () => {
      stop();
      stopOffer();
      stopJournal();
      stopResumeOffer?.();
      stopResume?.();
      tool.dispose();
      if (root) {
        delete root.quiverlyTool;
        delete root.quiverlyJournal;
      }
    };
  }, [tool]);

  // The close questions' Save saves as Ctrl+S would; the tab may close once nothing is unsaved.
  useEffect(() => {
    const handOver = propsRef.current.onSaver;
    handOver?.(async () => {
      await tool.savePdf();
      return !tool.unsaved;
    });
    return () => handOver?.(null);
  }, [tool]);

  // Keys reach the tool after the tab shell's own, and only while this tab is shown.
  useEffect(() => {
    if (!props.active) return;
    const onKey = (event: KeyboardEvent) => {
      if (tool.handleKey(event, isFieldTarget(event.target), isControlTarget(event.target))) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.active, tool]);

  // Ctrl+wheel zooms instead of letting the web view scale the whole page; needs a non-passive listener.
  useEffect(() => {
    const area = pagesRef.current;
    if (!area) return;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      tool.setZoom(wheelZoom(tool.state.zoom, event.deltaY));
    };
    area.addEventListener('wheel', onWheel, { passive: false });
    return () => area.removeEventListener('wheel', onWheel);
  }, [tool]);

  // Fit modes follow the page area: the window's size, the sidebar's, the tab shown again.
  useEffect(() => {
    const area = pagesRef.current;
    if (!area || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => tool.setAreaSize(area.clientWidth, area.clientHeight));
    observer.observe(area);
    return () => observer.disconnect();
  }, [tool]);

  const state = tool.state;
  const document = state.document;
  const pageCount = document?.pdf.pageCount ?? 0;
  const pageNav = usePageNavigation(pagesRef, pageCount);
  const scale = displayScale(state.zoom);
  // The certificate box, armed beside any mode, is placed where the press lands too.
  const cursor = tool.placing ? 'crosshair' : cursorFor(state.mode);
  const pageItems = itemsByPage(state.items);
  const selected = selectedItem(state);
  const signatureCheck = useSignatureCheck(document, props.sigCheck === undefined ? hostSigCheck : props.sigCheck);
  // The revision a signature covers, exactly as signed, in a tab of its own.
  const viewSigned = (entry: CheckedSignature) => {
    if (!document || entry.signedEnd === null) return;
    const file = document;
    void documentBytes(file).then(
      (bytes) => props.onOpenInNewTab({ name: `${file.name} (as signed by ${entry.signer})`, bytes: bytes.slice(0, entry.signedEnd!), readOnly: true }),
      () => undefined,
    );
  };
  const documentFontUse = useDocumentFontUse(tool.documentFonts, selected?.kind === 'text' ? selected : null);

  const onDragOver = (event: JSX.TargetedDragEvent<HTMLDivElement>) => {
    const types = event.dataTransfer?.types;
    if (!types || !Array.from(types).includes('Files')) return;
    // Without this the web view would navigate to the dropped file and the page would be gone.
    event.preventDefault();
    event.dataTransfer!.dropEffect = 'copy';
  };

  const onDrop = (event: JSX.TargetedDragEvent<HTMLDivElement>) => {
    const files = event.dataTransfer?.files;
    if (!files || files.length === 0) return;
    event.preventDefault();
    const file = files[0]!;
    const target = event.target instanceof Element ? event.target : null;
    const onLibrary = target?.closest('.sigs') != null;
    void tool.dropFile(() => localFileRecord(file), file.name, onLibrary);
  };

  const setMode = (mode: Mode) => tool.setMode(mode);
  // The mode group is one Tab stop: the chosen mode's button, or the first when none is chosen
  // (a signature armed).
  const modeChosen = state.mode.kind === 'select' || state.mode.kind === 'text' || state.mode.kind === 'date' || state.mode.kind === 'mark';

  // What happens is said without moving the focus: messages, errors, the caret's place.
  const { polite, assertive, announce } = useAnnouncer();
  const toast = state.toast;
  useEffect(() => {
    if (toast) announce(toast.msg, toast.error);
  }, [toast]);
  const keyboard = usePageKeyboard(tool, document?.pages ?? noPages, pagesRef, announce);
  const fieldActions = useMemo(
    () => ({ setFieldValue: tool.setFieldValue, stampDate: tool.stampDate, pressPage: tool.pressBlankPage }),
    [tool],
  );

  // What an item's editor holds goes to the crash journal as it is typed.
  const onInput = (event: JSX.TargetedEvent<HTMLDivElement>) => {
    const target = event.target instanceof HTMLElement ? event.target : null;
    const id = target?.isContentEditable ? target.closest<HTMLElement>('[data-id]')?.dataset.id : undefined;
    if (id && target) journal.draft(id, committedText(shownText(target)));
  };

  return (
    <div class="pdfsign" ref={rootRef} onDragOver={onDragOver} onDrop={onDrop} onInput={onInput}>
      {journal.offer && <RecoverBar offer={journal.offer} onRestore={() => journal.restore()} onDiscard={() => journal.discard()} />}
      {/* A crash journal is offered first; a save's items to edit again after it. */}
      {!journal.offer && resume?.offer && <ResumeBar shown={resume.offer} onEdit={() => void resume.edit()} onDismiss={() => resume.dismiss()} />}
      <div class="topbar">
        <button type="button" class="ghost" onClick={() => void tool.chooseAndOpen()}>
          Open…
        </button>
        {document && (
          <>
            <PageNumber shown={pageNav.shown} count={pageCount} onGo={pageNav.goTo} />
            <div class="zoom">
              <button type="button" class="ghost" title="Zoom out" aria-label="Zoom out" onClick={() => tool.setZoom(stepZoom(state.zoom, -1))}>
                {'\u2212'}
              </button>
              <ZoomMenu zoom={state.zoom} mode={state.zoomMode} onMode={(mode) => tool.setZoomMode(mode)} onZoom={(zoom) => tool.setZoom(zoom)} />
              <button type="button" class="ghost" title="Zoom in" onClick={() => tool.setZoom(stepZoom(state.zoom, 1))}>
                +
              </button>
            </div>
            <button type="button" class="ghost" title="Undo (Ctrl+Z)" disabled={state.undoStack.length === 0} onClick={() => tool.undo()}>
              Undo
            </button>
            <button type="button" class="ghost" title="Redo (Ctrl+Shift+Z)" disabled={state.redoStack.length === 0} onClick={() => tool.redo()}>
              Redo
            </button>
            <button type="button" class="primary" title="Save (Ctrl+S)" disabled={!tool.canSave} onClick={() => void tool.savePdf()}>
              {isReadOnly(document) ? 'Save a copy' : 'Save PDF'}
            </button>
          </>
        )}
      </div>
      <SignatureBar check={signatureCheck} />
      <div class="body">
        <aside class="sidebar" aria-label="Tools">
          <section class="add" aria-labelledby={`${ids}-add`}>
            <h3 id={`${ids}-add`}>Add</h3>
            <div class="modes" role="radiogroup" aria-label="Mode" onKeyDown={onRadioGroupKey}>
              {modeButtons.map((b, i) => (
                <button
                  type="button"
                  key={b.kind}
                  class={state.mode.kind === b.kind ? 'ghost mode active' : 'ghost mode'}
                  role="radio"
                  aria-checked={state.mode.kind === b.kind}
                  aria-label={b.label}
                  aria-keyshortcuts={b.key}
                  tabIndex={state.mode.kind === b.kind || (!modeChosen && i === 0) ? 0 : -1}
                  onClick={() => setMode({ kind: b.kind })}
                >
                  {b.label} <span class="kbd" aria-hidden="true">{b.key}</span>
                </button>
              ))}
              <MarkButtons mode={state.mode} onMode={setMode} />
            </div>
          </section>
          {selected?.kind === 'text' && (
            <TextPanel
              item={selected}
              fonts={state.fonts}
              documentFont={documentFontUse}
              onChange={(changes) => tool.updateItem(selected.id, changes)}
              onDone={() => refocusEditor(rootRef.current)}
            />
          )}
          {selected?.kind === 'mark' && <MarkPanel item={selected} onChange={(changes) => tool.updateItem(selected.id, changes)} />}
          <SignatureSection tool={tool} signatures={tool.features.signatures} />
          <CertificateSection tool={tool} certSign={tool.features.certSign === pageCertSign ? pageCertSign : undefined} />
          <section class="help" aria-label="Help">
            <p>
              <b>Text:</b> click the page and type. It copies the font of the nearest text.
            </p>
            <p>
              <b>Keyboard:</b> on a page, arrows move the cross-hair and Enter places; Tab goes to the fields and items.
            </p>
            <p>
              <b>Move:</b> hover an item and drag it. Double-click text to edit.
            </p>
            <p>
              <b>Delete:</b> select and press Delete.
            </p>
          </section>
        </aside>
        <div
          class="pages"
          ref={pagesRef}
          // A click gives the area the focus; Tab reaches the page itself, which the keyboard's
          // caret lives on, and the page keys work from there too.
          tabIndex={-1}
          aria-label="Pages"
          onKeyDown={(event) => {
            // Only on the area or a page itself: in an editor or a field these keys are the text's.
            const target = event.target as HTMLElement;
            const onArea = target === event.currentTarget || (target.classList.contains('page') && target.hasAttribute('data-page'));
            if (onArea && pageNav.onAreaKey(event)) event.preventDefault();
          }}
        >
          {document ? (
            <div class="column">
              {document.pages.map((page, index) => (
                <PageView
                  key={index}
                  page={page}
                  index={index}
                  scale={scale}
                  cursor={cursor}
                  onRuns={tool.recordRuns}
                  onBlankPointerDown={tool.pressBlankPage}
                  onDropSig={tool.dropSignature}
                  paintFields={state.formLocked ? 'file' : 'controls'}
                  count={document.pdf.pageCount}
                  selecting={!tool.placesOnPage}
                  keys={keyboard.pageProps(index)}
                  fields={(near) => (
                    <FieldLayer
                      page={page}
                      index={index}
                      scale={scale}
                      near={near}
                      values={state.fieldValues}
                      mode={state.mode}
                      locked={state.formLocked}
                      fieldLocks={state.fieldLocks}
                      actions={fieldActions}
                    />
                  )}
                >
                  {pageItems.get(index)?.map((item) => (
                    <ItemView
                      key={item.id}
                      item={item}
                      scale={scale}
                      selected={item.id === state.selection}
                      editing={item.id === state.editing}
                      onPointerDown={tool.pressItem}
                      onDoubleClick={tool.editItem}
                      onTextCommit={tool.commitText}
                      onTextHold={tool.holdText}
                      onTextInput={tool.textInput}
                      onDelete={tool.deleteItemOf}
                      documentFonts={tool.documentFonts}
                      onItemKey={keyboard.onItemKey}
                      onItemFocus={keyboard.onItemFocus}
                    />
                  ))}
                </PageView>
              ))}
              {document.pdf.pageCount > document.pages.length && (
                <PendingPages
                  count={document.pdf.pageCount - document.pages.length}
                  last={document.pages[document.pages.length - 1]!}
                  scale={scale}
                  onNear={tool.setPagesNear}
                />
              )}
            </div>
          ) : (
            <div class="dropzone">
              <p>Drop a PDF here</p>
              <button type="button" class="primary" onClick={() => void tool.chooseAndOpen()}>
                Open PDF…
              </button>
            </div>
          )}
        </div>
        <SignaturePanel check={signatureCheck} onViewSigned={viewSigned} />
      </div>
      {document && <PlaceGhost tool={tool} areaRef={pagesRef} scale={scale} />}
      {state.busy !== '' && (
        <div class="busy" role="status">
          {state.busy}
        </div>
      )}
      {state.passwordPrompt !== null && (
        <PasswordDialog label={state.passwordPrompt} onSubmit={(password) => tool.answerPassword(password)} onCancel={() => tool.answerPassword(null)} />
      )}
      {state.toast && <Toast toast={state.toast} onClose={() => tool.closeToast()} onReveal={(path) => tool.revealInFolder(path)} />}
      <LiveRegion polite={polite} assertive={assertive} />
    </div>
  );
}
