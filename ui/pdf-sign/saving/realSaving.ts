// The save command over the real host bridge, engine and font resolver.
import { confirmDialog, savePdfFile } from '../../bridge';
import { pageFonts } from '../fonts/fonts';
import { buildSignedPdf } from './buildSignedPdf';
import { documentBytes } from './documentBytes';
import { readingPageImages } from './pageImages';
import { createSavePdf } from './savePdf';

export const savePdf = createSavePdf({
  build: async (document, items, fields) =>
    buildSignedPdf(
      await documentBytes(document),
      items,
      readingPageImages(document.pdf, fields),
      {
        fonts: pageFonts,
        warn: (message, failure) => console.warn(message, failure),
        confirm: (question) => confirmDialog(question),
      },
      fields,
    ),
  savePdfFile,
});
