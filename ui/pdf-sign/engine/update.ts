// What an appended update needs beyond the writer itself: whether the file's author forbade
// changes altogether.

import type * as PdfLibNs from '@cantoo/pdf-lib';

type PdfLib = typeof PdfLibNs;

/**
 * True when the document carries a certification signature whose DocMDP transform forbids
 * every change (/P 1): any update shows that certification as broken in a reader.
 */
export function certifiedAgainstChanges(lib: PdfLib, doc: PdfLibNs.PDFDocument): boolean {
  try {
    const { PDFArray, PDFDict, PDFName, PDFNumber } = lib;
    const perms = doc.catalog.lookupMaybe(PDFName.of('Perms'), PDFDict);
    const signature = perms?.lookupMaybe(PDFName.of('DocMDP'), PDFDict);
    const references = signature?.lookupMaybe(PDFName.of('Reference'), PDFArray);
    if (!references) return false;
    for (let i = 0; i < references.size(); i++) {
      const reference = references.lookupMaybe(i, PDFDict);
      if (reference?.lookupMaybe(PDFName.of('TransformMethod'), PDFName) !== PDFName.of('DocMDP')) continue;
      const params = reference.lookupMaybe(PDFName.of('TransformParams'), PDFDict);
      // /P defaults to 2 (form filling and signing allowed).
      const p = params?.lookupMaybe(PDFName.of('P'), PDFNumber)?.asNumber() ?? 2;
      if (p === 1) return true;
    }
    return false;
  } catch {
    // A malformed permission entry certifies nothing a reader would honour.
    return false;
  }
}
