// The look for a save's items, off the page's thread: the file's structure, the record and the
// pictures are read here, so opening a large file keeps the window responding. One worker per
// look; the page ends it after the answer.
import { findResumeOffer, type ResumeOffer } from './offer';

const scope = self as unknown as {
  postMessage(message: { offer: ResumeOffer | null }): void;
  onmessage: ((event: MessageEvent<{ bytes: ArrayBuffer }>) => void) | null;
};

scope.onmessage = (event) => {
  findResumeOffer(new Uint8Array(event.data.bytes)).then(
    (offer) => scope.postMessage({ offer }),
    () => scope.postMessage({ offer: null }),
  );
};
