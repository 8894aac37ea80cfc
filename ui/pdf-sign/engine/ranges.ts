// Loading a document by ranges: pdf.js asks for the pieces it needs (the trailer, the
// cross-reference table, the objects of the pages it draws) and nothing more, so a large
// file shows its first page at the cost of that page rather than of the whole file.

import type { PDFDataRangeTransport } from 'pdfjs-dist';
import { errorMessage, type ByteSource } from './types';

type PdfJs = typeof import('pdfjs-dist');
type DocumentInitParameters = Exclude<Parameters<PdfJs['getDocument']>[0], string | URL | ArrayBuffer | Uint8Array | undefined>;

/**
 * The most pdf.js asks for in one piece. Each piece is one call to the host, but larger
 * pieces read more that nobody needs: at load pdf.js walks the page tree to its last page,
 * and in the flat tree most writers make that reads every page's small dictionary, each
 * one piece. With 256 KiB that cost 18% of a file of scans; with 64 KiB it is under 5%.
 */
export const RANGE_CHUNK_BYTES = 64 * 1024;

export interface RangeLoading {
  options: Partial<DocumentInitParameters>;
  /** Rejects with the first read that failed; never resolves. */
  failed: Promise<never>;
}

export function rangeLoading(pdfjs: PdfJs, source: ByteSource): RangeLoading {
  const transport: PDFDataRangeTransport = new pdfjs.PDFDataRangeTransport(source.size, null);
  let fail: (reason: Error) => void = () => {};
  const failed = new Promise<never>((_, reject) => {
    fail = reject;
  });
  // Nobody may be waiting on it once the document is open.
  failed.catch(() => {});
  transport.requestDataRange = (begin: number, end: number) => {
    source.read(begin, end - begin).then(
      (chunk) => {
        if (chunk.length !== end - begin) {
          fail(new Error(`The file gave ${chunk.length} bytes where ${end - begin} were asked for.`));
          return;
        }
        try {
          transport.onDataRange(begin, chunk);
        } catch {
          // The document was closed while this piece was on its way.
        }
      },
      (e: unknown) => fail(new Error(errorMessage(e))),
    );
  };
  return {
    options: {
      range: transport,
      rangeChunkSize: RANGE_CHUNK_BYTES,
      // Only what is drawn is read: no reading ahead of the whole file in the background,
      // and no stream of it from the start.
      disableAutoFetch: true,
      disableStream: true,
    },
    failed,
  };
}
