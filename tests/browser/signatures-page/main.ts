// Puts the signature clean-up on the window, with a way to count the clean-up workers it starts,
// so a test can drive it with page.evaluate.
import { cleanSignature, loadSignatureSource } from '../../../ui/pdf-sign/signatures/clean';

declare global {
  interface Window {
    signatures: { cleanSignature: typeof cleanSignature; loadSignatureSource: typeof loadSignatureSource; workersStarted: () => number };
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

window.signatures = { cleanSignature, loadSignatureSource, workersStarted: () => started };
window.signaturesReady = true;
