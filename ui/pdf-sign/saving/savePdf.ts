// The save command: the opened file with every item drawn in, offered as "<name>-signed.pdf"
// through the host's save dialog (a download without the host). The opened file itself is never
// changed, and the tab goes on working with it.
import { baseName } from '../../bridge';
import type { ToolController } from '../controller';
import { failureText, type LoadedDocument } from '../document/document';
import type { OverlayItem } from '../types';
import { isSaveDeclined, type BuildResult } from './buildSignedPdf';
import { suggestedName } from './values';

export interface SavingServices {
  build(document: LoadedDocument, items: readonly OverlayItem[]): Promise<BuildResult>;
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
  if (!because || because.encrypted) return PROTECTED_MESSAGE;
  return `Saved as page images: this PDF couldn't be edited directly (${because.reason.replace(/\.+$/, '')}).`;
}

export function createSavePdf(services: SavingServices): (tool: ToolController) => Promise<void> {
  return async function savePdf(tool) {
    if (!tool.state.document) return;
    // A text edit under way commits as the focus leaves it, and its commit is in the list the
    // moment this returns: the items are read after it, with nothing to wait for.
    tool.commitPendingEdits();
    const { document, items } = tool.state;
    if (!document) return;
    tool.setBusy('Saving…');
    try {
      const result = await services.build(document, items);
      const path = await services.savePdfFile(result.bytes, suggestedName(document.name), document.path);
      if (path === null) return;
      // Changes made while the file was being written are not in it: they stay unsaved.
      if (tool.state.items === items) tool.setDirty(false);
      tool.showToast(savedMessage(result, path), false, path);
    } catch (failure) {
      // Declined at the certification question: nothing was written, and nothing to say.
      if (isSaveDeclined(failure)) return;
      tool.showToast(`Save failed: ${failureText(failure)}`, true);
    } finally {
      tool.setBusy('');
    }
  };
}
