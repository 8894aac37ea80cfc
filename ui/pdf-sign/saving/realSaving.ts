// The save command over the real host bridge, engine and font resolver.
import { savePdfFile } from '../../bridge';
import { pageFonts } from '../fonts/fonts';
import { faceBytes } from '../signatures/faces';
import { buildSignedPdf } from './buildSignedPdf';
import { readingPageImages } from './pageImages';
import { createSavePdf } from './savePdf';

export const savePdf = createSavePdf({
  build: (document, items) =>
    buildSignedPdf(document.bytes, items, readingPageImages(document.pdf), {
      fonts: { resolveFont: pageFonts.resolveFont, fontBytes: pageFonts.fontBytes, handwritingBytes: faceBytes },
      warn: (message, failure) => console.warn(message, failure),
    }),
  savePdfFile,
});
