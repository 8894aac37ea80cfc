// The tool's services over the real host bridge and PDF engine.
import { listInstalledFonts, openFileDialog, promptDialog, readHostFile, revealInFolder } from '../bridge';
import { formKind, isPasswordError, loadDocument, viewport } from './engine/engine';
import type { ToolServices } from './controller';

export const realServices: ToolServices = {
  readHostFile,
  openFileDialog,
  listInstalledFonts,
  revealInFolder,
  promptDialog: (message) => promptDialog(message),
  loadDocument,
  isPasswordError,
  pageWidth: (page) => viewport(page, 1).width,
  formKind,
  pageSize: (page) => {
    const frame = viewport(page, 1);
    return { width: frame.width, height: frame.height };
  },
};
