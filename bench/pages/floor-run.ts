// The engine's floor: pdf.js with nothing around it paints page 1 of the file,
// and separately lays out every page box. Times are from navigation start.
import { fetchBytes, nextFrame, params, report } from './common';

type PdfJs = typeof import('pdfjs-dist');

export async function runFloor(pdfjs: PdfJs, workerUrl: string): Promise<void> {
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  const scale = Number(params.get('scale') ?? '2');
  const bytes = await fetchBytes(params.get('file')!);
  const tBytes = performance.now();
  const doc = await pdfjs.getDocument({
    data: bytes,
    wasmUrl: new URL('pdfjs/wasm/', document.baseURI).href,
    standardFontDataUrl: new URL('pdfjs/standard_fonts/', document.baseURI).href,
  }).promise;
  const tLoaded = performance.now();
  const boxes = Promise.all(Array.from({ length: doc.numPages }, (_, i) => doc.getPage(i + 1))).then(async (pages) => {
    for (const p of pages) {
      const v = p.getViewport({ scale });
      const div = document.createElement('div');
      div.className = 'page';
      div.style.width = `${v.width}px`;
      div.style.height = `${v.height}px`;
      document.body.append(div);
    }
    await nextFrame();
    return performance.now();
  });
  const page = await doc.getPage(1);
  const vp = page.getViewport({ scale });
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(vp.width);
  canvas.height = Math.ceil(vp.height);
  document.body.prepend(canvas);
  await page.render({ canvas, viewport: vp, background: '#ffffff' }).promise;
  await nextFrame();
  const tFirst = performance.now();
  report({ bytes: tBytes, loaded: tLoaded, first: tFirst, boxes: await boxes, pages: doc.numPages, width: canvas.width });
}
