// Puts the signature clean-up on the window, with a way to count the clean-up workers it starts
// and the canvases it makes on the page itself, so a test can drive it with page.evaluate.
import { cleanSignature, loadSignatureSource } from '../../../ui/pdf-sign/signatures/clean';

declare global {
  interface Window {
    signatures: {
      cleanSignature: typeof cleanSignature;
      loadSignatureSource: typeof loadSignatureSource;
      workersStarted: () => number;
      pageCanvases: () => number;
    };
    signaturesReady: boolean;
  }
}

let started = 0;
const RealWorker = window.Worker;
window.Worker = class extends RealWorker {
  constructor(url: string | URL, options?: WorkerOptions) {
    super(url, options);
    // pdf.js starts a worker of its own.
    if (String(url).includes('cleaner')) started++;
  }
};

let canvases = 0;
const createElement = document.createElement.bind(document);
document.createElement = ((tag: string, options?: ElementCreationOptions) => {
  if (tag.toLowerCase() === 'canvas') canvases++;
  return createElement(tag, options);
}) as typeof document.createElement;

window.signatures = { cleanSignature, loadSignatureSource, workersStarted: () => started, pageCanvases: () => canvases };
window.signaturesReady = true;
