// The tool's services over the real host bridge and PDF engine.
import { listInstalledFonts, openDocumentDialog, openDocumentsDialog, openHostFile, revealInFolder } from '../bridge';
import { documentFontCharacters, formKind, hasSignatures, isPasswordError, loadDocument, openForEditing, signedFacts, viewport } from './engine/engine';
import { documentBytes } from './saving/documentBytes';
import type { ToolServices } from './controller';

export const realServices: ToolServices = {
  // Documents are opened for reading by ranges: a large file shows its first page without
  // being read whole.
  readHostFile: openHostFile,
  openFileDialog: openDocumentDialog,
  openDocumentFiles: openDocumentsDialog,
  listInstalledFonts,
  revealInFolder,
  loadDocument,
  isPasswordError,
  pageWidth: (page) => viewport(page, 1).width,
  formKind,
  // Only a document with signatures is read by the writer, and only its form.
  fieldLocks: async (document) => {
    if (!(await hasSignatures(document.pdf))) return [];
    return signedFacts(await openForEditing(await documentBytes(document))).signatures.filter((s) => s.lock !== undefined);
  },
  documentFontCharacters,
  pageSize: (page) => {
    const frame = viewport(page, 1);
    return { width: frame.width, height: frame.height };
  },
};
