// The reading side's pages as pictures, for files that can't be edited directly: each page
// rendered at 200 pixels per inch over white and encoded as JPEG by the web view.
import { pageFields, renderPage, setFieldValuesForRender, viewport, type PdfDocument } from '../engine/engine';
import type { FieldValues } from '../document/document';
import type { PageImage, PageImages } from './buildSignedPdf';

export const PAGE_IMAGE_DPI = 200;
export const PAGE_IMAGE_QUALITY = 0.9;

// A page larger than A0 is rendered coarser than 200 pixels per inch, only as far as needed:
// the raster (four bytes a pixel) stays within 256 MB and within the longest side a canvas may
// have. A letter page is 3.7 million pixels at 200 dpi, A0 62 million.
const MAX_PIXELS = 64_000_000;
const MAX_SIDE = 16_384;

/** The scale a page of w × h points is rendered at: 200 dpi, unless that exceeds the raster's bounds. */
export function pageImageScale(w: number, h: number): number {
  const dpi = PAGE_IMAGE_DPI / 72;
  return Math.min(dpi, Math.sqrt(MAX_PIXELS / Math.max(w * h, 1)), MAX_SIDE / Math.max(w, 1), MAX_SIDE / Math.max(h, 1));
}

function encodeJpeg(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('A page could not be encoded as a picture.'))), 'image/jpeg', PAGE_IMAGE_QUALITY);
  });
}

/** Renders one page; its raster is released as soon as the picture is encoded. */
async function renderPageImage(pdf: PdfDocument, n: number, fields: FieldValues): Promise<PageImage> {
  const page = await pdf.pageAt(n);
  // The fields' current values are painted into the picture, the changed ones as the user left them.
  if (fields.size > 0) setFieldValuesForRender(pdf, await pageFields(page), fields);
  const frame = viewport(page, 1);
  const vp = viewport(page, pageImageScale(frame.width, frame.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.ceil(vp.width));
  canvas.height = Math.max(1, Math.ceil(vp.height));
  let blob: Blob;
  let imageLeftOut: boolean;
  try {
    const task = renderPage(page, canvas, vp, '#ffffff', fields.size > 0 ? 'values' : 'file');
    await task.promise;
    imageLeftOut = task.imagesLeftOut();
    blob = await encodeJpeg(canvas);
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
  return { jpeg: new Uint8Array(await blob.arrayBuffer()), width: frame.width, height: frame.height, imageLeftOut };
}

/** The pages of a document opened for reading (with its password, when it needed one). */
export function readingPageImages(pdf: PdfDocument, fields: FieldValues = new Map()): PageImages {
  return { pageCount: pdf.pageCount, render: (n) => renderPageImage(pdf, n, fields) };
}
