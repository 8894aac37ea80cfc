// The tool's services over the real host bridge and PDF engine.
import { listInstalledFonts, openDocumentDialog, openHostFile, revealInFolder } from '../bridge';
import { documentFontCharacters, formKind, isPasswordError, loadDocument, viewport } from './engine/engine';
import type { ToolServices } from './controller';

export const realServices: ToolServices = {
  // Documents are opened for reading by ranges: a large file shows its first page without
  // being read whole.
  readHostFile: openHostFile,
  openFileDialog: openDocumentDialog,
  listInstalledFonts,
  revealInFolder,
  loadDocument,
  isPasswordError,
  pageWidth: (page) => viewport(page, 1).width,
  formKind,
  documentFontCharacters,
  pageSize: (page) => {
    const frame = viewport(page, 1);
    return { width: frame.width, height: frame.height };
  },
};
