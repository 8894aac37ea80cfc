// The PDF engine: the only code that touches the PDF libraries. Reading and rendering
// go through pdf.js (read.ts); writing goes through pdf-lib with fontkit (write.ts).
// Nothing from either library leaks out: callers hold the small handles in types.ts.

export * from './types';
export * from './read';
export * from './write';
export * from './pictureDocument';
export * from './signature';
export * from './forms-read';
export * from './forms-write';
export * from './signedRevisions';
export * from './pieceInfo';
export { appendDocumentTimestamp, appendValidationData, certifiedWithNoChanges, DOCUMENT_TIMESTAMP_ROOM_BYTES } from './validationData';

import { rewriteInWorker } from './wholeRewrite';
import { rewriteWholeWith } from './write';

// A file rewritten whole is parsed in a worker of its own, never on the page's thread.
rewriteWholeWith(rewriteInWorker);
