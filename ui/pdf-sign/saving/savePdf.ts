// The save command: the opened file with every item drawn in, offered as "<name>-signed.pdf"
// through the host's save dialog (a download without the host). The opened file itself is never
// changed, and the tab goes on working with it.
import { baseName } from '../../bridge';
import type { ToolController } from '../controller';
import { failureText, type FieldValues, type LoadedDocument } from '../document/document';
import { looksEncrypted } from '../engine/engine';
import type { OverlayItem } from '../types';
import { isReadOnly } from '../toolProps';
import { isSaveDeclined, type BuildResult } from './buildSignedPdf';
import { documentBytes } from './documentBytes';
import { suggestedName } from './values';

export interface SavingServices {
  /** `signing`: a certificate signature will be added to the result. */
  build(document: LoadedDocument, items: readonly OverlayItem[], fields: FieldValues, signing: boolean): Promise<BuildResult>;
  /**
   * Before a file is signed as it was opened: true to go on. Asks when the signature would break
   * one already on the file (a certification that allows no changes).
   */
  confirmSigning?(bytes: Uint8Array): Promise<boolean>;
  /** The host bridge's save: the full path written, null when the user cancelled. */
  savePdfFile(bytes: Uint8Array, suggestedName: string, documentPath?: string): Promise<string | null>;
}

export const PROTECTED_MESSAGE = 'Saved. This PDF is protected, so the pages were saved as images.';

/** What the user is told after a written save. */
export function savedMessage(result: BuildResult, path: string): string {
  if (!result.flattened && result.rewritten) return `Saved ${baseName(path)} (the file's structure was repaired, so it was rewritten whole).`;
  if (!result.flattened) return `Saved ${baseName(path)}`;
  const because = result.flattenedBecause;
  // Only an encrypted file is "protected"; any other refusal is named as it was.
  const saved = !because || because.encrypted ? PROTECTED_MESSAGE : `Saved as page images: this PDF couldn't be edited directly (${because.reason.replace(/\.+$/, '')}).`;
  return saved + missingImagesText(result.pagesMissingImages ?? []);
}

/**
 * What the user is told after a save that signed the file with a certificate: the file is
 * done, and what a further change means for it.
 */
export function signedSavedMessage(result: BuildResult, path: string): string {
  const plain = !result.flattened && !result.rewritten;
  const signed = `Signed and saved as ${baseName(path)}. Further changes will need a new signature.`;
  return plain ? signed : `${savedMessage(result, path)} ${signed}`;
}

/** What a page-image save had to leave out, said after the save's own sentence. */
export function missingImagesText(pages: readonly number[]): string {
  if (pages.length === 0) return '';
  if (pages.length === 1) return ` An image on page ${pages[0]} was too large to include, so that page lacks it.`;
  return ` Images on pages ${pages.slice(0, -1).join(', ')} and ${pages[pages.length - 1]} were too large to include, so those pages lack them.`;
}

export function createSavePdf(services: SavingServices): (tool: ToolController) => Promise<void> {
  return async function savePdf(tool) {
    if (!tool.state.document) return;
    // A text edit under way commits as the focus leaves it, and its commit is in the list the
    // moment this returns: the items are read after it, with nothing to wait for.
    tool.commitPendingEdits();
    const { document, items, fieldValues } = tool.state;
    if (!document) return;
    tool.setBusy('Saving…');
    try {
      // A document shown as it was signed is copied byte for byte: anything else would not be
      // what was signed.
      if (isReadOnly(document)) {
        const path = await services.savePdfFile(await documentBytes(document), `${document.name.replace(/[/\\]/g, '_')}.pdf`, document.path);
        if (path !== null) tool.showToast(`Saved ${baseName(path)}`, false, path);
        return;
      }
      // A certificate signature placed in the tab is left out of the drawing: it becomes the
      // signature field, appended and signed as the file's last update.
      const signing = tool.features.certSign?.pending(tool, items) ?? null;
      // With nothing else to draw, the file is signed as it was opened: rewriting it would only
      // break a signature it already carries. An encrypted file goes through the build first.
      const opened = signing !== null && signing.items.length === 0 && fieldValues.size === 0 ? await documentBytes(document) : null;
      const asIs = opened && !looksEncrypted(opened) ? opened : null;
      if (asIs && services.confirmSigning && !(await services.confirmSigning(asIs))) return;
      const result: BuildResult = asIs ? { bytes: asIs, flattened: false } : await services.build(document, signing ? signing.items : items, fieldValues, signing !== null);
      const name = suggestedName(document.name);
      const path = signing ? await signing.save(result.bytes, name, document.path) : await services.savePdfFile(result.bytes, name, document.path);
      if (path === null) return;
      // Changes made while the file was being written are not in it: they stay unsaved.
      if (tool.state.items === items && tool.state.fieldValues === fieldValues) tool.setDirty(false);
      // A save that lost part of a page is not told as a plain success, nor one that left out
      // what the signature was to carry.
      const notice = signing?.notice?.() ?? '';
      if (notice !== '') tool.showToast(notice, true, path);
      else tool.showToast(signing ? signedSavedMessage(result, path) : savedMessage(result, path), (result.pagesMissingImages ?? []).length > 0, path);
    } catch (failure) {
      // Declined at the certification question: nothing was written, and nothing to say.
      if (isSaveDeclined(failure)) return;
      tool.showToast(`Save failed: ${failureText(failure)}`, true);
    } finally {
      tool.setBusy('');
    }
  };
}
