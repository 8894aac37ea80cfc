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
export { appendDocumentTimestamp, appendValidationData, certifiedWithNoChanges, DOCUMENT_TIMESTAMP_ROOM_BYTES } from './validationData';
