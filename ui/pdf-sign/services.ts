// The tool's services over the real host bridge and PDF engine.
import { listInstalledFonts, openFileDialog, readHostFile, revealInFolder } from '../bridge';
import { isPasswordError, loadDocument, viewport } from './engine/engine';
import type { ToolServices } from './controller';

export const realServices: ToolServices = {
  readHostFile,
  openFileDialog,
  listInstalledFonts,
  revealInFolder,
  loadDocument,
  isPasswordError,
  pageWidth: (page) => viewport(page, 1).width,
  pageSize: (page) => {
    const frame = viewport(page, 1);
    return { width: frame.width, height: frame.height };
  },
};
