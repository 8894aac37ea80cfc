// The offer over the real web view: looked for in a worker, then drawn and typed signatures'
// pictures made again from their strokes and names, as the signature pad makes them.
import type { ImageItem } from '../types';
import { drawnPicture } from '../signatures/pictures';
import { typedSignaturePicture } from '../signatures/page';
import { PENDING_PICTURE } from '../signatures/entry';
import { findResumeOffer, type ResumeOffer } from './offer';

function signaturePicture(item: ImageItem): Promise<string | null> {
  if (item.ink) return drawnPicture(item.ink);
  if (item.typed) return typedSignaturePicture(item.typed);
  return Promise.resolve(null);
}

/** The look in a worker of its own; null where the web view can't start one (it is then done here). */
function lookInWorker(bytes: Uint8Array): Promise<ResumeOffer | null> | null {
  let worker: Worker;
  try {
    worker = new Worker(new URL('./offer.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  return new Promise<ResumeOffer | null>((resolve) => {
    worker.onmessage = (event: MessageEvent<{ offer: ResumeOffer | null }>) => resolve(event.data.offer);
    worker.onerror = () => resolve(null);
    // The worker gets a copy: the document keeps its own bytes for saving.
    const copy = bytes.slice();
    worker.postMessage({ bytes: copy.buffer }, [copy.buffer]);
  }).finally(() => worker.terminate());
}

export async function findPageResumeOffer(bytes: Uint8Array): Promise<ResumeOffer | null> {
  const inWorker = typeof Worker === 'undefined' ? null : lookInWorker(bytes);
  if (!inWorker) return findResumeOffer(bytes, { signaturePicture });
  const offer = await inWorker;
  if (!offer) return null;
  const items = await Promise.all(
    offer.items.map(async (item) => (item.kind === 'image' && item.src === PENDING_PICTURE ? { ...item, src: (await signaturePicture(item).catch(() => null)) ?? PENDING_PICTURE } : item)),
  );
  return { ...offer, items };
}
