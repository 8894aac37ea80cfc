// The save command over the real host bridge, engine and font resolver.
import { savePdfFile } from '../../bridge';
import { pageFonts } from '../fonts/fonts';
import { buildSignedPdf } from './buildSignedPdf';
import { readingPageImages } from './pageImages';
import { createSavePdf } from './savePdf';

/** Takes the focus from whatever holds it, which commits a text edit under way. */
function takeFocus(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement) active.blur();
}

export const savePdf = createSavePdf({
  async settleEdits() {
    takeFocus();
  },
  build: (document, items) =>
    buildSignedPdf(document.bytes, items, readingPageImages(document.pdf), {
      fonts: pageFonts,
      warn: (message, failure) => console.warn(message, failure),
    }),
  savePdfFile,
});
