// The save command over the real host bridge, engine and font resolver.
import { confirmDialog, savePdfFile } from '../../bridge';
import { pageFonts } from '../fonts/fonts';
import { buildSignedPdf } from './buildSignedPdf';
import { readingPageImages } from './pageImages';
import { createSavePdf } from './savePdf';

export const savePdf = createSavePdf({
  build: (document, items) =>
    buildSignedPdf(document.bytes, items, readingPageImages(document.pdf), {
      fonts: pageFonts,
      warn: (message, failure) => console.warn(message, failure),
      confirm: (question) => confirmDialog(question),
    }),
  savePdfFile,
});
