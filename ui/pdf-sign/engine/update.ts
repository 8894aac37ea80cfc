// What an appended update needs beyond the writer itself: knowing which of the file's own
// objects changed, cheaply.

import type * as PdfLibNs from '@cantoo/pdf-lib';

type PdfLib = typeof PdfLibNs;
type PdfObject = PdfLibNs.PDFObject;
type PdfRef = PdfLibNs.PDFRef;

/**
 * The writer marks an object for the update whenever a dictionary or array changes, by
 * searching every object of the file for the one that holds it: a full scan of the document
 * per change, so drawing twenty items on a long document cost seconds. This replaces that
 * search with an index, built once on the first change, from each of the file's own
 * dictionaries and arrays to the object that holds it.
 *
 * Objects made after the file was opened need no entry: they are either new objects, which the
 * update always carries, or direct values placed into one of the file's objects, and that
 * placement marked the holder already (marks are never taken back before the save).
 */
export function trackChangesByIndex(lib: PdfLib, doc: PdfLibNs.PDFDocument): void {
  const context = doc.context;
  let holders: Map<PdfObject, PdfRef> | undefined;

  const index = (): Map<PdfObject, PdfRef> => {
    if (holders) return holders;
    const map = new Map<PdfObject, PdfRef>();
    const walk = (value: PdfObject, ref: PdfRef): void => {
      if (value instanceof lib.PDFDict) {
        map.set(value, ref);
        for (const v of value.values()) walk(v, ref);
      } else if (value instanceof lib.PDFArray) {
        map.set(value, ref);
        for (const v of value.asArray()) walk(v, ref);
      } else if (value instanceof lib.PDFStream) {
        map.set(value, ref);
        walk(value.dict, ref);
      }
    };
    for (const [ref, object] of context.enumerateIndirectObjects()) walk(object, ref);
    holders = map;
    return map;
  };

  context.registerObjectChange = (obj: PdfObject): void => {
    const ref = context.snapshot ? index().get(obj) : undefined;
    if (ref) context.snapshot!.markRefForSave(ref);
  };

  // An object of the file replaced by another under its own number changed too.
  const assign = context.assign.bind(context);
  context.assign = (ref: PdfRef, object: PdfObject): void => {
    assign(ref, object);
    context.snapshot?.markRefForSave(ref);
  };
}
