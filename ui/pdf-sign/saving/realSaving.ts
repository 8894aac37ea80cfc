// The save command over the real host bridge, engine and font resolver.
import { savePdfFile } from '../../bridge';
import { askSaveAnyway } from '../../questions/confirm';
import { pageFonts } from '../fonts/fonts';
import { faceBytes } from '../signatures/faces';
import { buildSignedPdf, signingQuestion } from './buildSignedPdf';
import { documentBytes } from './documentBytes';
import { readingPageImages } from './pageImages';
import { createSavePdf } from './savePdf';

export const savePdf = createSavePdf({
  build: async (document, items, fields, signing) =>
    buildSignedPdf(
      await documentBytes(document),
      items,
      readingPageImages(document.pdf, fields),
      {
        fonts: { resolveFont: pageFonts.resolveFont, fontBytes: pageFonts.fontBytes, handwritingBytes: faceBytes },
        warn: (message, failure) => console.warn(message, failure),
        confirm: (question) => askSaveAnyway(question),
      },
      fields,
      signing,
    ),
  confirmSigning: async (bytes) => {
    const question = await signingQuestion(bytes);
    return question === null || askSaveAnyway(question);
  },
  savePdfFile,
});
