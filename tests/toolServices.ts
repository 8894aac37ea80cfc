// Tool services for the page's unit tests: a document of blank US Letter pages and a host
// that answers nothing much. Tests override what they look at.
import type { ToolServices } from '../ui/pdf-sign/controller';
import type { PdfDocument, PdfPage } from '../ui/pdf-sign/engine/engine';

/** A document of `pages` pages whose handles carry their page number. */
export function blankDocument(pages = 1): PdfDocument {
  return { pageCount: pages, pageAt: async (n: number) => ({ pageNumber: n }) as PdfPage, destroy: async () => {} };
}

export function stubServices(overrides: Partial<ToolServices> = {}): ToolServices {
  return {
    readHostFile: async (path) => ({ name: path.split('/').pop()!, bytes: new Uint8Array([1]), path }),
    openFileDialog: async () => null,
    listInstalledFonts: async () => [],
    revealInFolder: async () => {},
    loadDocument: async () => blankDocument(),
    isPasswordError: () => false,
    pageWidth: () => 612,
    pageSize: () => ({ width: 612, height: 792 }),
    ...overrides,
  };
}
