// The engine's floor: pdf.js with nothing around it paints page 1 of the file,
// then lays out every page box. Times are from navigation start.
import { fetchBytes, nextFrame, params, report } from './common';

type PdfJs = typeof import('pdfjs-dist');

export async function runFloor(importPdfJs: () => Promise<PdfJs>, workerUrl: string): Promise<void> {
  const scale = Number(params.get('scale') ?? '2');
  // The bytes and the library arrive side by side, as nothing else needs the time.
  const [bytes, pdfjs] = await Promise.all([fetchBytes(params.get('file')!), importPdfJs()]);
  const tBytes = performance.now();
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  const doc = await pdfjs.getDocument({
    data: bytes,
    wasmUrl: new URL('pdfjs/wasm/', document.baseURI).href,
    standardFontDataUrl: new URL('pdfjs/standard_fonts/', document.baseURI).href,
  }).promise;
  const tLoaded = performance.now();
  const page = await doc.getPage(1);
  const vp = page.getViewport({ scale });
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(vp.width);
  canvas.height = Math.ceil(vp.height);
  document.body.append(canvas);
  await page.render({ canvas, viewport: vp, background: '#ffffff' }).promise;
  await nextFrame();
  const tFirst = performance.now();
  // Then every page box on its own, counted as if it had started at the load:
  // the floor for both figures, not one competing with the other.
  const t0 = performance.now();
  const pages = await Promise.all(Array.from({ length: doc.numPages }, (_, i) => doc.getPage(i + 1)));
  for (const p of pages) {
    const v = p.getViewport({ scale });
    const div = document.createElement('div');
    div.className = 'page';
    div.style.width = `${v.width}px`;
    div.style.height = `${v.height}px`;
    document.body.append(div);
  }
  await nextFrame();
  const tBoxes = tLoaded + (performance.now() - t0);
  report({ bytes: tBytes, loaded: tLoaded, first: tFirst, boxes: tBoxes, pages: doc.numPages, width: canvas.width });
}
